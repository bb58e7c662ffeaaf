// The steps of a Horn-Schunck optical-flow solver: pyramid downscale, warp, image derivatives,
// one Jacobi iteration for the flow increment, add, upscale, and packing two flows into one
// four-component image. Planes are floats, pixel (x, y) at y x stride + x.
#pragma once

#include "flow_sampling.cuh"

// Shape of the Jacobi step's block and of the shared tiles it reads its neighbours from.
constexpr int jacobi_block_width = 32;
constexpr int jacobi_block_height = 6;
constexpr int jacobi_tile_width = jacobi_block_width + 2;
constexpr int jacobi_tile_height = jacobi_block_height + 2;

__device__ __forceinline__ int thread_column() {
    return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
}
__device__ __forceinline__ int thread_row() {
    return static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
}
__device__ __forceinline__ size_t plane_index(int x, int y, int stride) {
    return static_cast<size_t>(y) * stride + x;
}

// Thread i of a one-dimensional launch, when it lies below count.
__device__ __forceinline__ bool element_of(int count, unsigned int& i) {
    i = blockIdx.x * blockDim.x + threadIdx.x;
    return count > 0 && i < static_cast<unsigned int>(count);
}

__global__ void AddKernel(float* sum, const float* op, int count) {
    unsigned int i;
    if (element_of(count, i)) sum[i] = sum[i] + op[i];
}

// Five-point central difference at (x, y) along the offset (step_x, step_y), per pixel.
__device__ __forceinline__ float five_point_derivative(const float* img, int width, int height, int stride,
                                                       float x, float y, float step_x, float step_y) {
    const float twice_x = __fmul_rn(2.0f, step_x);
    const float twice_y = __fmul_rn(2.0f, step_y);
    const float back2 =
        FetchBilinearMirror(img, width, height, stride, __fsub_rn(x, twice_x), __fsub_rn(y, twice_y));
    const float back1 =
        FetchBilinearMirror(img, width, height, stride, __fsub_rn(x, step_x), __fsub_rn(y, step_y));
    const float ahead1 =
        FetchBilinearMirror(img, width, height, stride, __fadd_rn(x, step_x), __fadd_rn(y, step_y));
    const float ahead2 =
        FetchBilinearMirror(img, width, height, stride, __fadd_rn(x, twice_x), __fadd_rn(y, twice_y));
    return (back2 - 8.0f * back1 + 8.0f * ahead1 - ahead2) / 12.0f;
}

// Spatial derivatives averaged over both frames, and the temporal difference target - source.
__global__ void ComputeDerivativesKernel(const float* imgSource, const float* imgTarget, int width,
                                         int height, int stride, float* Ix, float* Iy, float* Iz) {
    const int ix = thread_column();
    const int iy = thread_row();
    if (ix >= width || iy >= height) return;
    const float dx = __frcp_rn(__int2float_rn(width));
    const float dy = __frcp_rn(__int2float_rn(height));
    const float x = __fmul_rn(__fadd_rn(__int2float_rn(ix), 0.5f), dx);
    const float y = __fmul_rn(__fadd_rn(__int2float_rn(iy), 0.5f), dy);
    const size_t p = plane_index(ix, iy, stride);

    const float gx_source = five_point_derivative(imgSource, width, height, stride, x, y, dx, 0.0f);
    const float gx_target = five_point_derivative(imgTarget, width, height, stride, x, y, dx, 0.0f);
    Ix[p] = (gx_source + gx_target) * 0.5f;
    Iz[p] = FetchBilinearMirror(imgTarget, width, height, stride, x, y) -
            FetchBilinearMirror(imgSource, width, height, stride, x, y);
    const float gy_source = five_point_derivative(imgSource, width, height, stride, x, y, 0.0f, dy);
    const float gy_target = five_point_derivative(imgTarget, width, height, stride, x, y, 0.0f, dy);
    Iy[p] = (gy_source + gy_target) * 0.5f;
}

// Mean of four samples a quarter of an output pixel left, right, above and below its centre.
__global__ void DownscaleKernel(const float* imgFine, int src_width, int src_height, int src_stride,
                                int width, int height, int stride, float* out) {
    const int ix = thread_column();
    const int iy = thread_row();
    if (ix >= width || iy >= height) return;
    const float quarter_x = __fmul_rn(__frcp_rn(__int2float_rn(width)), 0.25f);
    const float quarter_y = __fmul_rn(__frcp_rn(__int2float_rn(height)), 0.25f);
    const float x = pixel_centre(ix, width);
    const float y = pixel_centre(iy, height);
    const auto sample = [&](float u, float v) {
        return FetchBilinearMirror(imgFine, src_width, src_height, src_stride, u, v);
    };
    out[plane_index(ix, iy, stride)] =
        0.25f * (sample(__fsub_rn(x, quarter_x), y) + sample(__fadd_rn(x, quarter_x), y) +
                 sample(x, __fsub_rn(y, quarter_y)) + sample(x, __fadd_rn(y, quarter_y)));
}

