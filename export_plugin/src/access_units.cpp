/*
 * Scans Annex B bytes for start codes, reads each NAL unit's type from the byte after the code,
 * and cuts the stream before every access unit delimiter, passing each piece to the sink.
 */
#include "access_units.h"

namespace {

constexpr int kAccessUnitDelimiter = 9;

// True when the three bytes at `at` are 00 00 01, or 00 00 00 when zeroToo is set.
bool startsCode(const uint8_t* data, size_t size, size_t at, bool zeroToo) {
    return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 &&
           (data[at + 2] == 1 || (zeroToo && data[at + 2] == 0));
}

}  // namespace

bool splitAccessUnits(const uint8_t* data, size_t size, const AccessUnitSink& sink) {
    if (!data) return true;
    bool inUnit = false;
    size_t unitStart = 0;
    size_t unitEnd = 0;
    auto emit = [&](size_t end) {
        // Nothing is sent before the first delimiter or when the range is empty.
        return !inUnit || end <= unitStart || sink(data + unitStart, end - unitStart);
    };

    size_t search = 0;
    for (;;) {
        size_t code = search;
        while (code < size && !startsCode(data, size, code, false)) ++code;
        if (code >= size) break;
        // A zero before 00 00 01 makes it a four-byte start code.
        const size_t nalStart = code > search && data[code - 1] == 0 ? code - 1 : code;
        const size_t header = code + 3;
        if (header >= size) break;
        if (startsCode(data, size, header, true)) return emit(nalStart);  // empty NAL unit
        size_t nalEnd = header + 1;
        while (nalEnd < size && !startsCode(data, size, nalEnd, true)) ++nalEnd;

        if ((data[header] & 0x1f) == kAccessUnitDelimiter) {
            if (!emit(unitEnd)) return false;
            inUnit = true;
            unitStart = nalStart;
        }
        // nalEnd stops at 00 00 00 too, so trailing zeros and the leading zero of a four-byte
        // start code stay outside the unit.
        unitEnd = nalEnd;
        search = nalEnd;
    }
    return emit(unitEnd);
}
