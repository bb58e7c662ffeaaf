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
        // Pixels past the right edge repeat the last one, so the final group is whole.
        auto Y = [&](int x) { return static_cast<unsigned>(luma[std::min(x, width - 1)]) << 2; };
        auto Cb = [&](int x) { return static_cast<unsigned>(cb[std::min(x / 2, chromaWidth - 1)]) << 2; };
        auto Cr = [&](int x) { return static_cast<unsigned>(cr[std::min(x / 2, chromaWidth - 1)]) << 2; };
        for (int x = 0; x < width; x += 6, out += 16) {
            putWord(out, Cb(x), Y(x), Cr(x));
            putWord(out + 4, Y(x + 1), Cb(x + 2), Y(x + 2));
            putWord(out + 8, Cr(x + 2), Y(x + 3), Cb(x + 4));
            putWord(out + 12, Y(x + 4), Cr(x + 4), Y(x + 5));
        }
    }
}

}  // namespace export_host
