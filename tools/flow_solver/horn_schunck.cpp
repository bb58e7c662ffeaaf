/*
 * Computes Horn-Schunck flow on device planes. The frames and settings are checked first. Then a
 * pyramid of levels is allocated, each owning its two frames and its u and v planes. The finest
 * level is uploaded with its rows padded to a stride, and each coarser level is downscaled from
 * the level just finer than it. Levels are then visited from coarsest to finest: each takes the
 * upscaled flow of the level below and refines it with warps that share one work_planes. The
 * device error state is cleared on entry and read once at the end, and every device plane is freed
 * by its owner on each return.
 */
#include "horn_schunck.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "device_array.h"
#include "velt_cuda.h"

namespace {

// pyramid_sizes adds no level whose shorter side would fall below this.
constexpr int coarsest_side = 32;

// Rows of every device plane start 128 bytes apart, as a host would lay them out.
int stride_for(int width) {
    // The width is rounded up to a multiple of 32 floats: 100 pixels give 128, and 32 give 32. The
    // padding floats sit after each row's pixels.
    return (width + 31) / 32 * 32;
}

// One level of the pyramid: both frames and the flow at that size.
struct level {
    // The planes are sized from stride and height, which works only because those fields are
    // declared, and so initialised, before the planes. Every plane starts zeroed, so the coarsest
    // level refines from no flow.
    level(int width, int height)
        : width(width),
          height(height),
          stride(stride_for(width)),
          first(plane_floats()),
          second(plane_floats()),
          u(plane_floats()),
          v(plane_floats()) {}
    size_t plane_floats() const { return static_cast<size_t>(stride) * height; }
    // A plane whose allocation failed has a null pointer, and the caller checks this before any
    // step touches the level.
    bool allocated() { return first.pointer() && second.pointer() && u.pointer() && v.pointer(); }

    int width, height, stride;
    device_floats first, second, u, v;
};

// The planes one level's warps work in, sized for the finest level and reused at the coarser ones.
struct work_planes {
    // One size serves all levels: coarser levels have a smaller stride times height, so they use
    // only the front of each plane.
    explicit work_planes(size_t floats)
        : warped(floats),
          Ix(floats),
          Iy(floats),
          Iz(floats),
          du{device_floats(floats), device_floats(floats)},
          dv{device_floats(floats), device_floats(floats)} {}
    bool allocated() {
        return warped.pointer() && Ix.pointer() && Iy.pointer() && Iz.pointer() && du[0].pointer() &&
               du[1].pointer() && dv[0].pointer() && dv[1].pointer();
    }

    device_floats warped, Ix, Iy, Iz;
    // Two planes per component, so that each Jacobi iteration reads one and writes the other.
    device_floats du[2], dv[2];
};

// Copies a packed plane into a stride-wide host buffer with the padding zeroed, then sends it all
// at once; a 100-pixel row fills floats 0 to 99 of a 128-float row. The device plane must hold
// stride times height floats.
void upload(const float_plane& plane, int stride, device_floats& to) {
    std::vector<float> rows(static_cast<size_t>(stride) * plane.height, 0.0f);
    for (int y = 0; y < plane.height; ++y) {
        std::copy_n(plane.values.begin() + static_cast<std::ptrdiff_t>(y) * plane.width, plane.width,
                    rows.begin() + static_cast<std::ptrdiff_t>(y) * stride);
    }
    cudaMemcpy(to.pointer(), rows.data(), rows.size() * sizeof(float), cudaMemcpyHostToDevice);
}

// The reverse of upload: it fetches stride times height floats and drops each row's padding.
float_plane download(device_floats& from, int width, int height, int stride) {
    std::vector<float> rows(static_cast<size_t>(stride) * height);
    cudaMemcpy(rows.data(), from.pointer(), rows.size() * sizeof(float), cudaMemcpyDeviceToHost);
    float_plane plane{width, height, std::vector<float>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y) * stride, width,
                    plane.values.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    return plane;
}

// Returns null when the frames and settings can be used, else the text for error. The alpha test
// is negated so that NaN is refused too.
const char* settings_problem(const float_plane& first, const float_plane& second,
                             const flow_settings& settings) {
    if (first.width <= 0 || first.height <= 0) return "the frames are empty";
    if (first.width != second.width || first.height != second.height) return "the frames differ in size";
    if (first.values.size() != static_cast<size_t>(first.width) * first.height ||
        second.values.size() != first.values.size())
        return "a frame holds the wrong number of values";
    if (settings.levels < 0) return "the level count is negative";
    if (settings.warps < 1) return "at least one warp per level is needed";
    if (settings.iterations < 1) return "at least one iteration per warp is needed";
    if (!(settings.alpha > 0.0f)) return "alpha must be positive";
    return nullptr;
}

// Refines the level's flow: each warp linearises the second frame around the current flow and
// solves for an increment, starting from none.
void refine(level& at, work_planes& work, const flow_settings& settings) {
    // count covers the padding floats too, so the memsets and adds reach every float of the
    // planes.
    const int w = at.width, h = at.height, s = at.stride;
    const int count = s * h;
    for (int warp = 0; warp < settings.warps; ++warp) {
        // Each warp starts from the flow as the previous warp left it, so later warps linearise
        // around a better guess.
        CUDA_Flow_WarpImage(at.second.pointer(), w, h, s, at.u.pointer(), at.v.pointer(),
                            work.warped.pointer());
        CUDA_Flow_ComputeDerivatives(at.first.pointer(), work.warped.pointer(), w, h, s, work.Ix.pointer(),
                                     work.Iy.pointer(), work.Iz.pointer());
        float* du0 = work.du[0].pointer();
        float* dv0 = work.dv[0].pointer();
        float* du1 = work.du[1].pointer();
        float* dv1 = work.dv[1].pointer();
        // The increment restarts at zero for every warp; without this a warp would continue from
        // the previous warp's increment.
        cudaMemset(du0, 0, count * sizeof(float));
        cudaMemset(dv0, 0, count * sizeof(float));
        for (int iteration = 0; iteration < settings.iterations; ++iteration) {
            CUDA_Flow_SolveForUpdate(du0, dv0, work.Ix.pointer(), work.Iy.pointer(), work.Iz.pointer(), w, h,
                                     s, settings.alpha, du1, dv1);
            // After the swaps, du0 and dv0 always hold the latest iterate, so the adds below take
            // the result for any iteration count, odd or even.
            std::swap(du0, du1);
            std::swap(dv0, dv1);
        }
        CUDA_Flow_Add(at.u.pointer(), du0, count);
        CUDA_Flow_Add(at.v.pointer(), dv0, count);
    }
}

}  // namespace

