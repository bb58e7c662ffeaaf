// Kernel unit flowCUDA: the device code of the optical-flow steps and the host entry points that
// launch it (so the launches stay in the unit that holds the kernels).
#include "cuda_platform.h"
#include "flow_launchers.h"
#include "kernels/flow_kernels.cuh"

void launch_AddKernel(dim3 grid, dim3 block, float* sum, const float* op, int count) {
    QV_LAUNCH(AddKernel, grid, block, sum, op, count);
}

void launch_ComputeDerivativesKernel(dim3 grid, dim3 block, const float* imgSource, const float* imgTarget,
                                     int width, int height, int stride, float* Ix, float* Iy, float* Iz) {
    QV_LAUNCH(ComputeDerivativesKernel, grid, block, imgSource, imgTarget, width, height, stride, Ix, Iy, Iz);
}

void launch_DownscaleKernel(dim3 grid, dim3 block, const float* imgFine, int src_width, int src_height,
                            int src_stride, int width, int height, int stride, float* out) {
    QV_LAUNCH(DownscaleKernel, grid, block, imgFine, src_width, src_height, src_stride, width, height, stride,
              out);
}

void launch_UpscaleKernel(dim3 grid, dim3 block, const float* imgCoarse, int src_width, int src_height,
                          int src_stride, int width, int height, int stride, float scale, float* out) {
    QV_LAUNCH(UpscaleKernel, grid, block, imgCoarse, src_width, src_height, src_stride, width, height, stride,
              scale, out);
}

void launch_WarpingKernel(dim3 grid, dim3 block, const float* imgToWarp, int width, int height, int stride,
                          const float* u, const float* v, float* out) {
    QV_LAUNCH(WarpingKernel, grid, block, imgToWarp, width, height, stride, u, v, out);
}

void launch_JacobiIteration(dim3 grid, dim3 block, const float* du0, const float* dv0, const float* Ix,
                            const float* Iy, const float* Iz, int w, int h, int s, float alpha, float* du1,
                            float* dv1) {
    QV_LAUNCH(JacobiIteration, grid, block, du0, dv0, Ix, Iy, Iz, w, h, s, alpha, du1, dv1);
}

void launch_Merge_UV_FWD_Kernel(dim3 grid, dim3 block, const float* op1, const float* op2, int count,
                                float* dest) {
    QV_LAUNCH(Merge_UV_FWD_Kernel, grid, block, op1, op2, count, dest);
}

void launch_Merge_UV_REV_Kernel(dim3 grid, dim3 block, const float* op1, const float* op2, int count,
                                float* dest) {
    QV_LAUNCH(Merge_UV_REV_Kernel, grid, block, op1, op2, count, dest);
}
