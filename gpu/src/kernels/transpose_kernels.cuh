// Transposes: odata[c x height + r] = idata[r x width + c] for every column c < width and row
// r < height. Blocks of 16 x 16 threads move 16 x 16 tiles through shared memory whose rows are
// 17 elements long, so that reading a tile's column touches 16 different banks.
#pragma once

constexpr unsigned int transpose_tile = 16;

// One tile: thread (tx, ty) of block (bx, by) reads input row by x 16 + ty, column bx x 16 + tx
// and, after the barrier, writes output row bx x 16 + ty, column by x 16 + tx. Threads of edge
// tiles outside the image neither read nor write, but every thread reaches the barrier.
template <typename Pixel>
__device__ __forceinline__ void transpose_through_tile(Pixel (*tile)[transpose_tile + 1], Pixel* odata,
                                                       const Pixel* idata, unsigned int width,
                                                       unsigned int height) {
    const unsigned int tx = threadIdx.x, ty = threadIdx.y;
    const unsigned int first_column = blockIdx.x * transpose_tile, first_row = blockIdx.y * transpose_tile;

    if (first_column + tx < width && first_row + ty < height)
        tile[ty][tx] = idata[size_t{first_row + ty} * width + first_column + tx];
    __syncthreads();
    if (first_column + ty < width && first_row + tx < height)
        odata[size_t{first_column + ty} * height + first_row + tx] = tile[tx][ty];
}

__global__ void gpu_transpose_f4(float4* odata, float4* idata, unsigned int width, unsigned int height) {
    QV_SHARED(float4, tile, [transpose_tile][transpose_tile + 1]);
    transpose_through_tile(tile, odata, idata, width, height);
}

// A half RGBA pixel moves as two 32-bit words.
__global__ void gpu_transpose_ui2(uint2* odata, uint2* idata, unsigned int width, unsigned int height) {
    QV_SHARED(uint2, tile, [transpose_tile][transpose_tile + 1]);
    transpose_through_tile(tile, odata, idata, width, height);
}
