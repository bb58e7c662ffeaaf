// The three publication paths the program runs after start-up, one per destination of
// post.xml. Each returns the program's exit code: 0 only when the program is to end with
// "Ready" (and its pause), 1 otherwise. A path releases what it created, but not the
// document, which the program releases.
//
// Each entry point lives alone in its own source file (web_service_path.cpp,
// vimeo_path.cpp, youtube_path.cpp), so that a test program can link its own in its place.
#pragma once

#include <libxml/tree.h>

// The serialised post.xml (credentials included) that the web-service path posts. The path
// may release it as soon as it is sent; otherwise it is released when the program is done.
class SerializedDocument {
  public:
    SerializedDocument() = default;
    explicit SerializedDocument(xmlDocPtr document);  // xmlDocDumpMemory; empty for null
    ~SerializedDocument() { release(); }
    SerializedDocument(const SerializedDocument&) = delete;
    SerializedDocument& operator=(const SerializedDocument&) = delete;

    const xmlChar* text() const { return text_; }
    int length() const { return length_; }
    bool empty() const { return !text_ || length_ <= 0; }
    // Releases the text (it may hold the password); length 0 afterwards.
    void release();

  private:
    xmlChar* text_ = nullptr;
    int length_ = 0;
};

// The maker's web service with Azure blob storage. The document already carries the
// credentials (uid, pwd).
int run_web_service_path(xmlDocPtr document, SerializedDocument& serialized, const char* user,
                         const char* password, const char* render_dir, const char* post_xml_path,
                         bool new_publication);

// Vimeo: user and password are the OAuth token and token secret.
int run_vimeo_path(xmlDocPtr document, const char* render_dir, const char* user, const char* password,
                   const char* post_xml_path);

// YouTube: user and password are the access token and its type.
int run_youtube_path(xmlDocPtr document, const char* render_dir, const char* user, const char* password,
                     const char* post_xml_path);
