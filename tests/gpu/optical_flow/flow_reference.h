// The optical-flow steps written from their formulas on the host, for checking the kernels.
//
// Sampling at (u, v) of a W x H plane: px = u x W - 0.5, fx = px - floor(px); the columns
// floor(px) and floor(px) + 1, each mirrored (i < 0 becomes -i, i >= W becomes 2W - 1 - i) and
// clamped into the plane; the value interpolated by fx; rows alike.
//
// Coordinates are formed in float exactly as the formulas define them for the kernels (pixel
// centres, reciprocal steps, px, floor(px) + 1, fx): they choose which pixels are read, and the
// same coordinate in double can fall on the other side of a pixel edge. Everything sampled or
// computed from pixel values is done in double.
#pragma once

#include <cstddef>
#include <vector>

// width x height floats, `stride` floats a row; values holds stride x height floats.
struct host_plane {
    int width = 0, height = 0, stride = 0;
    std::vector<float> values;

    float at(int x, int y) const { return values[static_cast<size_t>(y) * stride + x]; }
};

// One value per pixel, pixel (x, y) at y x width + x.
using reference_plane = std::vector<double>;

// Index mirrored once (i < 0 becomes -i, i >= n becomes 2n - 1 - i), then clamped into 0 .. n - 1.
double mirrored_index(double index, int n);

// The plane sampled bilinearly with mirroring at normalised coordinates (u, v).
double reference_sample(const host_plane& plane, float u, float v);

struct reference_derivatives {
    reference_plane Ix, Iy, Iz;
};
reference_derivatives reference_compute_derivatives(const host_plane& source, const host_plane& target);

reference_plane reference_downscale(const host_plane& fine, int width, int height);
reference_plane reference_upscale(const host_plane& coarse, int width, int height, float scale);
// `image` sampled where the flow (u, v) points from each pixel; all three of one size.
reference_plane reference_warp(const host_plane& image, const host_plane& u, const host_plane& v);

struct reference_increment {
    reference_plane du, dv;
};
// One Jacobi step; every plane of one size.
reference_increment reference_jacobi_step(const host_plane& du0, const host_plane& dv0, const host_plane& Ix,
                                          const host_plane& Iy, const host_plane& Iz, float alpha);
