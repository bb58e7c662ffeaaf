// Publishing to YouTube: not in this build yet. The entry point says so and fails,
// after checking the setting the path cannot do without.
#include "publication_paths.h"
#include "publish_log.h"
#include "publisher_settings.h"

int run_youtube_path(xmlDocPtr, const char*, const char*, const char*, const char*) {
    log_info("Publish type: YouTube");
    if (!publisher_settings().require("youtube_upload_url")) return 1;
    log_error("Publishing to YouTube is not available in this build");
    return 1;
}
