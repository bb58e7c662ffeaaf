// The publication path of the maker's web service: login, publication id into post.xml,
// synchronisation of the render folder with the blob storage, activation.
#include <libxml/tree.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/printable_name.h"
#include "program/atomic_xml_save.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "program/publisher_settings.h"
#include "veltservices.h"
#include "web_service/publication_sync.h"
#include "web_service/web_service_session.h"

namespace {

// Longest request address the web service's clients accept.
constexpr size_t max_address_chars = 254;

}  // namespace

// Runs the login, the post.xml save, the synchronisation and the activation in that order, and
// stops with 1 at the first step that fails; it answers 0 only when the activation succeeds.
int run_web_service_path(xmlDocPtr document, SerializedDocument& serialized, const char* user,
                         const char* password, const char* render_folder, const char* post_xml_path,
                         bool new_publication) {
    log_info("Publish type: LUMENRA Web");
    // The socket comes from nothrow new, so a failed allocation becomes a logged 1 instead of an
    // exception; unique_ptr frees it on every return.
    std::unique_ptr<qv_http_socket> socket(new (std::nothrow) qv_http_socket());
    if (!socket) {
        log_error("Failed to create HTTP socket");
        return 1;
    }
    // A missing setting ends the run with 1, and no message is logged here.
    std::optional<std::string> base = publisher_settings().require("web_service_url");
    if (!base) return 1;
    std::string address = *base + WEB_SERVICE_HANDLER;
    // The address is the base plus the handler name, checked before any request is made: anything
    // over 254 characters is refused.
    if (address.size() > max_address_chars) {
        log_error("The web service address is longer than %zu characters: %s", max_address_chars,
                  address.c_str());
        return 1;
    }

    auto session = std::make_unique<PublishSession>();
    bool accepted =
        web_service_login(socket.get(), address.c_str(), reinterpret_cast<const char*>(serialized.text()),
                          serialized.length(), session.get());
    // The serialised text is released right after the request and before its outcome is checked,
    // so it is gone on both paths.
    serialized.release();
    if (!accepted) return 1;

    // A failed id insert is only logged; post.xml is still saved and the run goes on.
    if (!xml_set_id(document, session->id))
        log_error("Failed to insert Publication ID into local XML document");
    // Credentials come out before the save and go back in after it, so post.xml on disk never
    // holds them while the activation request still posts them.
    xml_strip_credentials(document);
    if (!save_xml_document(post_xml_path, document)) {
        log_error("Failed to save file <%s>", printable_name(post_xml_path).c_str());
        return 1;
    }
    xml_add_credentials(document, user, password);

    if (!synchronize_publication(render_folder, *session, new_publication)) {
        log_error("Aborted uploads");
        return 1;
    }
    return web_service_activate(socket.get(), address.c_str(), document, post_xml_path) ? 0 : 1;
}
