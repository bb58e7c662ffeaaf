// Publishing to Vimeo: not in this build yet. The entry point says so and fails,
// after checking the settings the path cannot do without.
#include "publication_paths.h"
#include "publish_log.h"
#include "publisher_settings.h"

int run_vimeo_path(xmlDocPtr, const char*, const char*, const char*, const char*) {
    log_info("Publish type: Vimeo");
    const auto& settings = publisher_settings();
    bool configured = true;
    for (const char* key : {"vimeo_api_url", "vimeo_consumer_key", "vimeo_consumer_secret"})
        configured = settings.require(key).has_value() && configured;
    if (!configured) return 1;
    log_error("Publishing to Vimeo is not available in this build");
    return 1;
}
