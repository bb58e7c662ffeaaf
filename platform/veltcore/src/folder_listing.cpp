// Folder listings: regular files matching a Windows-style wildcard, case ignored.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "veltcore.h"

namespace {

// Walks one folder with readdir and appends to found every matching regular file's full path; when
// recursive, it descends depth first into each subfolder before going on with the current one.
// Matching uses only the entry's own name, never the folder part. A folder that cannot be opened
// adds nothing and is not an error.
void collect(const std::string& folder, const char* pattern, bool recursive, std::vector<std::string>& found) {
    DIR* directory = opendir(folder.c_str());
    if (!directory) return;
    while (dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Joins with a slash only when the folder lacks one, so "a" and "a/" both give "a/x" for
        // the entry "x".
        std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + entry->d_name;
        struct stat info;
        // lstat does not follow links, so a symbolic link is neither a folder nor a regular file
        // here and is skipped; an entry that vanished since readdir is skipped as well.
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // Recursion passes the joined path, so nested results keep the whole prefix, as in
            // "a/sub/x".
            if (recursive) collect(path, pattern, recursive, found);
        } else if (S_ISREG(info.st_mode) && fnmatch(pattern, entry->d_name, FNM_CASEFOLD) == 0) {
            found.push_back(path);
        }
    }
    closedir(directory);
}

}  // namespace

extern "C" dir_list* flist_findfiles(const char* folder, const char* pattern, bool recursive) {
    if (!folder || !pattern) return nullptr;
    struct stat info;
    // stat follows links, so the top folder itself may be a link; anything that is not a folder
    // yields null rather than an empty list.
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    std::vector<std::string> found;
    collect(folder, pattern, recursive, found);
    // Sorting the full paths bytewise makes the order independent of readdir's order.
    std::sort(found.begin(), found.end());

    // One block: the header, the pointer array, then the texts.
    size_t bytes = sizeof(dir_list) + found.size() * sizeof(char*);
    for (const auto& path : found) bytes += path.size() + 1;
    // Header, pointers and texts share one allocation, so a single free() releases the whole list.
    // Two paths "a/x" and "b" need sizeof(dir_list) + 2 pointers + 4 + 2 bytes.
    auto* list = static_cast<dir_list*>(std::malloc(bytes));
    if (!list) return nullptr;
    // With no match the list is still returned, with a count of 0.
    list->count = static_cast<int32_t>(found.size());
    list->files = reinterpret_cast<char**>(list + 1);
    // The texts begin right after the last pointer, and each pointer below aims into that area.
    char* text = reinterpret_cast<char*>(list->files + found.size());
    for (size_t index = 0; index < found.size(); ++index) {
        list->files[index] = text;
        std::memcpy(text, found[index].c_str(), found[index].size() + 1);
        text += found[index].size() + 1;
    }
    return list;
}
