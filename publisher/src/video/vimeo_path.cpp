// The Vimeo publication path: the first MP4 file of the render folder goes to Vimeo, as a
// new video or in place of the one whose id post.xml keeps; then the id is saved and the
// video gets the publication's title, privacy, description and tags.
#include <string>

#include "common/printable_name.h"
#include "program/host_shared_block.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "video/video_publication.h"
#include "video/vimeo_api.h"
#include "video/vimeo_replies.h"

namespace {

// The Vimeo video id that post.xml keeps (attribute vvid, at most 63 characters), "0" when none.
struct SavedVideoId {
    char text[64] = "0";
    int64_t value = 0;
};

}  // namespace

int run_vimeo_path(xmlDocPtr document, const char* render_dir, const char* user, const char* password,
                   const char* post_xml_path) {
    log_info("Publish type: Vimeo");
    log_publication_texts();
    SavedVideoId saved;
    xml_read_attribute(document, "vvid", saved.text, sizeof saved.text);
    saved.value = leading_decimal(saved.text);
    if (saved.value != 0)
        log_info("Updating publication with video ID: %s", saved.text);
    else
        log_info("New publication");
    // Only a positive id names a video to replace; any other is published as new.
    std::string replace_id = saved.value > 0 ? saved.text : "";

    VeltCoreSession platform;
    auto file =
        first_video_to_publish(render_dir, {"vimeo_api_url", "vimeo_consumer_key", "vimeo_consumer_secret"});
    if (!file) return 0;
    VimeoApiV2 client(user, password);

    log_info("Uploading: %s", printable_name(*file).c_str());
    std::string video_id;
    client.UploadVideo(*file, video_id, replace_id);
    // Error 1: the video to replace is gone; the file is published as a new video.
    if (client.error.is_set() && client.error.api_code == 1) client.UploadVideo(*file, video_id, "");
    if (report_upload_failure(client.error)) return 0;

    log_info("Upload OK");
    if (saved.value == 0) log_info("Vimeo video ID: %s", video_id.c_str());
    report_progress(100, file->c_str(), PUBLISH_STATUS_OK);
    xml_set_video_id(document, video_id.c_str());
    save_post_xml(post_xml_path, document);

    const PublicationTexts& texts = publication_texts();
    char privacy[128] = {};
    xml_get_vimeo_privacy(document, privacy);
    client.SetTitle(texts.title.value_or(""), video_id);
    client.SetPrivacy(privacy, video_id, "", "");
    client.SetDescription(texts.description.value_or(""), video_id);
    client.AddTags(texts.tags.value_or(""), video_id);
    return 0;
}
