// UTF-8 decoding through iconv, one character at a time.
#include "common/utf8_characters.h"

#include <iconv.h>
#include <libxml/chvalid.h>

#include <cstddef>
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

}  // namespace

void for_each_character(std::string_view text, const std::function<void(long, std::string_view)>& visit) {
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
