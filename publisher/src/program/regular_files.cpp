// Listing the render folder, and naming the entries the listing leaves out.
#include "program/regular_files.h"

#include <fnmatch.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/printable_name.h"
#include "program/publish_log.h"

namespace {

// The error_code overloads end the walk quietly at the first failure instead of throwing.
// symlink_status does not follow links, so a link counts as skipped even when it points to a
// regular file; an entry whose status cannot be read is passed over.
void warn_about_skipped_entries(const char* folder, const char* pattern) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code gone;
        const std::filesystem::file_type type = entry->symlink_status(gone).type();
        if (gone || type == std::filesystem::file_type::regular) continue;
        const std::string name = entry->path().filename();
        // Matched as flist_findfiles matches.
        if (fnmatch(pattern, name.c_str(), FNM_CASEFOLD) != 0) continue;
        log_warn("Skipped (not a regular file): %s", printable_name(name).c_str());
    }
}

}  // namespace

regular_files list_regular_files(const char* folder, const char* pattern) {
    // Entries are named only after a successful listing.
    regular_files listing(flist_findfiles(folder, pattern, false), &std::free);
    if (listing) warn_about_skipped_entries(folder, pattern);
    return listing;
}
