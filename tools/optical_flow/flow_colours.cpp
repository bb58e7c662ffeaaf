/*
 * Colours optical flow for viewing. flow_colour maps one vector to a hue from its direction and a
 * strength from its length. fastest_speed finds a length that draw_flow can use as full_speed, and
 * draw_flow paints the whole field beside a colour key. Flow is divided by full_speed, so a vector
 * that long reaches the wheel's rim, where hues are at full strength.
 */
#include "flow_colours.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The wheel's colours, red - yellow - green - cyan - blue - magenta - red, with more steps where
// the eye tells hues apart less well (the colour wheel of the Middlebury flow benchmark).
std::vector<std::array<float, 3>> wheel_colours() {
    struct segment {
        int steps;
        std::array<float, 3> from, to;
    };
    const segment segments[] = {{15, {255, 0, 0}, {255, 255, 0}}, {6, {255, 255, 0}, {0, 255, 0}},
                                {4, {0, 255, 0}, {0, 255, 255}},  {11, {0, 255, 255}, {0, 0, 255}},
                                {13, {0, 0, 255}, {255, 0, 255}}, {6, {255, 0, 255}, {255, 0, 0}}};
    std::vector<std::array<float, 3>> colours;
    for (const segment& s : segments) {
        for (int i = 0; i < s.steps; ++i) {
            std::array<float, 3> colour;
            // Step i runs from the segment's start up to, but not including, its end, which the
            // next segment starts with; 15+6+4+11+13+6 gives 55 colours.
            for (int c = 0; c < 3; ++c) colour[c] = s.from[c] + (s.to[c] - s.from[c]) * i / s.steps;
            colours.push_back(colour);
        }
    }
    return colours;
}

constexpr uint8_t key_background = 40;
constexpr int largest_key = 256;

}  // namespace

void flow_colour(float u, float v, uint8_t rgb[3]) {
    static const std::vector<std::array<float, 3>> wheel = wheel_colours();
    if (std::isnan(u) || std::isnan(v)) {
        std::fill_n(rgb, 3, uint8_t{0});
        return;
    }
    const float speed = std::hypot(u, v);
    const float turn = (std::atan2(-v, -u) / static_cast<float>(M_PI) + 1.0f) / 2.0f;  // 0 .. 1, right = 0
    // position runs from 0 to 54 over the 55 colours. k1 wraps from the last colour back to the
    // first, and f blends the two.
    const float position = turn * static_cast<float>(wheel.size() - 1);
    const auto k0 = static_cast<size_t>(std::clamp(std::floor(position), 0.0f, float(wheel.size() - 1)));
    const size_t k1 = (k0 + 1) % wheel.size();
    const float f = position - static_cast<float>(k0);
    for (int c = 0; c < 3; ++c) {
        float colour = ((1.0f - f) * wheel[k0][c] + f * wheel[k1][c]) / 255.0f;
        // Up to speed 1 the hue fades toward white: white at rest, full hue at 1. Example: speed
        // 0.5 turns a component of 0 into 0.5, which becomes 128. Beyond the rim the hue is
        // darkened to three quarters.
        colour = speed <= 1.0f ? 1.0f - speed * (1.0f - colour) : colour * 0.75f;
        rgb[c] = static_cast<uint8_t>(std::lround(std::clamp(colour, 0.0f, 1.0f) * 255.0f));
    }
}

float fastest_speed(const flow_field& flow) {
    float fastest = 0.0f;
    for (size_t i = 0; i < flow.u.values.size(); ++i) {
        const float speed = std::hypot(flow.u.values[i], flow.v.values[i]);
        // NaN vectors are skipped so that they cannot hide the largest speed.
        if (!std::isnan(speed)) fastest = std::max(fastest, speed);
    }
    return fastest;
}

std::vector<uint8_t> draw_flow(const flow_field& flow, float full_speed, int& picture_width) {
    const int width = flow.u.width, height = flow.u.height;
    // The key is a square as tall as the picture, at most 256 pixels, placed to the right of the
    // flow; key pixels outside the disc keep the grey background.
    const int key = std::min(height, largest_key);
    picture_width = width + key;
    std::vector<uint8_t> rgb(static_cast<size_t>(picture_width) * height * 3, key_background);
    // A full_speed of 0 or less gives scale 0, so every vector draws as white, except NaN ones,
    // which stay black.
    const float scale = full_speed > 0.0f ? 1.0f / full_speed : 0.0f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            flow_colour(flow.u.at(x, y) * scale, flow.v.at(x, y) * scale,
                        &rgb[(static_cast<size_t>(y) * picture_width + x) * 3]);
        }
    }
    // The key: the wheel up to its rim, centred beside the flow.
    const float centre = (key - 1) / 2.0f, radius = key / 2.0f;
    // Zero when the picture is no taller than 256 pixels; otherwise the key is centred vertically.
    const int top = (height - key) / 2;
    for (int y = 0; y < key; ++y) {
        for (int x = 0; x < key; ++x) {
            const float u = (x - centre) / radius, v = (y - centre) / radius;
            if (std::hypot(u, v) > 1.0f) continue;
            flow_colour(u, v, &rgb[(static_cast<size_t>(top + y) * picture_width + width + x) * 3]);
        }
    }
    return rgb;
}
