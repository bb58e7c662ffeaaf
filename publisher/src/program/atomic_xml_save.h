// Saving post.xml and sync.xml so that a crash or a full disk never leaves them truncated.
//
// The document is written, with the bytes xmlSaveFormatFile(path, document, 1) writes, to a
// temporary file in the same folder ("<name>.save-XXXXXX"), flushed to the disk and renamed
// over the old file. Until the rename the old file stays as it was; after it the new one is
// whole. A failed save removes the temporary file and leaves the old file untouched. Nothing
// here logs: callers report a failed save in their own words.
#pragma once

#include <libxml/tree.h>

#include <array>

// The render folder's files that are saved this way.
inline constexpr const char* SYNC_FILE_NAME = "sync.xml";
inline constexpr std::array<const char*, 2> SAVED_FILE_NAMES = {"post.xml", SYNC_FILE_NAME};

// False when the document could not be written, flushed or put in place.
bool save_xml_document(const char* path, xmlDocPtr document);

// Whether `file_name` (without folder) is a temporary file of a save of `saved_name`, left
// behind when the program was killed during the save.
bool is_xml_save_temporary(const char* file_name, const char* saved_name);

// Removes from the folder what saves of SAVED_FILE_NAMES left when the program was killed: regular
// files named exactly as their temporary files. What cannot be removed stays.
void remove_save_leftovers(const char* folder);
