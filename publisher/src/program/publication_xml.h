// post.xml, the host's description of a publication: its destination, the video-service
// settings and the publication texts, plus what the publisher adds (publication id, video
// id, the activation flag, and in memory only the credentials). The operations work on the
// root element when it is named "publish" (case ignored); without it they do nothing.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>

inline constexpr int PUBLISH_TARGET_WEB = 0;
inline constexpr int PUBLISH_TARGET_VIMEO = 1;
inline constexpr int PUBLISH_TARGET_YOUTUBE = 2;

// The publication texts: each the last CDATA section of its element, or absent.
struct PublicationTexts {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::optional<std::string> tags;
};

// The process-wide texts, read by xml_read_texts; the title goes into every progress record.
const PublicationTexts& publication_texts();
// Releases the texts (all absent).
void xml_release_texts();

// Reads post.xml without network access and without printing parse errors; null when the
// file is missing or not well-formed.
xmlDocPtr xml_read_post_file(const std::string& path);

// The destination of `publishto` (case ignored): "vimeo", "youtube", anything else the web
// service. False when target is null or no publish element carries `publishto`.
bool xml_get_publish_target(xmlDocPtr document, int* target);
// Replaces the process-wide texts with those of the document.
void xml_read_texts(xmlDocPtr document);
// Copies at most size - 1 characters of the attribute into buffer (terminated); the buffer
// keeps its content when the attribute or the element is absent.
void xml_read_attribute(xmlDocPtr document, const char* name, char* buffer, size_t size);
// "nobody", or the `vpriv` attribute cut to 127 characters. False when out is null.
bool xml_get_vimeo_privacy(xmlDocPtr document, char* out /* 128 bytes */);
// Sets `uid` and `pwd` (in memory: xml_strip_credentials removes them before every save).
void xml_add_credentials(xmlDocPtr document, const char* user, const char* password);
// Removes `uid` and `pwd`; logs an error when the element or either attribute was missing.
// False only for a null document.
bool xml_strip_credentials(xmlDocPtr document);
// Sets `id`; false without a publish element.
bool xml_set_id(xmlDocPtr document, const char* id);
// Sets `action` to "activate"; false for a null document.
bool xml_set_activate(xmlDocPtr document);
// Sets `vvid`; false when either argument is null.
bool xml_set_video_id(xmlDocPtr document, const char* text);
