// Names of a publication's blobs, judged character by character by libxml2's XML character
// classes (the listings that name the blobs are XML).
#include "web_service/blob_names.h"

#include <algorithm>
#include <cstddef>

#include "common/utf8_characters.h"

namespace {

// Only a whole segment of exactly "." or ".." counts; a name such as "..a" or "a." is an ordinary
// segment.
bool is_dot_segment(std::string_view segment) {
    return segment == "." || segment == "..";
}

}  // namespace

bool storage_keeps_name(std::string_view file_name) {
    bool kept = !file_name.empty();
    // An empty name is never kept. Any character the XML class refuses, or a backslash, clears the
    // flag, and the walk still runs to the end.
    for_each_character(file_name, [&](long character, std::string_view) {
        if (!is_xml_character(character) || character == '\\') kept = false;
    });
    return kept;
}

bool within_prefix(std::string_view blob_name, std::string_view prefix) {
    if (blob_name.size() <= prefix.size() + 1 || !blob_name.starts_with(prefix) ||
        blob_name[prefix.size()] != '/' || blob_name.find('\\') != std::string_view::npos) {
        return false;
    }
    // The walk checks every "/"-separated segment, the prefix's own included. For "pub/a/../b"
    // under "pub" the segments are "pub", "a" and "..", so the result is false; "pub/a.mp4" yields
    // "pub" and "a.mp4" and is true. At the last segment, substr with npos takes the rest of the
    // name.
    for (size_t start = 0;;) {
        const size_t slash = blob_name.find('/', start);
        if (is_dot_segment(blob_name.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string file_blob_name(std::string_view prefix, std::string_view file_name) {
    std::string name(prefix);
    name += '/';
    name += file_name;
    return name;
}

std::string stored_blob_name(std::string_view blob_name) {
    std::string stored(blob_name);
    // "pub/a\b.mp4" becomes "pub/a/b.mp4", the name a listing shows for it.
    std::replace(stored.begin(), stored.end(), '\\', '/');
    return stored;
}
