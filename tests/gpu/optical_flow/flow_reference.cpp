/*
 * Host versions of the flow steps, used as expected values for the device results.
 * reference_sample is the one sampler that all the steps use: each step turns an output pixel into
 * normalised coordinates at its centre (shifted by the flow in the warp) and samples through it.
 * mirrored_index folds columns and rows that fall outside the plane. Inputs are read through
 * host_plane::at, so their stride is honoured, while every result is packed with width values per
 * row.
 */
#include "flow_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Index into a packed reference_plane. The cast to size_t comes before the multiply, so y x width
// is never formed in int.
size_t pixel(int x, int y, int width) {
    return static_cast<size_t>(y) * width + x;
}

// Five-point derivative (f(-2h) - 8 f(-h) + 8 f(h) - f(2h)) / 12 along (step_x, step_y).
double five_point(const host_plane& image, float x, float y, float step_x, float step_y) {
    // A step is one pixel in normalised units (1 / width or 1 / height), so at(±1) and at(±2) read
    // neighbouring pixel centres and the result is a change per pixel.
    const auto at = [&](float k) { return reference_sample(image, x + k * step_x, y + k * step_y); };
    return (at(-2.0f) - 8.0 * at(-1.0f) + 8.0 * at(1.0f) - at(2.0f)) / 12.0;
}

}  // namespace

// Examples for n = 4: -1 gives 1, 4 gives 3, 5 gives 2, -6 gives 6 and clamps to 3, and 103 gives
// -96 and clamps to 0. An infinite index clamps to an edge in the same way.
double mirrored_index(double index, int n) {
    if (index < 0) {
        index = -index;
    } else if (index >= n) {
        // Reflects about n - 0.5, so n maps to n - 1 and n + 1 maps to n - 2.
        index = 2.0 * n - 1.0 - index;
    }
    return std::clamp(index, 0.0, n - 1.0);
}

double reference_sample(const host_plane& plane, float u, float v) {
    // The -0.5 puts pixel centres on whole numbers. For W = 4, u = 0.375 is the centre of pixel 1,
    // and px = 1.5 - 0.5 = 1.
    const float px = u * static_cast<float>(plane.width) - 0.5f;
    const float py = v * static_cast<float>(plane.height) - 0.5f;
    // This return keeps a NaN from reaching the int casts below. An infinite coordinate gets past
    // it, but it gives fx or fy = inf - inf, so that sample is NaN as well.
    if (std::isnan(px) || std::isnan(py)) return std::numeric_limits<double>::quiet_NaN();
    // This is floor, not truncation. px = -0.25 must give left = -1 (mirrored to 1) and fx = 0.75;
    // truncation would give column 0 with a negative weight.
    const float left = std::floor(px), top = std::floor(py);
    const double fx = px - left;
    const double fy = py - top;
    const auto x0 = static_cast<int>(mirrored_index(left, plane.width));
    const auto x1 = static_cast<int>(mirrored_index(left + 1.0f, plane.width));
    const auto y0 = static_cast<int>(mirrored_index(top, plane.height));
    const auto y1 = static_cast<int>(mirrored_index(top + 1.0f, plane.height));
    // a blends row y0 by fx, and b blends row y1. The return then blends a and b by fy.
    const double a = plane.at(x0, y0) + (static_cast<double>(plane.at(x1, y0)) - plane.at(x0, y0)) * fx;
    const double b = plane.at(x0, y1) + (static_cast<double>(plane.at(x1, y1)) - plane.at(x0, y1)) * fx;
    return a + (b - a) * fy;
}

// Only source's size sets the loops and steps, so target must match it. Ix and Iy are the mean of
// the two frames' stencils, and Iz is target minus source at the pixel centre.
reference_derivatives reference_compute_derivatives(const host_plane& source, const host_plane& target) {
    const int width = source.width, height = source.height;
    const float dx = 1.0f / static_cast<float>(width);
    const float dy = 1.0f / static_cast<float>(height);
    reference_derivatives d;
    d.Ix.resize(static_cast<size_t>(width) * height);
    d.Iy.resize(d.Ix.size());
    d.Iz.resize(d.Ix.size());
    for (int iy = 0; iy < height; ++iy) {
        for (int ix = 0; ix < width; ++ix) {
            const float x = (static_cast<float>(ix) + 0.5f) * dx;
            const float y = (static_cast<float>(iy) + 0.5f) * dy;
            const size_t p = pixel(ix, iy, width);
            // For a ramp 0.1 x the stencil gives (-0.2 + 0.8 + 0.8 - 0.2) / 12 = 0.1. A linear
            // image therefore yields its slope per pixel wherever no mirrored sample is read.
            d.Ix[p] = (five_point(source, x, y, dx, 0.0f) + five_point(target, x, y, dx, 0.0f)) * 0.5;
            d.Iy[p] = (five_point(source, x, y, 0.0f, dy) + five_point(target, x, y, 0.0f, dy)) * 0.5;
            d.Iz[p] = reference_sample(target, x, y) - reference_sample(source, x, y);
        }
    }
    return d;
}

