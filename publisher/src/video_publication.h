// What the Vimeo and YouTube publication paths share: the lines that open them, the
// installation settings they need, the render folder's MP4 files, the report of a failed
// upload and the save of post.xml.
#pragma once

#include <libxml/tree.h>

#include <initializer_list>
#include <string>

#include "veltcore.h"
#include "video_client_error.h"

// INFO "LUMENRA Publication Title: ...", "... Description: ...", "... Tags: ..." for each of
// the publication's texts that is present and not empty.
void log_publication_texts();

// Checks that the settings are there; each missing one is logged and reported to the host
// (progress status 4). False when one is missing.
bool require_video_settings(std::initializer_list<const char*> keys);

// When the client's record holds an error: its text (transport_message, else
// context_message), cut to 519 characters, goes as it is to an ERROR line and to a progress
// record with status 4; true then. False when no error is set.
bool report_upload_failure(const VideoClientError& error);

// Saves post.xml (indented); a failure is logged. False when it was not written.
bool save_post_xml(const char* path, xmlDocPtr document);

// One VeltCore initialisation for the length of a path, balanced when it ends.
class VeltCoreSession {
  public:
    VeltCoreSession() { qv_fast_initialize("Publish", false); }
    ~VeltCoreSession() { qv_closedown(); }
    VeltCoreSession(const VeltCoreSession&) = delete;
    VeltCoreSession& operator=(const VeltCoreSession&) = delete;
};

// The render folder's MP4 files ("*.mp4", case ignored, not recursive) in bytewise order of
// their paths; only the first is published.
class Mp4Listing {
  public:
    explicit Mp4Listing(const char* render_dir) : list_(flist_findfiles(render_dir, "*.mp4", false)) {}
    ~Mp4Listing();
    Mp4Listing(const Mp4Listing&) = delete;
    Mp4Listing& operator=(const Mp4Listing&) = delete;

    // False when the folder could not be listed.
    bool listed() const { return list_ != nullptr; }
    int count() const { return list_ ? list_->count : 0; }
    // The full path of the first file; null when there is none.
    const char* first() const { return count() > 0 ? list_->files[0] : nullptr; }

  private:
    dir_list* list_;
};
