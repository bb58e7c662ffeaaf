// The pieces the video publication paths share.
#include "video/video_publication.h"

#include <libxml/tree.h>

#include "common/printable_name.h"
#include "program/atomic_xml_save.h"
#include "program/host_shared_block.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "program/publisher_settings.h"
#include "program/regular_files.h"

void log_publication_texts() {
    const PublicationTexts& texts = publication_texts();
    // The three texts are checked independently and logged in fixed order: title, description,
    // tags.
    if (texts.title && !texts.title->empty()) log_info("LUMENRA Publication Title: %s", texts.title->c_str());
    if (texts.description && !texts.description->empty())
        log_info("LUMENRA Publication Description: %s", texts.description->c_str());
    if (texts.tags && !texts.tags->empty()) log_info("LUMENRA Publication Tags: %s", texts.tags->c_str());
}

std::optional<std::string> first_video_to_publish(const char* render_dir,
                                                  std::initializer_list<const char*> settings) {
    const regular_files listing = list_regular_files(render_dir, "*.mp4");
    // When the folder cannot be listed, the function returns before the count is logged or any
    // progress is reported, so the host hears nothing from this path.
    if (!listing) return std::nullopt;
    log_info("Files to update/upload: %i", listing->count);
    // The start is reported with status OK even when the folder then turns out to hold no MP4
    // file.
    report_progress(0, "", PUBLISH_STATUS_OK);
    if (listing->count == 0) return std::nullopt;
    bool complete = true;
    // Every missing setting gets its own error report instead of stopping at the first, so one run
    // names all of them before the path gives up.
    for (const char* key : settings) {
        if (publisher_settings().require(key)) continue;
        report_progress(0, publisher_settings().missing_message(key).c_str(), PUBLISH_STATUS_ERROR);
        complete = false;
    }
    if (!complete) return std::nullopt;
    // Only the first path in the listing's order is returned; the other files are not published by
    // this call.
    return std::string(listing->files[0]);
}

bool report_upload_failure(const VideoClientError& error) {
    auto text = error.failure_text();
    if (!text) return false;
    // A peer's text: never a format.
    std::string shown = text->substr(0, PUBLISH_TEXT_CHARS);
    log_error("%s", printable_name(shown).c_str());
    report_progress(0, shown.c_str(), PUBLISH_STATUS_ERROR);
    return true;
}

bool save_post_xml(const char* path, xmlDocPtr document) {
    if (save_xml_document(path, document)) return true;
    // The path is made printable before logging, as the failure text is in report_upload_failure.
    log_error("Failed to save file <%s>", printable_name(path).c_str());
    return false;
}
