// Reading the ERROR lines of one run out of the publisher's log.
#include "publisher_log.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <string_view>

#include "program/publish_log.h"

namespace publish_host {

namespace {

// A leveled line starts "HH:MM:SS.ss LEVEL: "; continuation lines, the "Repeated" lines and the
// further lines of a text that held line breaks do not.
constexpr std::string_view stamp_shape = "00:00:00.00 ";
constexpr size_t level_chars = 5;

bool is_leveled(std::string_view line) {
    if (line.size() < stamp_shape.size() + level_chars + 2) return false;
    for (size_t at = 0; at < stamp_shape.size(); ++at) {
        const bool digit_wanted = stamp_shape[at] == '0';
        if (digit_wanted ? !std::isdigit(static_cast<unsigned char>(line[at])) : line[at] != stamp_shape[at])
            return false;
    }
    return line.substr(stamp_shape.size() + level_chars, 2) == ": ";
}

bool is_error(std::string_view line) {
    return line.substr(stamp_shape.size(), level_chars) == "ERROR";
}

}  // namespace

std::string publisher_log_path(const std::string& render_dir) {
    return render_dir + "/" + LOG_FILE_NAME;
}

uint64_t log_end(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::optional<std::vector<std::string>> error_lines_since(const std::string& path, uint64_t offset) {
    const uint64_t end = log_end(path);
    // A log that is shorter now was replaced during the run: all of it is this run's.
    if (end < offset) offset = 0;
    std::ifstream log(path, std::ios::binary);
    if (end == offset || !log) return std::nullopt;
    log.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::string> lines;
    bool in_error = false;
    for (std::string line; std::getline(log, line);) {
        if (is_leveled(line)) in_error = is_error(line);
        if (in_error) lines.push_back(line);
    }
    return lines;
}

}  // namespace publish_host
