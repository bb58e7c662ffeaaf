// Names for log lines, escaped character by character.
#include "common/printable_name.h"

#include <cstdio>

#include "common/utf8_characters.h"

std::string printable_name(std::string_view name) {
    std::string shown;
    for_each_character(name, [&](long character, std::string_view bytes) {
        // Tab, line feed, carriage return, DEL and the C1 range are escaped too, although XML
        // carries them.
        const bool control = character < 0x20 || character == 0x7F || (character >= 0x80 && character < 0xA0);
        if (!control && is_xml_character(character)) {
            shown += bytes;
            return;
        }
        for (unsigned char byte : bytes) {
            char escaped[5];
            // Each byte of the character is escaped, so U+0085 (bytes C2 85) shows as \xC2\x85;
            // the five bytes hold four characters and the NUL.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    });
    return shown;
}
