// The host's pictures and the moving test pattern.
#include <algorithm>
#include <array>
#include <utility>

#include "export_host.h"

namespace export_host {

// One buffer holds the full-size Y plane and then the U and V planes of chromaWidth() x
// chromaHeight(), all zero. For 320x240 with 160x120 chroma planes it is 76800 + 2 * 19200 =
// 115200 bytes.
HostPicture::HostPicture(int width, int height) : width(width), height(height) {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(chromaWidth()) * chromaHeight();
    pixels.assign(luma + 2 * chroma, 0);
}

uint8_t* HostPicture::plane(int index) {
    // Shares the const overload's offset arithmetic.
    return const_cast<uint8_t*>(std::as_const(*this).plane(index));
}

const uint8_t* HostPicture::plane(int index) const {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(chromaWidth()) * chromaHeight();
    // Plane 0 starts the buffer, plane 1 follows the luma, and plane 2 follows one chroma plane
    // later.
    return pixels.data() + (index == 0 ? 0 : luma + (index - 1) * chroma);
}

uint8_t HostPicture::sample(int index, int x, int y) const {
    const int planeWidth = index == 0 ? width : chromaWidth();
    const int planeHeight = index == 0 ? height : chromaHeight();
    // Callers use top-down coordinates. A bottom-up picture stores its rows reversed, so y = 0
    // reads the last stored line.
    const int line = bottomUp ? planeHeight - 1 - y : y;
    return plane(index)[static_cast<size_t>(line) * planeWidth + x];
}

HostPicture testPattern(int width, int height, int index) {
    // 75% colour bars (BT.601): white, yellow, cyan, green, magenta, red, blue, black.
    static constexpr std::array<std::array<uint8_t, 3>, 8> bars = {{{180, 128, 128},
                                                                    {162, 44, 142},
                                                                    {131, 156, 44},
                                                                    {112, 72, 58},
                                                                    {84, 184, 198},
                                                                    {65, 100, 212},
                                                                    {35, 212, 114},
                                                                    {16, 128, 128}}};
    HostPicture picture(width, height);
    // The box side is a quarter of the smaller side and at least 2; for 320x240 it is 60.
    const int box = std::max(2, std::min(width, height) / 4);
    // The box moves 3 pixels right and 2 down per frame and wraps. With width 320 and box 60,
    // frame 100 gives 300 % 261 = 39. The max(1, …) keeps the modulus non-zero when the box is as
    // wide as the picture.
    const int boxX = (index * 3) % std::max(1, width - box + 1);
    const int boxY = (index * 2) % std::max(1, height - box + 1);
    // The bottom quarter becomes a luma ramp instead of bars.
    const int rampTop = height * 3 / 4;
    // Splits the width into 8 equal bars and clamps the last index to 7.
    auto barOf = [&](int x) { return std::min(7, x * 8 / std::max(1, width)); };
    auto inBox = [&](int x, int y) { return x >= boxX && x < boxX + box && y >= boxY && y < boxY + box; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t luma = bars[barOf(x)][0];
            if (y >= rampTop)
                luma = static_cast<uint8_t>(16 + ((x + index * 4) % std::max(1, width)) * 219 / width);
            // The box is peak white and covers both the bars and the ramp.
            if (inBox(x, y)) luma = 235;
            picture.plane(0)[static_cast<size_t>(y) * width + x] = luma;
        }
    }
    for (int y = 0; y < picture.chromaHeight(); ++y) {
        for (int x = 0; x < picture.chromaWidth(); ++x) {
            // Each chroma sample covers luma (2x, 2y). The ramp and the box get neutral chroma
            // 128, so they stay grey.
            const bool neutral = y * 2 >= rampTop || inBox(x * 2, y * 2);
            const size_t at = static_cast<size_t>(y) * picture.chromaWidth() + x;
            picture.plane(1)[at] = neutral ? 128 : bars[barOf(x * 2)][1];
            picture.plane(2)[at] = neutral ? 128 : bars[barOf(x * 2)][2];
        }
    }
    return picture;
}

}  // namespace export_host
