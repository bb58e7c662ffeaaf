// The render cache: the files of the render folder, in upload order.
#include "web_service/render_cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/printable_name.h"
#include "program/atomic_xml_save.h"
#include "program/publish_log.h"
#include "program/regular_files.h"
#include "veltcore.h"
#include "web_service/blob_names.h"

namespace {

// Files of the folder that are not the publication's own: the publisher's records, and what
// a save killed midway left of them.
bool is_record_file(const char* name) {
    // A record counts by its exact name or as a temporary a killed save of it left. The log file
    // counts only by its exact name.
    for (const char* record : SAVED_FILE_NAMES) {
        if (std::strcmp(name, record) == 0 || is_xml_save_temporary(name, record)) return true;
    }
    return std::strcmp(name, LOG_FILE_NAME) == 0;
}

}  // namespace

void set_ft_entry_name(ft_entry& entry, const char* name) {
    // strncpy leaves the copy unterminated when the source is 259 bytes or longer, so the last
    // byte is set by hand. A 300-byte name keeps its first 259 bytes.
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.name[sizeof entry.name - 1] = '\0';
}

int compare_ft_entry(const void* a, const void* b) {
    int order = std::strcmp(static_cast<const ft_entry*>(a)->name, static_cast<const ft_entry*>(b)->name);
    // strcmp's result is reduced to -1, 0 or 1.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string render_file_path(const char* folder, const char* name) {
    return std::string(folder) + '/' + name;
}

bool scan_render_cache(const char* folder, qv_vector<ft_entry>& list) {
    const regular_files listing = list_regular_files(folder, "*");
    if (!listing) return false;

    // The poster is held apart so that the sort below leaves it out and it can be put at index 0
    // afterwards.
    ft_entry poster{};
    bool has_poster = false;
    for (int32_t i = 0; i < listing->count; ++i) {
        const char* path = listing->files[i];
        const char* slash = std::strrchr(path, '/');
        const char* name = slash ? slash + 1 : path;
        // The name is judged before the file is read, so a skipped file is neither stat'ed nor
        // uploaded.
        if (!storage_keeps_name(name)) {
            log_warn("Skipped (name the storage cannot keep): %s", printable_name(name).c_str());
            continue;
        }
        ft_entry entry{};
        set_ft_entry_name(entry, name);
        entry.modified = file_get_modified_ts(path);
        entry.size = file_size(path);
        if (std::strcmp(entry.name, POSTER_FILE_NAME) == 0) {
            poster = entry;
            has_poster = true;
        } else if (!is_record_file(entry.name)) {
            if (list.ensure()) list.push(entry);
        }
    }
    // Sorting by name gives the upload order; a list of 0 or 1 entries is already in order.
    if (list.count > 1) std::qsort(list.items, list.count, sizeof(ft_entry), compare_ft_entry);
    // An empty poster.jpg is not listed at all. A non-empty one goes first, so it is uploaded
    // before every other file.
    if (has_poster && poster.size != 0 && list.ensure()) list.insert(poster, 0);
    return true;
}