// The coarse plane sampled at each output pixel's centre, times scale (a flow carried to a
// finer level grows with it).
__global__ void UpscaleKernel(const float* imgCoarse, int src_width, int src_height, int src_stride,
                              int width, int height, int stride, float scale, float* out) {
    const int ix = thread_column();
    const int iy = thread_row();
    if (ix >= width || iy >= height) return;
    out[plane_index(ix, iy, stride)] =
        FetchBilinearMirror(imgCoarse, src_width, src_height, src_stride, pixel_centre(ix, width),
                            pixel_centre(iy, height)) *
        scale;
}

// The frame sampled where the flow (u, v), in pixels, points from each pixel.
__global__ void WarpingKernel(const float* imgToWarp, int width, int height, int stride, const float* u,
                              const float* v, float* out) {
    const int ix = thread_column();
    const int iy = thread_row();
    if (ix >= width || iy >= height) return;
    const size_t p = plane_index(ix, iy, stride);
    const float x = __fdiv_rn(__fadd_rn(__fadd_rn(__int2float_rn(ix), u[p]), 0.5f), __int2float_rn(width));
    const float y = __fdiv_rn(__fadd_rn(__fadd_rn(__int2float_rn(iy), v[p]), 0.5f), __int2float_rn(height));
    out[p] = FetchBilinearMirror(imgToWarp, width, height, stride, x, y);
}

// One Jacobi step of the Horn-Schunck equations for the increment (du, dv). Each 32 x 6 block
// loads its pixels and a one-pixel frame around them into shared tiles (positions clamped into
// the plane, so border pixels stand in for missing neighbours); the corners are never read.
__global__ void JacobiIteration(const float* du0, const float* dv0, const float* Ix, const float* Iy,
                                const float* Iz, int w, int h, int s, float alpha, float* du1, float* dv1) {
    QV_SHARED(float, du_tile, [jacobi_tile_height][jacobi_tile_width]);
    QV_SHARED(float, dv_tile, [jacobi_tile_height][jacobi_tile_width]);
    const int tx = static_cast<int>(threadIdx.x);
    const int ty = static_cast<int>(threadIdx.y);
    const int bx = static_cast<int>(blockIdx.x) * jacobi_block_width;
    const int by = static_cast<int>(blockIdx.y) * jacobi_block_height;
    const int ix = bx + tx;
    const int iy = by + ty;
    const auto load = [&](int tile_row, int tile_column, int x, int y) {
        const size_t p = plane_index(x, y, s);
        du_tile[tile_row][tile_column] = du0[p];
        dv_tile[tile_row][tile_column] = dv0[p];
    };

    load(ty + 1, tx + 1, min(ix, w - 1), min(iy, h - 1));
    if (ty == 0) {
        const int column = min(bx + tx, w - 1);
        load(0, tx + 1, column, max(by - 1, 0));
        load(jacobi_tile_height - 1, tx + 1, column, min(by + jacobi_block_height, h - 1));
    }
    if (ty == 1 && tx < jacobi_block_height) {
        const int row = min(by + tx, h - 1);
        load(tx + 1, 0, max(bx - 1, 0), row);
        load(tx + 1, jacobi_tile_width - 1, min(bx + jacobi_block_width, w - 1), row);
    }
    __syncthreads();
    if (ix >= w || iy >= h) return;

    const int r = ty + 1;
    const int c = tx + 1;
    const float duAvg =
        0.25f * (du_tile[r][c - 1] + du_tile[r][c + 1] + du_tile[r + 1][c] + du_tile[r - 1][c]);
    const float dvAvg =
        0.25f * (dv_tile[r][c - 1] + dv_tile[r][c + 1] + dv_tile[r + 1][c] + dv_tile[r - 1][c]);
    const size_t p = plane_index(ix, iy, s);
    const float gradient_x = Ix[p];
    const float gradient_y = Iy[p];
    const float frac = (gradient_x * duAvg + gradient_y * dvAvg + Iz[p]) /
                       (gradient_x * gradient_x + gradient_y * gradient_y + alpha);
    du1[p] = duAvg - gradient_x * frac;
    dv1[p] = dvAvg - gradient_y * frac;
}

// Pixel i of the four-component image gets (op1[i], op2[i]) as components 0 and 1 (forward
// flow) or 2 and 3 (reverse flow); the other two components are left as they are.
__global__ void Merge_UV_FWD_Kernel(const float* op1, const float* op2, int count, float* dest) {
    unsigned int i;
    if (!element_of(count, i)) return;
    dest[4 * size_t{i}] = op1[i];
    dest[4 * size_t{i} + 1] = op2[i];
}

__global__ void Merge_UV_REV_Kernel(const float* op1, const float* op2, int count, float* dest) {
    unsigned int i;
    if (!element_of(count, i)) return;
    dest[4 * size_t{i} + 2] = op1[i];
    dest[4 * size_t{i} + 3] = op2[i];
}
