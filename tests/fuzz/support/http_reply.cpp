/*
 * Splits a raw reply into its header blocks and body. split_http_reply loops over blocks while the
 * remaining text starts with "HTTP/", reading each status line with status_of and each
 * Content-Type value with trimmed. Because every block overwrites status and content_type, both
 * end up describing the last block.
 */
#include "http_reply.h"

#include <strings.h>

namespace fuzz_support {

namespace {

constexpr std::string_view blanks = " \t\r";

// An all-blank text gives an empty view; "  a b\t" gives "a b".
std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The status of "HTTP/<version> <code> <reason>": up to three digits, as libcurl reads them.
long status_of(std::string_view line) {
    // Reads from just after the first space. "HTTP/1.1 200 OK" gives 200, "HTTP/1.1 20" gives 20
    // because the line ends, and "HTTP/2 2x" or a line with no space gives 0.
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    for (size_t at = space + 1; at < line.size() && at < space + 4; ++at) {
        if (line[at] < '0' || line[at] > '9') return 0;
        status = status * 10 + (line[at] - '0');
    }
    return status;
}

}  // namespace

http_reply split_http_reply(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    http_reply reply;
    size_t at = 0;
    while (input.substr(at).starts_with("HTTP/")) {
        // Cleared for each block, so a final block without a Content-Type reports "" rather than
        // an earlier block's value.
        reply.content_type.clear();
        bool first_line = true;
        while (at < input.size()) {
            size_t end = input.find('\n', at);
            std::string_view line = input.substr(at, end == std::string_view::npos ? end : end - at);
            // A last line with no newline moves at to the end, which ends both loops.
            at = end == std::string_view::npos ? input.size() : end + 1;
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (first_line) {
                reply.status = status_of(line);
                first_line = false;
                continue;
            }
            // The empty line ends the block, and at is already past it, so the next block or the
            // body starts on the following line.
            if (line.empty()) break;
            size_t colon = line.find(':');
            // A colon at 12 means the name is exactly those twelve letters in any case;
            // "Content-Type :" with a space before the colon is not taken.
            if (colon == 12 && strncasecmp(line.data(), "content-type", 12) == 0)
                reply.content_type = trimmed(line.substr(colon + 1));
        }
    }
    // Includes the empty lines that end the blocks.
    reply.header_lines = input.substr(0, at);
    reply.body = input.substr(at);
    return reply;
}

}  // namespace fuzz_support
