// File and blob names as the log shows them. A name comes from the render folder or from the
// storage's listing and may hold any byte; written raw, a line break in it would start a line
// of its own in the log.
#pragma once

#include <string>
#include <string_view>

// The name for a log line: bytes that are not UTF-8, control characters and characters XML
// cannot carry as \xHH, every other character as it is.
std::string printable_name(std::string_view name);
