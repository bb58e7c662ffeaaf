#include "picture_unpack.h"

#include <algorithm>
#include <cstring>

namespace {

// One line as 10-bit samples: luma per pixel, chroma per pixel pair.
struct LineSamples {
    std::vector<uint16_t> y, cb, cr;
};

uint32_t word_at(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void unpack_v210(const uint8_t* line, int groups, LineSamples& out) {
    for (int g = 0; g < groups; ++g, line += 16) {
        uint16_t s[12];
        for (int w = 0; w < 4; ++w) {
            const uint32_t word = word_at(line + 4 * w);
            s[3 * w] = word & 0x3ff;
            s[3 * w + 1] = (word >> 10) & 0x3ff;
            s[3 * w + 2] = (word >> 20) & 0x3ff;
        }
        // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5
        uint16_t* y = &out.y[6 * g];
        uint16_t* cb = &out.cb[3 * g];
        uint16_t* cr = &out.cr[3 * g];
        cb[0] = s[0], y[0] = s[1], cr[0] = s[2], y[1] = s[3];
        cb[1] = s[4], y[2] = s[5], cr[1] = s[6], y[3] = s[7];
        cb[2] = s[8], y[4] = s[9], cr[2] = s[10], y[5] = s[11];
    }
}

// 8-bit pixel pairs from pair index `first` on: the offsets of Y0, Cb, Y1, Cr within four bytes.
void unpack_8bit(const uint8_t* line, int first, int pairs, int y0, int cb_at, int y1, int cr_at, LineSamples& out) {
    for (int p = first; p < first + pairs; ++p, line += 4) {
        out.y[2 * p] = static_cast<uint16_t>(line[y0] << 2);
        out.y[2 * p + 1] = static_cast<uint16_t>(line[y1] << 2);
        out.cb[p] = static_cast<uint16_t>(line[cb_at] << 2);
        out.cr[p] = static_cast<uint16_t>(line[cr_at] << 2);
    }
}

// Groups of 40 bytes: the upper 8 bits of 32 samples (Cb Y Cr Y ...), then their low bits, which
// an 8-bit encode does not need.
void unpack_split(const uint8_t* line, int groups, LineSamples& out) {
    for (int g = 0; g < groups; ++g, line += 40) unpack_8bit(line, 8 * g, 8, 1, 0, 3, 2, out);
}

void unpack_line(const SessionSettings& settings, const uint8_t* line, LineSamples& out) {
    const int width = settings.picture_width;
    switch (settings.input_format) {
        case AVC_E_INPUT_V210: unpack_v210(line, (width + 5) / 6, out); break;
        case AVC_E_INPUT_UYVY: unpack_8bit(line, 0, (width + 1) / 2, 1, 0, 3, 2, out); break;
        case AVC_E_INPUT_YUY2: unpack_8bit(line, 0, (width + 1) / 2, 0, 1, 2, 3, out); break;
        case AVC_E_INPUT_10BIT_SPLIT: unpack_split(line, (width + 15) / 16, out); break;
        default: break;
    }
}

uint8_t to_8bit(unsigned ten_bit) { return static_cast<uint8_t>(std::min((ten_bit + 2) >> 2, 255u)); }

}  // namespace

void planar_size(const SessionSettings& settings, int& width, int& height) {
    width = (settings.picture_width + 1) / 2 * 2;
    const int multiple = settings.field_pictures ? 4 : 2;
    height = (settings.picture_height + multiple - 1) / multiple * multiple;
}

void unpack_picture(const SessionSettings& settings, const uint8_t* lines, PlanarPicture& out) {
    planar_size(settings, out.width, out.height);
    const int width = out.width, chroma_width = out.width / 2;
    out.luma.resize(static_cast<size_t>(width) * out.height);
    out.cb.resize(static_cast<size_t>(chroma_width) * out.height / 2);
    out.cr.resize(out.cb.size());

    // Room for whole groups of every layout past the picture's last pixel.
    const size_t samples = static_cast<size_t>(settings.picture_width) + 48;
    LineSamples first{std::vector<uint16_t>(samples), std::vector<uint16_t>(samples), std::vector<uint16_t>(samples)};
    LineSamples second = first;
    const int last_input_line = settings.picture_height - 1;
    const int last_column = settings.picture_width - 1;

    auto write_luma = [&](const LineSamples& line, int row) {
        uint8_t* target = &out.luma[static_cast<size_t>(row) * width];
        for (int x = 0; x < width; ++x) target[x] = to_8bit(line.y[std::min(x, last_column)]);
    };

    for (int c = 0; c < out.height / 2; ++c) {
        // The two picture lines that chroma row c is made from.
        int a, b;
        if (settings.chroma_by_field) {
            const int field = c % 2, pair = c / 2;
            a = 4 * pair + field;
            b = a + 2;
        } else {
            a = 2 * c;
            b = a + 1;
        }
        auto input = [&](int row) {
            return lines + static_cast<size_t>(std::min(row, last_input_line)) * settings.line_bytes;
        };
        unpack_line(settings, input(a), first);
        unpack_line(settings, input(b), second);
        write_luma(first, a);
        write_luma(second, b);
        uint8_t* cb = &out.cb[static_cast<size_t>(c) * chroma_width];
        uint8_t* cr = &out.cr[static_cast<size_t>(c) * chroma_width];
        for (int x = 0; x < chroma_width; ++x) {
            cb[x] = static_cast<uint8_t>(std::min((first.cb[x] + second.cb[x] + 4u) >> 3, 255u));
            cr[x] = static_cast<uint8_t>(std::min((first.cr[x] + second.cr[x] + 4u) >> 3, 255u));
        }
    }
}
