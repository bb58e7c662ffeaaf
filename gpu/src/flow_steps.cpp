// The optical-flow steps: each export launches one kernel of the unit flowCUDA and returns at once.
// They read no error: a launch the runtime refuses leaves its error pending for the caller.
#include "flow_launchers.h"
#include "velt_cuda.h"

namespace {

constexpr int elements_per_block = 256;

// ceil(size / per_block). A size of 0 or below gives no blocks, so such a launch is refused
// (instead of one block whose Jacobi tile loads would read before the plane).
unsigned int blocks_for(int size, int per_block) {
    if (size <= 0) return 0;
    return static_cast<unsigned int>(size / per_block + (size % per_block != 0 ? 1 : 0));
}

dim3 line_grid(int count) {
    return dim3(blocks_for(count, elements_per_block), 1);
}
const dim3 line_block(elements_per_block, 1);

// Kernels that sample (derivatives, warp, Jacobi) run in 32 x 6 blocks, the scaling ones in 32 x 8.
const dim3 sampling_block(32, 6);
const dim3 scaling_block(32, 8);

dim3 plane_grid(int width, int height, const dim3& block) {
    return dim3(blocks_for(width, static_cast<int>(block.x)), blocks_for(height, static_cast<int>(block.y)));
}

}  // namespace

void CUDA_Flow_Add(float* sum, float* op, int count) {
    launch_AddKernel(line_grid(count), line_block, sum, op, count);
}

int CUDA_Flow_ComputeDerivatives(float*& imgSource, float*& imgTarget, int width, int height, int stride,
                                 float*& Ix, float*& Iy, float*& Iz) {
    launch_ComputeDerivativesKernel(plane_grid(width, height, sampling_block), sampling_block, imgSource,
                                    imgTarget, width, height, stride, Ix, Iy, Iz);
    return 0;
}

int CUDA_Flow_Downscale(float*& imgFine, int src_width, int src_height, int src_stride, int width, int height,
                        int stride, float*& out) {
    launch_DownscaleKernel(plane_grid(width, height, scaling_block), scaling_block, imgFine, src_width,
                           src_height, src_stride, width, height, stride, out);
    return 0;
}

void CUDA_Flow_Merge_UV_FWD(float*& op1, float*& op2, int count, float*& dest) {
    launch_Merge_UV_FWD_Kernel(line_grid(count), line_block, op1, op2, count, dest);
}

void CUDA_Flow_Merge_UV_REV(float*& op1, float*& op2, int count, float*& dest) {
    launch_Merge_UV_REV_Kernel(line_grid(count), line_block, op1, op2, count, dest);
}

void CUDA_Flow_SolveForUpdate(float*& du0, float*& dv0, float*& Ix, float*& Iy, float*& Iz, int w, int h,
                              int s, float alpha, float*& du1, float*& dv1) {
    launch_JacobiIteration(plane_grid(w, h, sampling_block), sampling_block, du0, dv0, Ix, Iy, Iz, w, h, s,
                           alpha, du1, dv1);
}

int CUDA_Flow_Upscale(float*& imgCoarse, int src_width, int src_height, int src_stride, int width, int height,
                      int stride, float scale, float*& out) {
    launch_UpscaleKernel(plane_grid(width, height, scaling_block), scaling_block, imgCoarse, src_width,
                         src_height, src_stride, width, height, stride, scale, out);
    return 1;
}

int CUDA_Flow_WarpImage(float*& imgToWarp, int width, int height, int stride, float*& u, float*& v,
                        float*& out) {
    launch_WarpingKernel(plane_grid(width, height, sampling_block), sampling_block, imgToWarp, width, height,
                         stride, u, v, out);
    return 1;
}
