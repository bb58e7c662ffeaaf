// The YouTube publication path: the first MP4 file of the render folder goes to YouTube as
// a new video with the publication's texts, category and privacy.
#include <string>

#include "program/host_shared_block.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "video/video_publication.h"
#include "video/youtube_api.h"

int run_youtube_path(xmlDocPtr document, const char* render_dir, const char* user, const char* password,
                     const char* post_xml_path) {
    log_info("Publish type: YouTube");
    log_publication_texts();
    char video_id[128] = "";
    char category_id[128] = "1";
    char privacy[128] = "private";
    xml_read_attribute(document, "yvid", video_id, sizeof video_id);
    xml_read_attribute(document, "ycatid", category_id, sizeof category_id);
    xml_read_attribute(document, "ypriv", privacy, sizeof privacy);
    // The saved id is only logged: every upload publishes a new video.
    if (video_id[0] != '\0')
        log_info("Updating publication with video ID: %s", video_id);
    else
        log_info("New publication");
    if (category_id[0] != '\0') log_info("YouTube video category ID: %s", category_id);
    if (privacy[0] != '\0') log_info("YouTube video privacy setting: %s", privacy);

    VeltCoreSession platform;
    auto file = first_video_to_publish(render_dir, {"youtube_upload_url"});
    if (!file) return 0;
    YoutubeApiV3 client(user, password);

    const PublicationTexts& texts = publication_texts();
    client.title = texts.title.value_or(".");
    client.description = texts.description.value_or(".");
    client.tags = texts.tags.value_or(".");
    client.category_id = category_id;
    client.privacy_status = privacy;
    client.UploadVideo(*file);
    if (report_upload_failure(client.error)) return 0;

    log_info("Upload OK");
    report_progress(100, file->c_str(), PUBLISH_STATUS_OK);
    // The service's reply names no id the path keeps: the saved Vimeo id is cleared.
    xml_set_video_id(document, "");
    save_post_xml(post_xml_path, document);
    return 0;
}
