/*
 * Moves RGBA planes of doubles into and out of the byte layout of device pixels, four floats or
 * four halves a pixel, builds the pictures the filter tests use, and judges a filtered plane
 * against an expected one. stored_as runs encode then decode, so a test's input already carries
 * its storage's rounding. within_rounding takes largest_difference once for colour and once for
 * alpha and sets each against the float bound, plus the half bound when the output is half.
 */
#include "filter_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "../support/half_float.h"

size_t pixel_bytes(pixel_storage storage) {
    return storage == pixel_storage::half ? 4 * sizeof(uint16_t) : 4 * sizeof(float);
}

std::vector<unsigned char> encode(const rgba_plane& plane, pixel_storage storage) {
    // Four values make a pixel, so a 2 × 2 plane of 16 values takes 32 bytes as halves and 64 as
    // floats; component i lands at byte i × 2 or i × 4.
    std::vector<unsigned char> bytes(plane.values.size() / 4 * pixel_bytes(storage));
    for (size_t i = 0; i < plane.values.size(); ++i) {
        if (storage == pixel_storage::half) {
            const uint16_t half = to_half(plane.values[i]);
            std::memcpy(&bytes[i * sizeof half], &half, sizeof half);
        } else {
            const float value = static_cast<float>(plane.values[i]);
            std::memcpy(&bytes[i * sizeof value], &value, sizeof value);
        }
    }
    return bytes;
}

// bytes must hold at least width × height × 4 components in the given storage.
rgba_plane decode(const std::vector<unsigned char>& bytes, unsigned int width, unsigned int height,
                  pixel_storage storage) {
    rgba_plane plane(width, height);
    for (size_t i = 0; i < plane.values.size(); ++i) {
        if (storage == pixel_storage::half) {
            uint16_t half;
            std::memcpy(&half, &bytes[i * sizeof half], sizeof half);
            plane.values[i] = from_half(half);
        } else {
            float value;
            std::memcpy(&value, &bytes[i * sizeof value], sizeof value);
            plane.values[i] = value;
        }
    }
    return plane;
}

rgba_plane stored_as(const rgba_plane& plane, pixel_storage storage) {
    return decode(encode(plane, storage), plane.width, plane.height, storage);
}

rgba_plane test_picture(unsigned int width, unsigned int height, unsigned int seed) {
    rgba_plane picture(width, height);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> grain(-0.1, 0.1);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            const bool light = (x / 8 + y / 8) % 2 == 1;
            for (unsigned int c = 0; c < 3; ++c) {
                // Light checks get 0.9, 0.7, 0.5 and dark ones 0.1, 0.2, 0.3; grain of ±0.1 keeps
                // values within [0, 1] (0.9 + 0.1 at most, 0.1 - 0.1 at least) and is drawn only
                // in the top-left quarter.
                double value = light ? 0.9 - 0.2 * c : 0.1 + 0.1 * c;
                if (x < width / 2 && y < height / 2) value += grain(random);
                picture.at(x, y, c) = value;
            }
            // Pixels such as (5, 7) and (34, 30) get full green.
            if (x % 29 == 5 && y % 23 == 7) picture.at(x, y, 1) = 1.0;
            // A single column would divide by zero, so it takes the middle of the ramp.
            const double ramp = width > 1 ? static_cast<double>(x) / (width - 1) : 0.5;
            picture.at(x, y, 3) = (x / 5 + y / 3) % 2 ? ramp : 1.0 - ramp;
        }
    }
    return picture;
}

rgba_plane constant_picture(unsigned int width, unsigned int height, const double rgba[4]) {
    rgba_plane picture(width, height);
    for (size_t i = 0; i < picture.values.size(); ++i) picture.values[i] = rgba[i % 4];
    return picture;
}

difference largest_difference(const rgba_plane& a, const rgba_plane& b, bool alpha) {
    difference result;
    for (unsigned int y = 0; y < a.height; ++y) {
        for (unsigned int x = 0; x < a.width; ++x) {
            // Only components 0 to 2, or only 3, are compared; b is read at a's size, so both
            // planes must match.
            for (unsigned int c = alpha ? 3 : 0; c < (alpha ? 4u : 3u); ++c) {
                const double d = std::fabs(a.at(x, y, c) - b.at(x, y, c));
                // A NaN on either side counts as the largest difference there is.
                if (!(d <= result.largest)) result = {std::isnan(d) ? INFINITY : d, x, y, c};
            }
        }
    }
    return result;
}

double float_rounding_bound(const deriche_set& k, double magnitude, int passes) {
    // 2^-24 is float's unit rounding; with 2 passes at magnitude 1 the bound is 2 × 8 × 2^-24 =
    // 2^-20 ≈ 9.5e-7, times 1 + terms × carried.
    constexpr double float_epsilon = 0x1p-24;
    const double terms = std::fabs(k.a0) + std::fabs(k.a1) + std::fabs(k.a2) + std::fabs(k.a3) +
                         std::fabs(k.b1) + std::fabs(k.b2);
    const double carried = 1.0 / (1.0 + k.b1 + k.b2);
    return passes * 8 * float_epsilon * magnitude * (1.0 + terms * carried);
}

double half_rounding_bound(double magnitude, int passes) {
    // A half's step at the magnitude: 2^(e - 10) for magnitudes in [2^e, 2^(e + 1)).
    const double step = std::ldexp(1.0, std::max(std::ilogb(std::max(magnitude, 0x1p-14)), -14) - 10);
    return passes * 2 * step;
}

::testing::AssertionResult within_rounding(const rgba_plane& result, const rgba_plane& expected,
                                           const rgba_plane& input, const deriche_set& colour,
                                           const deriche_set& alpha, pixel_storage storage, int passes,
                                           double gain) {
    for (const bool is_alpha : {false, true}) {
        // A gain above 1 scales the magnitudes; a gain below 1 leaves them as they are, so the
        // bound never shrinks with it.
        const double magnitude = input.largest_magnitude(is_alpha) * std::fmax(1.0, gain);
        double tolerance = float_rounding_bound(is_alpha ? alpha : colour, magnitude, passes);
        if (storage == pixel_storage::half) tolerance += half_rounding_bound(magnitude, passes);
        const difference d = largest_difference(result, expected, is_alpha);
        // Written as a negation so a NaN tolerance or an infinite difference counts as a failure.
        if (!(d.largest <= tolerance)) {
            return ::testing::AssertionFailure()
                   << "at (" << d.x << ", " << d.y << ") component " << d.c << ": "
                   << result.at(d.x, d.y, d.c) << " for " << expected.at(d.x, d.y, d.c) << ", more than "
                   << tolerance << " apart";
        }
    }
    return ::testing::AssertionSuccess();
}
