// velt_GaussianFilter_RGBA and velt_GaussianFilter_CA: the columns filtered, the image transposed,
// its columns (the input's rows) filtered with the gain, and transposed back.
#include "blocks_to_cover.h"
#include "gaussian_coefficients.h"
#include "image_transpose.h"
#include "kernel_launchers.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

// The format value for float4 pixels; the launchers below treat every other value as half RGBA
// stored in unsigned short.
constexpr int float4_format = 4;

// The messages of the four launches, in order.
using failure_formats = const char* const[4];
// The index names the failing step: [0] is pass 1, [1] the first transpose, [2] pass 2 and [3] the
// second transpose.
constexpr failure_formats rgba_failures = {
    "CUDA Gaussian Kernel Failed(1): %s", "CUDA Gaussian Kernel Failed(2): %s",
    "CUDA Gaussian Kernel Failed(3): %s", "CUDA Gaussian Kernel Failed(4): %s"};
constexpr failure_formats ca_failures = {
    "CUDA Gaussian Kernel Failed(5): %s", "CUDA Gaussian Kernel Failed(6): %s",
    "CUDA Gaussian Kernel Failed(7): %s", "CUDA Gaussian Kernel Failed(8): %s"};

// A call the kernels cannot serve; answers the reason or null. No threads would divide by zero,
// a size below 1 or a missing image would make the kernels read or write outside the buffers,
// and a float input would be read by the half transpose as if it were half.
const char* input_problem(int inFormat, const void* src, int outFormat, const void* dst, const void* tmp,
                          int width, int height, int threads) {
    if (threads < 1) return "no threads per block";
    if (width < 1 || height < 1) return "the image has no pixels";
    if (!src || !dst || !tmp) return "an image buffer is missing";
    if (inFormat == float4_format && outFormat != float4_format)
        return "a float input with a half-float output is not supported";
    return nullptr;
}

// Pass 1 from the input format into the output format.
void launch_first_pass(dim3 grid, dim3 block, int inFormat, void* src, int outFormat, void* tmp,
                       unsigned int w, unsigned int h, const gaussian_coefficients& k) {
    // A float input always has a float output here, because input_problem refuses the other case,
    // so f2f writes float4 pixels into tmp.
    if (inFormat == float4_format) {
        launch_recursiveGaussian_rgba_f2f(grid, block, static_cast<float4*>(src), static_cast<float4*>(tmp),
                                          w, h, k);
    } else if (outFormat == float4_format) {
        launch_recursiveGaussian_rgba_h2f(grid, block, static_cast<unsigned short*>(src),
                                          static_cast<float4*>(tmp), w, h, k);
    } else {
        launch_recursiveGaussian_rgba_h2h(grid, block, static_cast<unsigned short*>(src),
                                          static_cast<unsigned short*>(tmp), w, h, k);
    }
}

void launch_first_pass(dim3 grid, dim3 block, int inFormat, void* src, int outFormat, void* tmp,
                       unsigned int w, unsigned int h, const gaussian_coefficient_pairs& k) {
    // The same dispatch as above, but with separate colour and alpha coefficients in each float2.
    if (inFormat == float4_format) {
        launch_recursiveGaussian_ca_f2f(grid, block, static_cast<float4*>(src), static_cast<float4*>(tmp), w,
                                        h, k);
    } else if (outFormat == float4_format) {
        launch_recursiveGaussian_ca_h2f(grid, block, static_cast<unsigned short*>(src),
                                        static_cast<float4*>(tmp), w, h, k);
    } else {
        launch_recursiveGaussian_ca_h2h(grid, block, static_cast<unsigned short*>(src),
                                        static_cast<unsigned short*>(tmp), w, h, k);
    }
}

// Pass 2 within the output format, with the gain.
void launch_second_pass(dim3 grid, dim3 block, int outFormat, void* dst, void* tmp, unsigned int w,
                        unsigned int h, const gaussian_coefficients& k, float filter_gain) {
    // Pass 2 stays in the output format because after pass 1 tmp, and then dst, hold output-format
    // pixels.
    if (outFormat == float4_format) {
        launch_recursiveGaussian_rgbaS_f2f(grid, block, static_cast<float4*>(dst), static_cast<float4*>(tmp),
                                           w, h, k, filter_gain);
    } else {
        launch_recursiveGaussian_rgbaS_h2h(grid, block, static_cast<unsigned short*>(dst),
                                           static_cast<unsigned short*>(tmp), w, h, k, filter_gain);
    }
}

