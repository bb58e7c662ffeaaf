// cuda_copy_rgba2f and cuda_copyblock_rgba2f: half RGBA images into float luminance planes.
#include <climits>
#include <cstdint>

#include "blocks_to_cover.h"
#include "kernel_launchers.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

constexpr int copy_threads = 256;
constexpr int block_side = 16;
constexpr const char* block_copy_failure = "CUDA Block Copy RGBA to F: %s";

}  // namespace

int cuda_copy_rgba2f(float* dst, unsigned short* src, int width, int height) {
    // The kernel counts pixels in an int; sizes below 0, a count beyond it or a missing image would
    // make it read and write outside the images.
    const int64_t count = int64_t{width} * height;
    if (!dst || !src || width < 0 || height < 0 || count > INT_MAX) return cudaErrorInvalidValue;
    launch_gpu_copy_rgba2f(dim3(blocks_to_cover(static_cast<int>(count), copy_threads)), dim3(copy_threads),
                           dst, src, static_cast<int>(count));
    // Left pending for the caller's next error check.
    return cudaPeekAtLastError();
}

int cuda_copyblock_rgba2f(float* dst, unsigned short* src, int width, int height, int srcWidth,
                          int srcHeight) {
    const char* problem = !dst || !src ? "an image buffer is missing"
                          : width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0
                              ? "an image size is negative"
                              : nullptr;
    if (problem) {
        msgerror(block_copy_failure, problem);
        return cudaErrorInvalidValue;
    }
    launch_gpu_copyblock_rgba2f(dim3(blocks_to_cover(width, block_side), blocks_to_cover(height, block_side)),
                                dim3(block_side, block_side), dst, src, static_cast<unsigned int>(width),
                                static_cast<unsigned int>(height), static_cast<unsigned int>(srcWidth),
                                static_cast<unsigned int>(srcHeight));
    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess) msgerror(block_copy_failure, cudaGetErrorString(error));
    return error;
}
