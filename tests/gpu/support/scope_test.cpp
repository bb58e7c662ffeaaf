/*
 * Builds what the scope tests run on: the fiber orders a comparison sweeps, and a seeded picture.
 * The picture has random components in [-0.01, 1.01), flat patches of one colour, and one NaN,
 * +inf and -inf pixel.
 */
#include "scope_test.h"

#include <limits>
#include <random>

std::vector<cuda_cpu::testing::fiber_order> fiber_orders(bool every_order) {
    using cuda_cpu::testing::fiber_order;
    if (every_order) return {fiber_order::forward, fiber_order::reverse, fiber_order::shuffled};
    return {fiber_order::rotating};
}

half_image test_image(unsigned int width, unsigned int height, unsigned int seed) {
    half_image image(width, height);
    // A given seed always yields the same picture.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> component(-0.01f, 1.01f);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            // Tiles of 37 by 23 pixels are flat when their tile column plus tile row is a multiple
            // of 4, so x 0 to 36 with y 0 to 22 is flat. Flat pixels draw no random numbers.
            if ((x / 37 + y / 23) % 4 == 0) {
                image.set(x, y, 0.25f, 0.5f, 0.75f);
            } else {
                image.set(x, y, component(random), component(random), component(random));
            }
        }
    }
    // Needed before the special pixels, since width - 1 or height - 1 would wrap to a huge index
    // on an empty image.
    if (width == 0 || height == 0) return image;
    const float infinity = std::numeric_limits<float>::infinity();
    image.set(width / 2, height / 3, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f);
    image.set(width - 1, height - 1, 0.5f, infinity, 0.5f);
    image.set(0, height - 1, 0.5f, 0.5f, -infinity);
    return image;
}
