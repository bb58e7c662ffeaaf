// Synthetic frames with known motion for the optical-flow tests: a smooth texture of waves in
// several directions (periods of 16 to 48 pixels), seen shifted or rotated.
#pragma once

#include <cmath>
#include <utility>

#include "horn_schunck.h"

// The texture's intensity at any position, between 0.1 and 0.9.
inline float texture(double x, double y) {
    struct wave {
        double period, direction, phase, amplitude;
    };
    static constexpr wave waves[] = {{15.7, 0.3, 0.0, 0.07}, {19.3, 1.4, 1.0, 0.08}, {23.9, 2.2, 2.0, 0.08},
                                     {29.1, 2.9, 0.5, 0.06}, {37.3, 0.9, 1.7, 0.06}, {47.9, 1.9, 2.6, 0.05}};
    double value = 0.5;
    for (const wave& w : waves) {
        value += w.amplitude *
                 std::sin(2.0 * M_PI * (x * std::cos(w.direction) + y * std::sin(w.direction)) / w.period +
                          w.phase);
    }
    return static_cast<float>(value);
}

// A frame whose pixel (x, y) shows the texture at seen_at(x, y).
template <typename Where>
float_plane texture_frame(int width, int height, Where seen_at) {
    float_plane frame{width, height, std::vector<float>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto [tx, ty] = seen_at(static_cast<double>(x), static_cast<double>(y));
            frame.values[static_cast<size_t>(y) * width + x] = texture(tx, ty);
        }
    }
    return frame;
}

inline float_plane still_frame(int width, int height) {
    return texture_frame(width, height, [](double x, double y) { return std::pair{x, y}; });
}

// The texture moved by (dx, dy) pixels.
inline float_plane shifted_frame(int width, int height, double dx, double dy) {
    return texture_frame(width, height, [=](double x, double y) { return std::pair{x - dx, y - dy}; });
}

// The texture turned by `angle` (radians, clockwise on the screen) about the frame's centre.
struct rotation {
    double angle, cx, cy;

    // Where the point (x, y) of the first frame is carried: its flow is that minus (x, y).
    std::pair<double, double> carry(double x, double y) const {
        const double c = std::cos(angle), s = std::sin(angle);
        return {cx + c * (x - cx) - s * (y - cy), cy + s * (x - cx) + c * (y - cy)};
    }
    std::pair<double, double> carried_from(double x, double y) const {
        const double c = std::cos(angle), s = std::sin(angle);
        return {cx + c * (x - cx) + s * (y - cy), cy - s * (x - cx) + c * (y - cy)};
    }
};

inline float_plane rotated_frame(int width, int height, const rotation& turn) {
    return texture_frame(width, height, [&](double x, double y) { return turn.carried_from(x, y); });
}