// Halves each side, rounding up, until the next size would have a side under coarsest_side, would
// not shrink, or would pass the level limit. Example: 200x150 with no limit gives 200x150, 100x75
// and 50x38, since the next size, 25x19, is too small. With levels set to 1, only 200x150 is
// returned.
std::vector<std::pair<int, int>> pyramid_sizes(int width, int height, const flow_settings& settings) {
    std::vector<std::pair<int, int>> sizes{{width, height}};
    while (settings.levels == 0 || static_cast<int>(sizes.size()) < settings.levels) {
        const auto [w, h] = sizes.back();
        const int coarser_w = (w + 1) / 2, coarser_h = (h + 1) / 2;
        if (std::min(coarser_w, coarser_h) < coarsest_side || (coarser_w == w && coarser_h == h)) break;
        sizes.emplace_back(coarser_w, coarser_h);
    }
    return sizes;
}

bool horn_schunck_flow(const float_plane& first, const float_plane& second, const flow_settings& settings,
                       flow_field& flow, std::string& error) {
    if (const char* problem = settings_problem(first, second, settings)) {
        error = problem;
        return false;
    }
    cudaGetLastError();  // an earlier caller's failure is not ours

    std::vector<std::unique_ptr<level>> levels;
    for (const auto& [w, h] : pyramid_sizes(first.width, first.height, settings)) {
        levels.push_back(std::make_unique<level>(w, h));
        if (!levels.back()->allocated()) {
            error = "out of device memory";
            return false;
        }
    }
    // Allocated after every level, and sized for the finest level, which is levels.front().
    work_planes work(levels.front()->plane_floats());
    if (!work.allocated()) {
        error = "out of device memory";
        return false;
    }

    upload(first, levels.front()->stride, levels.front()->first);
    upload(second, levels.front()->stride, levels.front()->second);
    // Each coarser frame is made from the level just finer than it, so this loop must run from
    // finest to coarsest.
    for (size_t l = 1; l < levels.size(); ++l) {
        level& fine = *levels[l - 1];
        level& coarse = *levels[l];
        for (auto frame : {&level::first, &level::second}) {
            CUDA_Flow_Downscale((fine.*frame).pointer(), fine.width, fine.height, fine.stride, coarse.width,
                                coarse.height, coarse.stride, (coarse.*frame).pointer());
        }
    }

    // Counts down over an unsigned index: the test reads l and then decrements it, so the coarsest
    // level comes first and level 0 last.
    for (size_t l = levels.size(); l-- > 0;) {
        level& at = *levels[l];
        if (l + 1 < levels.size()) {
            // The coarser flow, carried to this level in this level's pixels.
            level& coarse = *levels[l + 1];
            // Flow is measured in pixels, so it is scaled by the ratio of the sizes, u by widths
            // and v by heights. Example: u from a 50-wide level to a 100-wide one is doubled.
            CUDA_Flow_Upscale(coarse.u.pointer(), coarse.width, coarse.height, coarse.stride, at.width,
                              at.height, at.stride, static_cast<float>(at.width) / coarse.width,
                              at.u.pointer());
            CUDA_Flow_Upscale(coarse.v.pointer(), coarse.width, coarse.height, coarse.stride, at.width,
                              at.height, at.stride, static_cast<float>(at.height) / coarse.height,
                              at.v.pointer());
        }
        refine(at, work, settings);
    }

    // No step is checked on its own; this reads any error left since the clear on entry, before a
    // result is downloaded.
    if (const cudaError_t failure = cudaGetLastError(); failure != cudaSuccess) {
        error = cudaGetErrorString(failure);
        return false;
    }
    level& finest = *levels.front();
    flow.u = download(finest.u, finest.width, finest.height, finest.stride);
    flow.v = download(finest.v, finest.width, finest.height, finest.stride);
    return true;
}