// width and height are the output's size, and fine keeps its own size. When the output halves
// fine, a quarter of an output pixel is half a fine pixel. The four samples then land at columns
// 2ix and 2ix + 1 and at rows 2iy and 2iy + 1, each half way along the other axis, so each pixel
// of the 2 x 2 block gets weight 0.25.
reference_plane reference_downscale(const host_plane& fine, int width, int height) {
    const float dx = 1.0f / static_cast<float>(width);
    const float dy = 1.0f / static_cast<float>(height);
    reference_plane out(static_cast<size_t>(width) * height);
    for (int iy = 0; iy < height; ++iy) {
        for (int ix = 0; ix < width; ++ix) {
            const float x = (static_cast<float>(ix) + 0.5f) / static_cast<float>(width);
            const float y = (static_cast<float>(iy) + 0.5f) / static_cast<float>(height);
            out[pixel(ix, iy, width)] =
                0.25 * (reference_sample(fine, x - dx / 4.0f, y) + reference_sample(fine, x + dx / 4.0f, y) +
                        reference_sample(fine, x, y - dy / 4.0f) + reference_sample(fine, x, y + dy / 4.0f));
        }
    }
    return out;
}

reference_plane reference_upscale(const host_plane& coarse, int width, int height, float scale) {
    reference_plane out(static_cast<size_t>(width) * height);
    for (int iy = 0; iy < height; ++iy) {
        for (int ix = 0; ix < width; ++ix) {
            const float x = (static_cast<float>(ix) + 0.5f) / static_cast<float>(width);
            const float y = (static_cast<float>(iy) + 0.5f) / static_cast<float>(height);
            out[pixel(ix, iy, width)] = reference_sample(coarse, x, y) * scale;
        }
    }
    return out;
}

reference_plane reference_warp(const host_plane& image, const host_plane& u, const host_plane& v) {
    const int width = image.width, height = image.height;
    reference_plane out(static_cast<size_t>(width) * height);
    for (int iy = 0; iy < height; ++iy) {
        for (int ix = 0; ix < width; ++ix) {
            // The flow is in pixels and is added before normalising, so u = 1 reads the centre of
            // the pixel to the right. u and v are read with their own stride.
            const float x = (static_cast<float>(ix) + u.at(ix, iy) + 0.5f) / static_cast<float>(width);
            const float y = (static_cast<float>(iy) + v.at(ix, iy) + 0.5f) / static_cast<float>(height);
            out[pixel(ix, iy, width)] = reference_sample(image, x, y);
        }
    }
    return out;
}

// The new increment is du_mean - gx frac and dv_mean - gy frac. Only du0 and dv0 are read, into a
// separate result, so no pixel sees another pixel's new value. With zero gradients, frac is 0 only
// while alpha is nonzero.
reference_increment reference_jacobi_step(const host_plane& du0, const host_plane& dv0, const host_plane& Ix,
                                          const host_plane& Iy, const host_plane& Iz, float alpha) {
    const int w = du0.width, h = du0.height;
    // A border pixel stands in for its missing neighbour.
    const auto neighbour_mean = [&](const host_plane& plane, int x, int y) {
        // Indices are clamped, so pixel (0, 0) of a 3 x 2 plane counts itself twice, as its left
        // and its upper neighbour.
        const double left = plane.at(std::max(x - 1, 0), y);
        const double right = plane.at(std::min(x + 1, w - 1), y);
        const double below = plane.at(x, std::min(y + 1, h - 1));
        const double above = plane.at(x, std::max(y - 1, 0));
        return 0.25 * (left + right + below + above);
    };
    reference_increment next;
    next.du.resize(static_cast<size_t>(w) * h);
    next.dv.resize(next.du.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double du_mean = neighbour_mean(du0, x, y);
            const double dv_mean = neighbour_mean(dv0, x, y);
            const double gx = Ix.at(x, y), gy = Iy.at(x, y);
            const double frac = (gx * du_mean + gy * dv_mean + Iz.at(x, y)) / (gx * gx + gy * gy + alpha);
            next.du[pixel(x, y, w)] = du_mean - gx * frac;
            next.dv[pixel(x, y, w)] = dv_mean - gy * frac;
        }
    }
    return next;
}
