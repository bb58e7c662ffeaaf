// Login and activation at the maker's publication web service.
#include "web_service/web_service_session.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/printable_name.h"
#include "common/quiet_xml_read.h"
#include "program/atomic_xml_save.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "veltservices.h"

namespace {

// Copies at most size - 1 bytes and always ends the field with a terminator, so a longer value is
// cut: a 40-character id keeps its first 31.
template <size_t size>
void copy_field(char (&field)[size], const xmlChar* value) {
    std::strncpy(field, reinterpret_cast<const char*>(value), size - 1);
    field[size - 1] = '\0';
}

// An absent or empty reply is logged as no response, with only the status code.
void log_server_response(int status, const char* reply) {
    if (reply && *reply) {
        log_more("Server response <%i>: %s", status, reply);
    } else {
        log_more("Did not receive any response from server, response code <%i>", status);
    }
}

// Reads the leading signed integer after optional whitespace, so "250" gives 250 and "12MB" gives
// 12; text with no leading number gives 0.
int64_t read_quota(const xmlChar* text) {
    int64_t quota = 0;
    if (std::sscanf(reinterpret_cast<const char*>(text), "%" SCNd64, &quota) != 1) return 0;
    return quota;
}

}  // namespace

// Fails on a missing reply or any status but 200. The socket's transport error is logged only when
// the reply is empty, where it is the only clue. Success then rests on parse_login_reply.
bool web_service_login(qv_http_socket* socket, const char* address, const char* text, int length,
                       PublishSession* session) {
    log_info("Authenticating on MyCorvane server...");
    const char* reply = socket->GetHttpData(address, true, text, length, nullptr);
    int status = socket->GetStatusCode();
    if (!reply || status != 200) {
        log_error("Login credentials verification failed");
        log_server_response(status, reply);
        if (!(reply && *reply)) {
            const char* transport_error = socket->LastErrorString();
            if (transport_error && *transport_error) log_more("%s", transport_error);
        }
        return false;
    }
    if (!parse_login_reply(reply, session)) return false;
    log_info("Login credentials verified");
    return true;
}

bool parse_login_reply(const char* reply, PublishSession* session) {
    if (!reply || !session) {
        log_error("No data or session parameters received!");
        return false;
    }
    *session = PublishSession{};
    // The session was reset just above, so any attribute the reply lacks stays empty and quota
    // stays 0.
    xmlDocPtr document = read_xml_memory(reply, std::strlen(reply));
    if (!document) {
        log_error("Received corrupt XML data from MyCorvane Server");
        return false;
    }
    // Walks from the root element through its siblings. Only element nodes named publish, in any
    // letter case, are read. Attribute names must match exactly, and unknown attributes are
    // ignored.
    for (xmlNode* node = xmlDocGetRootElement(document); node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || xmlStrcasecmp(node->name, BAD_CAST "publish") != 0) continue;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            // xmlNodeGetContent returns a new copy of the attribute's value, which must be
            // released with xmlFree after use.
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
            if (!value) continue;
            const char* name = reinterpret_cast<const char*>(attribute->name);
            if (std::strcmp(name, "version") == 0)
                copy_field(session->version, value);
            else if (std::strcmp(name, "id") == 0)
                copy_field(session->id, value);
            else if (std::strcmp(name, "sas") == 0)
                copy_field(session->sas, value);
            else if (std::strcmp(name, "blob_prefix") == 0)
                copy_field(session->blob_prefix, value);
            else if (std::strcmp(name, "quota") == 0)
                session->quota = read_quota(value);
            xmlFree(value);
        }
    }
    xmlFreeDoc(document);

    // sas and id are the two required fields, while version, blob_prefix and quota may be missing;
    // each missing required field gets its own log line.
    if (!session->sas[0] || !session->id[0]) {
        log_error("Received incomplete XML document from MyCorvane Server");
        if (!session->sas[0]) log_more("Missing SAS (Shared Access Signature)");
        if (!session->id[0]) log_more("Missing Publication ID");
        return false;
    }
    if (session->version[0]) log_info("LUMENRA Publish version: %s", session->version);
    log_info("LUMENRA Publication ID: %s", session->id);
    // Title and description come from publication_texts, not from the reply, and are logged only
    // when present and non-empty.
    const PublicationTexts& texts = publication_texts();
    if (texts.title && !texts.title->empty()) log_info("LUMENRA Publication Title: %s", texts.title->c_str());
    if (texts.description && !texts.description->empty())
        log_info("LUMENRA Publication Description: %s", texts.description->c_str());
    if (session->blob_prefix[0])
        log_info("Publication prefix: %s", printable_name(session->blob_prefix).c_str());
    return true;
}

// Marks the document for activation first, so the serialised request carries that mark. The reply
// counts only with status 200 and no "general server error" text in it.
bool web_service_activate(qv_http_socket* socket, const char* address, xmlDocPtr document,
                          const char* post_xml_path) {
    xml_set_activate(document);
    SerializedDocument request(document);  // wiped when released: it carries the password
    if (request.empty()) {
        log_error("Failed to transfer XML document to buffer");
        return false;
    }
    const char* reply = socket->GetHttpData(address, true, reinterpret_cast<const char*>(request.text()),
                                            request.length(), nullptr);
    int status = socket->GetStatusCode();
    if (reply && status == 200) {
        // A 200 reply can still report a failure in its body; this substring catches it.
        if (std::strstr(reply, "general server error")) {
            log_error("Failed to activate the publication. Server response:  %s", reply);
            return false;
        }
        // Credentials are removed only on this path; after a failure return the document still
        // holds them.
        xml_strip_credentials(document);
        // The publication is active whatever the save's outcome; a failed save keeps the
        // earlier post.xml whole.
        if (!save_xml_document(post_xml_path, document))
            log_error("Failed to save file <%s>", printable_name(post_xml_path).c_str());
        log_info("Publication was activated successfully");
        log_info("Upload OK");
        return true;
    }
    // Reached for a missing reply or any status other than 200.
    log_error("Failed to activate the publication");
    log_server_response(status, reply);
    return false;
}
