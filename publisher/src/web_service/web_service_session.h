// The two requests to the maker's publication web service: the login, which proves the
// user's credentials and grants the publication's storage, and the activation, which makes
// the uploaded publication live. Both post the post.xml document, which carries the
// credentials (uid, pwd) in memory only; they never reach post.xml on disk.
#pragma once

#include <libxml/tree.h>

#include <cstdint>

class qv_http_socket;

// The login reply as the publisher keeps it (zeroed before the login).
struct PublishSession {
    char version[32];        // at most 31 characters
    char id[32];             // the publication id, at most 31 characters
    char sas[4001];          // shared access signature URL of the publication's storage, as sent
    char blob_prefix[4001];  // prefix of the publication's blob names
    int64_t quota;           // storage quota in megabytes; 0 when absent or unreadable
};

// The handler of the web service below its base address.
inline constexpr const char* WEB_SERVICE_HANDLER = "PublishHandlerV01.ashx";

// Posts the serialised document; true when the service accepts the user and its reply
// holds at least sas and id.
bool web_service_login(qv_http_socket* socket, const char* address, const char* text, int length,
                       PublishSession* session);

// Reads the login reply into `session`; false (with the log's reason) when it is missing,
// not XML, or lacks sas or id.
bool parse_login_reply(const char* reply, PublishSession* session);

// Posts the document with action="activate"; true when the service confirms. On success
// the credentials are removed and post.xml is saved.
bool web_service_activate(qv_http_socket* socket, const char* address, xmlDocPtr document,
                          const char* post_xml_path);
