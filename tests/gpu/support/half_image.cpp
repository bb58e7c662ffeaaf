/*
 * Converts between float and IEEE half bits through the compiler's _Float16, and fills
 * half_image's packed RGBA rows. set writes one pixel with alpha 1 and component reads one back.
 * uniform_image and ramp_image build whole pictures through set.
 */
#include "half_image.h"

#include <cstring>

uint16_t to_half(float value) {
    // The cast rounds to the nearest half, and memcpy moves its bits into the integer without
    // aliasing the types.
    const _Float16 half = static_cast<_Float16>(value);
    uint16_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

float from_half(uint16_t bits) {
    _Float16 half;
    std::memcpy(&half, &bits, sizeof half);
    return static_cast<float>(half);
}

void half_image::set(unsigned int x, unsigned int y, float r, float g, float b) {
    // size_t{y} widens before the multiply so large images do not overflow unsigned int. With
    // width 10, pixel (3, 2) starts at (20 + 3) x 4 = 92.
    uint16_t* pixel = &rgba[(size_t{y} * width + x) * 4];
    pixel[0] = to_half(r);
    pixel[1] = to_half(g);
    pixel[2] = to_half(b);
    pixel[3] = to_half(1.0f);
}

float half_image::component(size_t index, unsigned int c) const {
    return from_half(rgba[index * 4 + c]);
}

half_image uniform_image(unsigned int width, unsigned int height, float r, float g, float b) {
    half_image image(width, height);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) image.set(x, y, r, g, b);
    }
    return image;
}

half_image ramp_image(unsigned int width, unsigned int height) {
    half_image image(width, height);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            // R never reaches 1: for width 4 it takes 0, 0.25, 0.5 and 0.75, and B runs the other
            // way.
            const float r = static_cast<float>(x) / static_cast<float>(width);
            image.set(x, y, r, static_cast<float>(y) / static_cast<float>(height), 1.0f - r);
        }
    }
    return image;
}
