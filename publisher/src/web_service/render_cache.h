// The render cache (the files of the render folder, in upload order) and the sync list
// sync.xml, which records the stamp and size each file had when it was uploaded, so that an
// update of a publication uploads only what is new or has changed.
//
// sync.xml:
//   <publish id="publication id">
//     <file><name filename="a.mp4"/><attributes modified="hex stamp" size="decimal"/></file>
//     ...
//   </publish>
// Element names are matched without regard to case, attribute names and file names exactly.
// sync.xml is saved whole or not at all (atomic_xml_save.h); a failed save is logged. The
// operations on it below live in sync_list.cpp, beside the list the synchronisation keeps in
// memory (sync_list.h).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>

#include "common/qv_vector.h"
#include "program/atomic_xml_save.h"

// One file of the render folder, or one entry of sync.xml once read.
struct ft_entry {
    char name[260];      // file name without folder, at most 259 characters
    uint64_t modified;   // file_get_modified_ts; compared for equality only
    int64_t size;        // file_size; -1 when unknown or unreadable, which never matches
    int32_t up_to_date;  // 1 = unchanged since its recorded upload
};

inline constexpr const char* POSTER_FILE_NAME = "poster.jpg";

// Sets the entry's name, cut to 259 characters.
void set_ft_entry_name(ft_entry& entry, const char* name);

// qsort comparison of two ft_entry names, bytes compared as unsigned values: -1, 0 or 1.
int compare_ft_entry(const void* a, const void* b);

// The path of a file in the render folder ("<folder>/<name>").
std::string render_file_path(const char* folder, const char* name);

// Lists the render folder into `list` (expected empty): a non-empty poster.jpg first, then
// every other regular file by name; sync.xml, post.xml, publish.log and what a killed save
// left of the first two are left out. Every other entry that is not a regular file (links
// included), and every file whose name the storage would not keep as it is (blob_names.h), is
// left out with a WARN line naming it. False when the folder cannot be listed (the list is then
// untouched).
bool scan_render_cache(const char* folder, qv_vector<ft_entry>& list);

// Appends the entries of a parsed sync.xml to `list`; takes over `document` and frees it.
bool read_sync_list(qv_vector<ft_entry>& list, xmlDocPtr document);

// Fills `list` (expected empty) with the render cache, sets up_to_date where sync.xml
// vouches for a file and removes the entries of files that have left the folder. A
// sync.xml that cannot be parsed is deleted (nothing is then up to date). Always true.
bool mark_unchanged_files(const char* folder, qv_vector<ft_entry>& list);

// Writes a new sync.xml holding only its root with `id`. False when it cannot be saved.
bool create_sync_file(const char* path, const char* id);

// Adds or updates the entry of `name`, or removes it (`remove`). The file is created with
// `id` when it does not exist. False when id or name is missing (null; an empty name too)
// or when the file cannot be created, parsed or saved, which leaves it as it was.
bool update_sync_entry(const char* path, const char* id, const char* name, uint64_t modified, int64_t size,
                       bool remove);
