// The publisher's log as the host reads it after a failed run: publish.log in the render folder,
// to which every run appends. A person at the terminal sees only the progress records, so the
// host repeats the ERROR lines that the failed run wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace publish_host {

// Where the publisher logs a run in `render_dir`.
std::string publisher_log_path(const std::string& render_dir);

// The size of the file now (0 when there is none): where the lines of a run that starts now begin.
uint64_t log_end(const std::string& path);

// The ERROR lines, each with the lines that continue it, that the log holds from `offset` on
// (from its start when it has become shorter than that); none when nothing was added there.
std::optional<std::vector<std::string>> error_lines_since(const std::string& path, uint64_t offset);

}  // namespace publish_host
