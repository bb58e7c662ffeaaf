/*
 * Launches the tiled transpose kernels with 16 x 16 thread blocks and enough blocks to cover the
 * source's width and height.
 */
#include "image_transpose.h"

#include "blocks_to_cover.h"
#include "kernel_launchers.h"

namespace {

constexpr int tile_side = 16;

dim3 tiles_of(int width, int height) {
    return dim3(blocks_to_cover(width, tile_side), blocks_to_cover(height, tile_side));
}

}  // namespace

void cuda_transpose_ui2(void* src, void* dst, int width, int height) {
    // The kernel takes the destination first, although these functions take the source first.
    launch_gpu_transpose_ui2(tiles_of(width, height), dim3(tile_side, tile_side), static_cast<uint2*>(dst),
                             static_cast<uint2*>(src), static_cast<unsigned int>(width),
                             static_cast<unsigned int>(height));
}

void cuda_transpose_f4(void* src, void* dst, int width, int height) {
    launch_gpu_transpose_f4(tiles_of(width, height), dim3(tile_side, tile_side), static_cast<float4*>(dst),
                            static_cast<float4*>(src), static_cast<unsigned int>(width),
                            static_cast<unsigned int>(height));
}
