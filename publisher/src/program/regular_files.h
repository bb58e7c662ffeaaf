// Listing the regular files of the render folder. A listing holds regular files only and follows
// no link (a link could publish a file from outside the folder), so each entry it leaves out is
// named where the user reads.
#pragma once

#include <cstdlib>
#include <memory>

#include "veltcore.h"

using regular_files = std::unique_ptr<dir_list, decltype(&std::free)>;

// The folder's regular files whose names match the pattern (flist_findfiles: shell wildcards,
// letter case ignored), after a WARN line "Skipped (not a regular file): <name>" for each other
// entry whose name matches. Null, and no line, when the folder cannot be listed.
regular_files list_regular_files(const char* folder, const char* pattern);
