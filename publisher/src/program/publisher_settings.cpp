// Reading LumenraPublish.conf.
#include "program/publisher_settings.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "program/publish_log.h"

namespace {

// Drops spaces, tabs and carriage returns at both ends; a text of nothing but these gives an empty
// view. For example "  url = x\r" becomes "url = x".
std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The settings file beside the running program.
std::string file_beside_executable() {
    // readlink does not terminate what it writes, so the returned length builds the string. The
    // folder is kept up to and including its last slash: "/opt/tool/publisher" gives
    // "/opt/tool/LumenraPublish.conf". When the link cannot be read, the bare file name is
    // returned and resolves against the working directory.
    char own_path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", own_path, sizeof own_path - 1);
    if (length <= 0) return SETTINGS_FILE_NAME;
    std::string folder(own_path, static_cast<size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1) + SETTINGS_FILE_NAME;
}

// Created on first use and shared for the rest of the process.
PublisherSettings& process_settings() {
    static PublisherSettings settings;
    return settings;
}

}  // namespace

// The environment variable wins only when it is set and non-empty; otherwise the file beside the
// executable is read.
PublisherSettings PublisherSettings::load() {
    const char* named = std::getenv(SETTINGS_FILE_VARIABLE);
    return read_file(named && *named ? std::string(named) : file_beside_executable());
}

PublisherSettings PublisherSettings::read_file(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    // A file that cannot be opened yields settings with no values, its path as source and one
    // problem.
    if (!input) {
        PublisherSettings none;
        none.source_ = path;
        none.problems_.push_back("Settings file " + path + " cannot be read: " + std::strerror(errno));
        return none;
    }
    std::ostringstream text;
    text << input.rdbuf();
    return parse(text.str(), path);
}

PublisherSettings PublisherSettings::parse(std::string_view text, std::string source) {
    PublisherSettings settings;
    settings.source_ = std::move(source);
    // Counts every line, blank and comment lines included, so the number in a problem matches the
    // line in the file.
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline is still parsed; after it the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        size_t equals = line.find('=');
        std::string_view key =
            equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, equals));
        if (key.empty()) {
            // The line itself may hold a secret: only its number is reported.
            settings.problems_.push_back("Settings file " + settings.source_ + ", line " +
                                         std::to_string(number) + ": not a \"key = value\" line; ignored");
            continue;
        }
        // The value is everything after the first "=", so "key = a=b" stores "a=b"; a repeated key
        // overwrites the earlier value.
        settings.values_[std::string(key)] = std::string(trimmed(line.substr(equals + 1)));
    }
    return settings;
}

std::optional<std::string> PublisherSettings::value(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// An empty value counts as missing, just like an absent key.
std::optional<std::string> PublisherSettings::require(std::string_view key) const {
    auto found = value(key);
    if (found && !found->empty()) return found;
    log_error("%s", missing_message(key).c_str());
    return std::nullopt;
}

std::string PublisherSettings::missing_message(std::string_view key) const {
    return "Setting \"" + std::string(key) + "\" is missing from the settings file " + source_;
}

const PublisherSettings& publisher_settings() {
    return process_settings();
}

// References returned earlier by publisher_settings see the new values, since both refer to the
// same object.
void set_publisher_settings(PublisherSettings settings) {
    process_settings() = std::move(settings);
}
