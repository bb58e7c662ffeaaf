// CUDA_Histogram: tiles counted in parallel, merged into tile 0, then statistics and geometry.
#include <cmath>

#include "histogram_layout.h"
#include "kernel_launchers.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

constexpr const char* failure_format = "CUDA Histogram Kernel Failed: %s";

// Side of the g x g tiling when `tiles` is a positive square, else 0.
unsigned int tiling_side(unsigned int tiles) {
    // The float square root is rounded. For example, 16 gives 4, and 15 also gives 4, which the
    // check refuses because 4 x 4 is not 15. A count of 0 gives 0.
    const auto side = static_cast<unsigned int>(std::sqrt(static_cast<float>(tiles)) + 0.5f);
    return side > 0 && side * side == tiles ? side : 0;
}

// Input the kernels cannot handle safely; answers the reason or null. Such a call would write
// past the caller's buffer, fault on the device or merge partials left from an earlier call.
const char* input_problem(const unsigned int* pDevHistInt, const float2* pDevHistVBO,
                          const unsigned short* const channel_lists[3], const ushort2* pDevHistLevelsIBO,
                          const void* pImage, unsigned int imgW, unsigned int imgH,
                          const unsigned int* config) {
    if (!config) return "no tuning table";
    if (!pDevHistInt) return "no histogram buffer";
    if (!pImage) return "no image";
    const unsigned int side = tiling_side(config[2]);
    if (side == 0) return "the tile count is not a positive square";
    if (side > imgW || side > imgH) return "more tiles per side than image pixels";
    if (config[3] == 0) return "no threads per block";
    // The index lists are checked only under the same condition that launches the geometry kernel.
    if (pDevHistVBO && pDevHistLevelsIBO) {
        for (int c = 0; c < 3; ++c) {
            if (!channel_lists[c]) return "a per-channel index list is missing";
        }
    }
    return nullptr;
}

}  // namespace

bool CUDA_Histogram(unsigned int* pDevHistInt, float2* pDevHistVBO, unsigned short* pDevHistRedIBO,
                    unsigned short* pDevHistGreenIBO, unsigned short* pDevHistBlueIBO,
                    ushort2* pDevHistLevelsIBO, void* pImage, unsigned int imgW, unsigned int imgH,
                    unsigned int* config, unsigned int rgbChannelIgnoreMask, bool) {
    using namespace histogram_layout;
    // Gathered into an array so that input_problem can check the three lists in one loop.
    const unsigned short* const channel_lists[3] = {pDevHistRedIBO, pDevHistGreenIBO, pDevHistBlueIBO};
    if (const char* problem = input_problem(pDevHistInt, pDevHistVBO, channel_lists, pDevHistLevelsIBO,
                                            pImage, imgW, imgH, config)) {
        msgerror(failure_format, problem);
        return false;
    }
    const unsigned int tiles = config[2];
    const unsigned int side = tiling_side(tiles);

    // The host zeroes only tile 0's partial words and the two flag words after the last partial.
    cudaMemset(pDevHistInt, 0, partial_words * sizeof(unsigned int));
    cudaMemset(pDevHistInt + below_flag_offset(tiles), 0, flag_words * sizeof(unsigned int));

    // The grid's y size is side x side, which equals tiles; the tiling side is passed as both
    // tileW and tileH.
    launch_GPU_Histogram(dim3(1, side * side), dim3(config[3], 1), static_cast<unsigned short*>(pImage), imgW,
                         imgH, side, side, pDevHistInt, tiles);
    // With one tile, tile 0 already holds the whole count, so the merge is skipped.
    if (tiles > 1) launch_GPU_HistMerge(dim3(4, 1), dim3(256, 1), pDevHistInt, rgbChannelIgnoreMask, tiles);
    // One thread computes the statistics. It runs after the merge because default-stream launches
    // run in order.
    launch_GPU_HistStats(dim3(1, 1), dim3(1, 1), pDevHistInt, rgbChannelIgnoreMask, tiles);
    if (pDevHistVBO && pDevHistLevelsIBO) {
        launch_GPU_HistVBOIBOs(dim3(32, 1), dim3(32, 1), pDevHistInt, pDevHistVBO, pDevHistRedIBO,
                               pDevHistGreenIBO, pDevHistBlueIBO, pDevHistLevelsIBO, rgbChannelIgnoreMask);
    }

    // One check covers every launch above, because an error stays pending until it is read.
    if (const cudaError_t error = cudaGetLastError(); error != cudaSuccess) {
        msgerror(failure_format, cudaGetErrorString(error));
        return false;
    }
    return true;
}
