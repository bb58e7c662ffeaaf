// Entries of the render folder that are not published because they are not regular files. The
// folder's listings hold regular files only and follow no link (a link could publish a file from
// outside the folder), so each entry they leave out is named where the user reads.
#pragma once

// A WARN line "Skipped (not a regular file): <name>" for each entry of the folder whose name
// matches the pattern (shell wildcards, letter case ignored, as the folder listing matches) and
// that is not a regular file.
void warn_about_skipped_entries(const char* folder, const char* pattern);
