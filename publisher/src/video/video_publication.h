// What the Vimeo and YouTube publication paths share: the lines that open them, the file
// they publish and the settings they need, the report of a failed upload and the save of
// post.xml.
#pragma once

#include <libxml/tree.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "veltcore.h"
#include "video/video_client_error.h"

// INFO "LUMENRA Publication Title: ...", "... Description: ...", "... Tags: ..." for each of
// the publication's texts that is present and not empty.
void log_publication_texts();

// The start both paths share: lists the render folder's MP4 files ("*.mp4", case ignored,
// not recursive, in bytewise order of their paths; an entry that is not a regular file is named
// in a WARN line and left out), logs how many there are, reports the start to the host and
// checks the settings the path needs. The path of the first file when there is one to publish;
// none when the folder could not be listed, holds no MP4 file, or a setting is missing (logged
// and reported to the host with status 4).
std::optional<std::string> first_video_to_publish(const char* render_dir,
                                                  std::initializer_list<const char*> settings);

// When the client's record holds an error: its text (transport_message, else
// context_message), cut to 519 characters, goes as it is to an ERROR line and to a progress
// record with status 4; true then. False when no error is set.
bool report_upload_failure(const VideoClientError& error);

// Saves post.xml (indented) through a temporary file and a rename; a failure is logged and
// leaves the old file. False when it was not written.
bool save_post_xml(const char* path, xmlDocPtr document);

// One VeltCore initialisation for the length of a path, balanced when it ends.
class VeltCoreSession {
  public:
    VeltCoreSession() { qv_fast_initialize("Publish", false); }
    ~VeltCoreSession() { qv_closedown(); }
    VeltCoreSession(const VeltCoreSession&) = delete;
    VeltCoreSession& operator=(const VeltCoreSession&) = delete;
};
