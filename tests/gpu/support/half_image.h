// A picture in the GPU routines' layout: rows packed, four IEEE 754 halves R, G, B, A a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct half_image {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<uint16_t> rgba;  // four halves a pixel

    half_image(unsigned int w, unsigned int h) : width(w), height(h), rgba(size_t{w} * h * 4) {}
    // Alpha becomes 1.
    void set(unsigned int x, unsigned int y, float r, float g, float b);
    // Component c (0 R, 1 G, 2 B) of pixel `index` (row-major).
    float component(size_t index, unsigned int c) const;
};

// Every pixel (r, g, b).
half_image uniform_image(unsigned int width, unsigned int height, float r, float g, float b);

// Finite colours that change across and down: R = x / width, G = y / height, B = 1 - R.
half_image ramp_image(unsigned int width, unsigned int height);

uint16_t to_half(float value);
float from_half(uint16_t bits);
