#include "picture_unpack.h"

#include <algorithm>
#include <vector>

namespace {

// One line as 10-bit samples: luma per pixel, chroma per pixel pair.
struct LineSamples {
    explicit LineSamples(size_t samples) : y(samples), cb(samples), cr(samples) {}
    std::vector<uint16_t> y, cb, cr;
};

uint32_t word_at(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The three 10-bit samples of a v210 word.
uint32_t sample0(uint32_t word) {
    return word & 0x3ff;
}
uint32_t sample1(uint32_t word) {
    return (word >> 10) & 0x3ff;
}
uint32_t sample2(uint32_t word) {
    return (word >> 20) & 0x3ff;
}

uint8_t to_8bit(uint32_t ten_bit) {
    return static_cast<uint8_t>(std::min((ten_bit + 2) >> 2, 255u));
}
// The 8-bit mean of two 10-bit samples.
uint8_t mean_8bit(uint32_t a, uint32_t b) {
    return static_cast<uint8_t>(std::min((a + b + 4) >> 3, 255u));
}

// Groups [first, first + count) of a v210 line, each Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5.
void unpack_v210(const uint8_t* line, int first, int count, LineSamples& out) {
    line += 16 * first;
    for (int g = first; g < first + count; ++g, line += 16) {
        const uint32_t w0 = word_at(line), w1 = word_at(line + 4), w2 = word_at(line + 8),
                       w3 = word_at(line + 12);
        uint16_t* y = &out.y[6 * g];
        uint16_t* cb = &out.cb[3 * g];
        uint16_t* cr = &out.cr[3 * g];
        cb[0] = sample0(w0), y[0] = sample1(w0), cr[0] = sample2(w0);
        y[1] = sample0(w1), cb[1] = sample1(w1), y[2] = sample2(w1);
        cr[1] = sample0(w2), y[3] = sample1(w2), cb[2] = sample2(w2);
        y[4] = sample0(w3), cr[2] = sample1(w3), y[5] = sample2(w3);
    }
}

// Whole v210 groups of two lines straight into 8-bit luma of both and their chroma mean.
void v210_line_pair(const uint8_t* a, const uint8_t* b, int groups, uint8_t* luma_a, uint8_t* luma_b,
                    uint8_t* cb, uint8_t* cr) {
    for (int g = 0; g < groups; ++g, a += 16, b += 16, luma_a += 6, luma_b += 6, cb += 3, cr += 3) {
        const uint32_t a0 = word_at(a), a1 = word_at(a + 4), a2 = word_at(a + 8), a3 = word_at(a + 12);
        const uint32_t b0 = word_at(b), b1 = word_at(b + 4), b2 = word_at(b + 8), b3 = word_at(b + 12);
        luma_a[0] = to_8bit(sample1(a0)), luma_a[1] = to_8bit(sample0(a1)), luma_a[2] = to_8bit(sample2(a1));
        luma_a[3] = to_8bit(sample1(a2)), luma_a[4] = to_8bit(sample0(a3)), luma_a[5] = to_8bit(sample2(a3));
        luma_b[0] = to_8bit(sample1(b0)), luma_b[1] = to_8bit(sample0(b1)), luma_b[2] = to_8bit(sample2(b1));
        luma_b[3] = to_8bit(sample1(b2)), luma_b[4] = to_8bit(sample0(b3)), luma_b[5] = to_8bit(sample2(b3));
        cb[0] = mean_8bit(sample0(a0), sample0(b0)), cr[0] = mean_8bit(sample2(a0), sample2(b0));
        cb[1] = mean_8bit(sample1(a1), sample1(b1)), cr[1] = mean_8bit(sample0(a2), sample0(b2));
        cb[2] = mean_8bit(sample2(a2), sample2(b2)), cr[2] = mean_8bit(sample1(a3), sample1(b3));
    }
}

// 8-bit pixel pairs from pair index `first` on: the offsets of Y0, Cb, Y1, Cr within four bytes.
void unpack_8bit(const uint8_t* line, int first, int pairs, int y0, int cb_at, int y1, int cr_at,
                 LineSamples& out) {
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

// Samples of a line from pixel 6 x first_group on (v210), or of the whole line (other layouts).
void unpack_line(const SessionSettings& settings, const uint8_t* line, int first_group, LineSamples& out) {
    const int width = settings.picture_width;
    switch (settings.input_format) {
        case AVC_E_INPUT_V210:
            unpack_v210(line, first_group, (width + 5) / 6 - first_group, out);
            break;
        case AVC_E_INPUT_UYVY:
            unpack_8bit(line, 0, (width + 1) / 2, 1, 0, 3, 2, out);
            break;
        case AVC_E_INPUT_YUY2:
            unpack_8bit(line, 0, (width + 1) / 2, 0, 1, 2, 3, out);
            break;
        case AVC_E_INPUT_10BIT_SPLIT:
            unpack_split(line, (width + 15) / 16, out);
            break;
        default:
            break;
    }
}

}  // namespace

InputLines::InputLines(const SessionSettings& settings, const avc_e_param& copy, const uint8_t* picture)
    : picture_(picture),
      pitch_(copy.pitch),
      field_pitch_(copy.pitch2 > 0 ? copy.pitch2 : copy.pitch),
      first_line_(settings.first_line),
      last_line_(settings.picture_height - 1) {}

const uint8_t* InputLines::line(int y) const {
    const long long line = first_line_ + std::min(y, last_line_);
    return picture_ + (line % 2) * pitch_ + (line / 2) * 2 * field_pitch_;
}

void planar_size(const SessionSettings& settings, int& width, int& height) {
    width = (settings.picture_width + 1) / 2 * 2;
    const int multiple = settings.field_pictures ? 4 : 2;
    height = (settings.picture_height + multiple - 1) / multiple * multiple;
}

void unpack_picture(const SessionSettings& settings, const InputLines& input, const PlaneTarget& out) {
    int width, height;
    planar_size(settings, width, height);
    const int chroma_width = width / 2;
    const int last_column = settings.picture_width - 1;
    // v210 groups whose six pixels all lie inside the picture take the direct way; the rest of a
    // line (its last, partial group and the columns that repeat the last pixel) goes through samples.
    const int direct_groups = settings.input_format == AVC_E_INPUT_V210 ? settings.picture_width / 6 : 0;
    const int direct_pixels = 6 * direct_groups, direct_pairs = 3 * direct_groups;

    // Room for whole groups of every layout past the picture's last pixel.
    const size_t samples = static_cast<size_t>(settings.picture_width) + 48;
    LineSamples first(samples), second(samples);

    auto write_luma_rest = [&](const LineSamples& line, uint8_t* row) {
        for (int x = direct_pixels; x < width; ++x) row[x] = to_8bit(line.y[std::min(x, last_column)]);
    };

    for (int c = 0; c < height / 2; ++c) {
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
        const uint8_t* line_a = input.line(a);
        const uint8_t* line_b = input.line(b);
        uint8_t* luma_a = out.plane[0] + static_cast<size_t>(a) * out.stride[0];
        uint8_t* luma_b = out.plane[0] + static_cast<size_t>(b) * out.stride[0];
        uint8_t* cb = out.plane[1] + static_cast<size_t>(c) * out.stride[1];
        uint8_t* cr = out.plane[2] + static_cast<size_t>(c) * out.stride[2];
        v210_line_pair(line_a, line_b, direct_groups, luma_a, luma_b, cb, cr);
        if (direct_pixels == width) continue;
        unpack_line(settings, line_a, direct_groups, first);
        unpack_line(settings, line_b, direct_groups, second);
        write_luma_rest(first, luma_a);
        write_luma_rest(second, luma_b);
        for (int x = direct_pairs; x < chroma_width; ++x) {
            cb[x] = mean_8bit(first.cb[x], second.cb[x]);
            cr[x] = mean_8bit(first.cr[x], second.cr[x]);
        }
    }
}
