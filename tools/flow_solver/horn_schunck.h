// A dense optical-flow solver on the host's side of VeltCUDA: Horn-Schunck, coarse to fine with
// warping, chained from the library's steps (pyramid, warp, derivatives, Jacobi iterations, add,
// upscale). The library supplies the steps only; levels, iterations, alpha and buffers are
// chosen here, as the host would.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A frame's intensities or one component of a flow: width x height floats, rows packed.
struct float_plane {
    int width = 0, height = 0;
    std::vector<float> values;

    float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// The defaults recover a sub-pixel shift of a smooth texture to a few hundredths of a pixel away
// from the borders. The smoothness acts on each warp's increment, not on the whole flow, so
// every further warp also adds what the frame's border contributes (where the flow points out of
// the frame the warp reads mirrored pixels); and a pyramid that goes deeper than its frames'
// detail allows starts the finer levels from a worse guess.
struct flow_settings {
    int levels = 0;        // most pyramid levels (0: no limit); the coarsest side stays at least 32 pixels
    int warps = 2;         // warps (fresh linearisations) per level
    int iterations = 200;  // Jacobi iterations per warp
    float alpha = 0.05f;   // smoothness weight, for intensities from 0 to 1
};

// Flow in pixels: pixel (x, y) of the first frame is found at (x + u, y + v) in the second.
struct flow_field {
    float_plane u, v;
};

// The flow from `first` to `second` (frames of one size, intensities from 0 to 1). False with
// `error` set for frames of different or no size, settings out of range, or a failure of the
// device (CUDA's error text).
bool horn_schunck_flow(const float_plane& first, const float_plane& second, const flow_settings& settings,
                       flow_field& flow, std::string& error);

// The pyramid's sizes for frames of width x height under `settings`, finest first.
std::vector<std::pair<int, int>> pyramid_sizes(int width, int height, const flow_settings& settings);
