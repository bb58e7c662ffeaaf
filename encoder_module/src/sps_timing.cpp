/*
 * Replaces one 64-bit pattern in a NAL unit: the old tick and scale as two consecutive big-endian
 * 32-bit fields, at any bit offset. The unit is unescaped, searched bit by bit from bit 32, and
 * the first match is overwritten with the new pair and re-escaped; with no match it returns false
 * and leaves nal as it was.
 */
#include "sps_timing.h"

#include <cstddef>

namespace {

// The payload without emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> unescape(const std::vector<uint8_t>& nal) {
    std::vector<uint8_t> raw;
    raw.reserve(nal.size());
    int zeros = 0;
    for (uint8_t byte : nal) {
        // After two zero bytes a 03 is dropped and the zero run starts again.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        raw.push_back(byte);
    }
    return raw;
}

std::vector<uint8_t> escape(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> nal;
    nal.reserve(raw.size() + raw.size() / 64 + 2);
    int zeros = 0;
    for (uint8_t byte : raw) {
        // After two zeros any byte 0..3 gets a 03 in front of it, and the zero run restarts.
        if (zeros >= 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        nal.push_back(byte);
    }
    return nal;
}

// Bits are counted from the most significant bit of each byte.
bool bit_at(const std::vector<uint8_t>& bytes, std::size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

void set_bit(std::vector<uint8_t>& bytes, std::size_t bit, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (7 - bit % 8));
    bytes[bit / 8] = value ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask;
}

}  // namespace

bool rewrite_sps_timing(std::vector<uint8_t>& nal, uint32_t old_tick, uint32_t old_scale, uint32_t new_tick,
                        uint32_t new_scale) {
    std::vector<uint8_t> raw = unescape(nal);
    const uint64_t old_pair = static_cast<uint64_t>(old_tick) << 32 | old_scale;
    const uint64_t new_pair = static_cast<uint64_t>(new_tick) << 32 | new_scale;
    const std::size_t bits = raw.size() * 8;
    // The header byte and the profile/level bytes come first: the timing lies after them.
    for (std::size_t start = 32; start + 64 <= bits; ++start) {
        uint64_t value = 0;
        for (std::size_t i = 0; i < 64; ++i) value = value << 1 | (bit_at(raw, start + i) ? 1 : 0);
        if (value != old_pair) continue;
        for (std::size_t i = 0; i < 64; ++i) set_bit(raw, start + i, (new_pair >> (63 - i)) & 1);
        nal = escape(raw);
        return true;
    }
    return false;
}
