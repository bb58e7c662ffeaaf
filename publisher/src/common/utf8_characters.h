// Walking a text of unknown origin (file and blob names) one UTF-8 character at a time, decoded
// by the C library's strict converter (iconv: overlong forms, surrogates and values past
// U+10FFFF are refused), and libxml2's class of the characters XML can carry.
#pragma once

#include <functional>
#include <string_view>

// Calls `visit` with each character's code point and its bytes, in order; where the text does
// not continue with a whole UTF-8 character, with -1 and that one byte.
void for_each_character(std::string_view text, const std::function<void(long, std::string_view)>& visit);

// Whether XML can carry the code point (-1, a byte that is not UTF-8, never).
bool is_xml_character(long character);
