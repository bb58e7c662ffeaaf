// LUK_VectorScope: the chroma plane (U, V) of the image counted in 18 bands per partial, merged
// into partial 0 and converted into the 256 x 256 picture.
#include <algorithm>

#include "kernel_launchers.h"
#include "picture_scope_layout.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

using namespace picture_scope_layout;

constexpr const char* failure_format = "CUDA Scope Kernel Failed: %s";
// Indices into config for the partial count and for the threads per block.
constexpr unsigned int partials_entry = 8, threads_entry = 9;

const char* input_problem(const unsigned char* pDevScope, const unsigned int* pDevScopeInt,
                          const void* pImage, const unsigned int* config) {
    if (!config) return "no tuning table";
    if (!pDevScope) return "no picture";
    if (!pDevScopeInt) return "no accumulator";
    if (!pImage) return "no image";
    return nullptr;
}

}  // namespace

bool LUK_VectorScope(unsigned char* pDevScope, unsigned int* pDevScopeInt, void* pImage, unsigned int imgW,
                     unsigned int imgH, unsigned int* config, float statsIntensity, bool) {
    if (const char* problem = input_problem(pDevScope, pDevScopeInt, pImage, config)) {
        msgerror(failure_format, problem);
        return false;
    }
    // Entries below 1 (as signed values) mean one partial.
    const auto parts = static_cast<unsigned int>(std::max(static_cast<int>(config[partials_entry]), 1));

    // The whole picture is cleared, but of the accumulator only the flag word after the last
    // partial is zeroed.
    cudaMemset(pDevScope, 0, picture_bytes);
    cudaMemset(pDevScopeInt + vectorscope_flag_offset(parts), 0, sizeof(unsigned int));
    // Each block gets the full configured thread count, while the waveforms divide it by the
    // partial count.
    launch_GPU_VectorScope(dim3(parts, bands), dim3(config[threads_entry], 1),
                           static_cast<unsigned short*>(pImage), imgW, imgH, 1, bands, pDevScopeInt, parts);
    // With one partial, partial 0 already holds every count.
    if (parts > 1) launch_GPU_ScopeMerge(dim3(parts, 1), dim3(256, 1), pDevScopeInt, parts);
    // One thread per picture cell: 256 blocks of 256 threads.
    launch_GPU_ScopeIntToByte(dim3(side, 1), dim3(side, 1), reinterpret_cast<uchar4*>(pDevScope),
                              pDevScopeInt, statsIntensity);

    // One check covers the memsets and all the launches, because a launch error stays pending
    // until read.
    if (const cudaError_t error = cudaGetLastError(); error != cudaSuccess) {
        msgerror(failure_format, cudaGetErrorString(error));
        return false;
    }
    return true;
}