void launch_second_pass(dim3 grid, dim3 block, int outFormat, void* dst, void* tmp, unsigned int w,
                        unsigned int h, const gaussian_coefficient_pairs& k, float filter_gain) {
    if (outFormat == float4_format) {
        launch_recursiveGaussian_caS_f2f(grid, block, static_cast<float4*>(dst), static_cast<float4*>(tmp), w,
                                         h, k, filter_gain);
    } else {
        launch_recursiveGaussian_caS_h2h(grid, block, static_cast<unsigned short*>(dst),
                                         static_cast<unsigned short*>(tmp), w, h, k, filter_gain);
    }
}

// The format chooses the pixel size: float4, or half RGBA moved as uint2.
void transpose(int outFormat, void* src, void* dst, int width, int height) {
    if (outFormat == float4_format) {
        cuda_transpose_f4(src, dst, width, height);
    } else {
        cuda_transpose_ui2(src, dst, width, height);
    }
}

// True when the launch just made left no error; else reports it with its message.
bool launched(const char* failure_format) {
    // cudaGetLastError also resets the error, so each check sees only what happened since the
    // previous check.
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return true;
    msgerror(failure_format, cudaGetErrorString(error));
    return false;
}

// Coefficients chooses between the single-set (RGBA) and pair (CA) launcher overloads; the four
// steps are otherwise shared.
template <typename Coefficients>
int gaussian_filter(const failure_formats& failures, int inFormat, void* src, int outFormat, void* dst,
                    void* tmp, int width, int height, const Coefficients& k, float filter_gain, int threads) {
    // Clears any error left by earlier calls, so that it is not blamed on pass 1.
    cudaGetLastError();
    const unsigned int w = static_cast<unsigned int>(width), h = static_cast<unsigned int>(height);
    // Blocks are one-dimensional with `threads` threads each; the grid covers width in pass 1 and
    // height in pass 2.
    const dim3 block(static_cast<unsigned int>(threads));

    // Pass 1 reads src and writes tmp in the output format.
    launch_first_pass(dim3(blocks_to_cover(width, threads)), block, inFormat, src, outFormat, tmp, w, h, k);
    if (!launched(failures[0])) return -1;
    // After the transpose, dst is height pixels wide and width pixels tall.
    transpose(outFormat, tmp, dst, width, height);
    if (!launched(failures[1])) return -1;
    // Pass 2 reads the transposed image from dst and writes tmp, so the last transpose can land in
    // dst. h and w are swapped because the image is now h wide.
    launch_second_pass(dim3(blocks_to_cover(height, threads)), block, outFormat, dst, tmp, h, w, k,
                       filter_gain);
    if (!launched(failures[2])) return -1;
    // tmp is height x width here, so this transpose returns dst to width x height.
    transpose(outFormat, tmp, dst, height, width);
    if (!launched(failures[3])) return -1;
    return 0;
}

}  // namespace

// Refused input is reported with the first step's message, so it reads (1) although nothing was
// launched.
int velt_GaussianFilter_RGBA(int inFormat, void* src, int outFormat, void* dst, void* tmp, int width,
                             int height, float sigma, float filter_gain, int threads) {
    if (const char* problem = input_problem(inFormat, src, outFormat, dst, tmp, width, height, threads)) {
        msgerror(rgba_failures[0], problem);
        return -1;
    }
    // The sigma is clamped inside rgba_gaussian_coefficients; filter_gain reaches only pass 2.
    return gaussian_filter(rgba_failures, inFormat, src, outFormat, dst, tmp, width, height,
                           rgba_gaussian_coefficients(sigma), filter_gain, threads);
}

int velt_GaussianFilter_CA(int inFormat, void* src, int outFormat, void* dst, void* tmp, int width,
                           int height, float sigmaColour, float sigmaAlpha, float filter_gain, int threads) {
    if (const char* problem = input_problem(inFormat, src, outFormat, dst, tmp, width, height, threads)) {
        msgerror(ca_failures[0], problem);
        return -1;
    }
    // Each sigma is clamped on its own, so colour can pass unchanged while alpha is blurred, or
    // the reverse.
    const gaussian_coefficient_pairs k =
        colour_and_alpha(ca_gaussian_coefficients(sigmaColour), ca_gaussian_coefficients(sigmaAlpha));
    return gaussian_filter(ca_failures, inFormat, src, outFormat, dst, tmp, width, height, k, filter_gain,
                           threads);
}
