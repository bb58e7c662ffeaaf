// Names of a publication's blobs, decoded by the C library's strict UTF-8 converter (iconv:
// overlong forms, surrogates and values past U+10FFFF are refused) and judged by libxml2's XML
// character classes (the listings that name the blobs are XML).
#include "web_service/blob_names.h"

#include <iconv.h>
#include <libxml/chvalid.h>

#include <cstddef>
#include <cstdio>
#include <utility>

namespace {

// UTF-8 to the C library's wide characters (UTF-32), one character at a time.
class utf8_decoder {
  public:
    utf8_decoder() : conversion_(iconv_open("WCHAR_T", "UTF-8")) {}
    ~utf8_decoder() {
        if (conversion_ != invalid()) iconv_close(conversion_);
    }
    utf8_decoder(const utf8_decoder&) = delete;
    utf8_decoder& operator=(const utf8_decoder&) = delete;

    // The code point that opens `text` and its length in bytes; -1 and 1 where `text` does not
    // open with a whole UTF-8 character.
    std::pair<long, size_t> next(std::string_view text) {
        if (conversion_ == invalid()) return {-1, 1};
        char* in = const_cast<char*>(text.data());
        size_t in_left = text.size();
        wchar_t character = 0;
        char* out = reinterpret_cast<char*>(&character);
        size_t out_left = sizeof character;
        // With room for one character only, the conversion stops right after it.
        iconv(conversion_, &in, &in_left, &out, &out_left);
        const size_t length = text.size() - in_left;
        if (out_left != 0 || length == 0) return {-1, 1};
        return {static_cast<long>(character), length};
    }

  private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t conversion_;
};

// Walks the text one character at a time: the code point and its bytes, or -1 and one byte
// where the text is not UTF-8.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit) {
    utf8_decoder decoder;
    while (!text.empty()) {
        const auto [character, length] = decoder.next(text);
        visit(character, text.substr(0, length));
        text.remove_prefix(length);
    }
}

bool is_xml_character(long character) {
    return character >= 0 && xmlIsCharQ(static_cast<unsigned long>(character));
}

bool is_dot_segment(std::string_view segment) {
    return segment == "." || segment == "..";
}

}  // namespace

bool storage_keeps_name(std::string_view file_name) {
    bool kept = !file_name.empty();
    for_each_character(file_name, [&](long character, std::string_view) {
        if (!is_xml_character(character) || character == '\\') kept = false;
    });
    return kept;
}

bool within_prefix(std::string_view blob_name, std::string_view prefix) {
    if (blob_name.size() <= prefix.size() + 1 || !blob_name.starts_with(prefix) ||
        blob_name[prefix.size()] != '/' || blob_name.find('\\') != std::string_view::npos) {
        return false;
    }
    for (size_t start = 0;;) {
        const size_t slash = blob_name.find('/', start);
        if (is_dot_segment(blob_name.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string printable_name(std::string_view name) {
    std::string shown;
    for_each_character(name, [&](long character, std::string_view bytes) {
        const bool control = character < 0x20 || character == 0x7F || (character >= 0x80 && character < 0xA0);
        if (!control && is_xml_character(character)) {
            shown += bytes;
            return;
        }
        for (unsigned char byte : bytes) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    });
    return shown;
}
