// 8-bit 4:2:0 planar pictures into 10-bit 4:2:2 v210 lines: each 16-byte group holds six
// pixels as four little-endian words of three 10-bit samples, Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y.
#include <algorithm>
#include <cstdlib>

#include "export_host.h"

namespace export_host {

namespace {

void putWord(uint8_t* out, unsigned a, unsigned b, unsigned c) {
    const uint32_t word = (a & 0x3ff) | ((b & 0x3ff) << 10) | ((c & 0x3ff) << 20);
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    out[2] = static_cast<uint8_t>(word >> 16);
    out[3] = static_cast<uint8_t>(word >> 24);
}

// One group of six pixels from 8-bit samples: six luma, three of each chroma.
void packGroup(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    putWord(out, cb[0] << 2, y[0] << 2, cr[0] << 2);
    putWord(out + 4, y[1] << 2, cb[1] << 2, y[2] << 2);
    putWord(out + 8, cr[1] << 2, y[3] << 2, cb[2] << 2);
    putWord(out + 12, y[4] << 2, cr[2] << 2, y[5] << 2);
}

}  // namespace

void convertI420ToV210(const uint8_t* source, int width, int height, int lumaPitch, bool bottomUp,
                       int dstStride, uint8_t* destination) {
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const uint8_t* cbPlane = source + static_cast<size_t>(lumaPitch) * height;
    const uint8_t* crPlane = cbPlane + static_cast<size_t>(chromaWidth) * chromaHeight;
    const size_t pitch = static_cast<size_t>(std::abs(dstStride));
    for (int y = 0; y < height; ++y) {
        const uint8_t* luma = source + static_cast<size_t>(y) * lumaPitch;
        // A chroma line serves two luma lines of the upright picture.
        const int chromaLine = bottomUp ? chromaHeight - 1 - (height - 1 - y) / 2 : y / 2;
        const uint8_t* cb = cbPlane + static_cast<size_t>(chromaLine) * chromaWidth;
        const uint8_t* cr = crPlane + static_cast<size_t>(chromaLine) * chromaWidth;
        const int line = dstStride < 0 ? height - 1 - y : y;
        uint8_t* out = destination + line * pitch;
        // Groups whose six pixels lie inside the line are packed as they are; in the last group,
        // pixels past the right edge repeat the last one.
        const int whole = width / 6;
        for (int g = 0; g < whole; ++g) packGroup(out + 16 * g, luma + 6 * g, cb + 3 * g, cr + 3 * g);
        if (whole * 6 < width) {
            uint8_t y6[6], cb3[3], cr3[3];
            for (int i = 0; i < 6; ++i) y6[i] = luma[std::min(6 * whole + i, width - 1)];
            for (int i = 0; i < 3; ++i) {
                cb3[i] = cb[std::min(3 * whole + i, chromaWidth - 1)];
                cr3[i] = cr[std::min(3 * whole + i, chromaWidth - 1)];
            }
            packGroup(out + 16 * whole, y6, cb3, cr3);
        }
    }
}

}  // namespace export_host
