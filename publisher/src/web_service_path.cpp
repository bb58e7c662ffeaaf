// Publishing to the maker's web service: not part of this build yet. The entry point says
// so and fails, after checking the setting the path cannot do without.
#include "publication_paths.h"
#include "publish_log.h"
#include "publisher_settings.h"

int run_web_service_path(xmlDocPtr, SerializedDocument&, const char*, const char*, const char*, const char*,
                         bool) {
    log_info("Publish type: LUMENRA Web");
    if (!publisher_settings().require("web_service_url")) return 1;
    log_error("Publishing to the Lumenra web service is not available in this build");
    return 1;
}
