// CUDA_Waveform_LUMA and CUDA_Waveform_RGB: 256 strips of the image counted in parallel partials,
// merged into partial 0 and converted into the 256 x 256 picture.
#include <algorithm>

#include "kernel_launchers.h"
#include "picture_scope_layout.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

using namespace picture_scope_layout;

constexpr unsigned int luma_partials_entry = 6, luma_threads_entry = 7;
constexpr unsigned int rgb_partials_entry = 4, rgb_threads_entry = 5;

// Input the kernels cannot handle safely; answers the reason or null. The partial count divides
// the thread count, and an image narrower than the strips (or without rows) leaves every block
// idle, so the merge and the picture would show what an earlier call left in the accumulator.
const char* input_problem(const unsigned char* pDevWave, const unsigned int* accumulator, const void* pImage,
                          unsigned int imgW, unsigned int imgH, const unsigned int* config,
                          unsigned int partials_entry) {
    if (!config) return "no tuning table";
    if (!pDevWave) return "no picture";
    if (!accumulator) return "no accumulator";
    if (!pImage) return "no image";
    if (config[partials_entry] == 0) return "the partial count is 0";
    if (imgW < strips) return "the image is narrower than 256 pixels";
    if (imgH == 0) return "the image has no rows";
    return nullptr;
}

// The luma export names its partials and threads after every failure.
class luma_failure {
  public:
    luma_failure(int partials, const unsigned int* config) : partials_(partials), config_(config) {}
    bool operator()(int step, const char* reason) const {
        msgerror("CUDA Luma Waveform Kernel Failed(%d): %s", step, reason);
        if (config_)
            msgcont("     Sub %d - Threads %d", partials_, static_cast<int>(config_[luma_threads_entry]));
        return false;
    }

  private:
    int partials_;
    const unsigned int* config_;
};

const char* pending_error() {
    const cudaError_t error = cudaGetLastError();
    return error == cudaSuccess ? nullptr : cudaGetErrorString(error);
}

}  // namespace

bool CUDA_Waveform_LUMA(unsigned char* pDevWave, unsigned int* pDevWaveLumaInt, void* pImage,
                        unsigned int imgW, unsigned int imgH, unsigned int* config, float statsIntensity,
                        bool) {
    // Entries below 1 (as signed values) count as one partial for the grid; the thread count is
    // still divided by the entry itself.
    const int partials = config ? std::max(static_cast<int>(config[luma_partials_entry]), 1) : 1;
    const luma_failure failed(partials, config);
    if (const char* problem =
            input_problem(pDevWave, pDevWaveLumaInt, pImage, imgW, imgH, config, luma_partials_entry)) {
        return failed(1, problem);
    }
    const auto parts = static_cast<unsigned int>(partials);

    cudaMemset(pDevWaveLumaInt + waveform_flags_offset(parts), 0, waveform_flag_words * sizeof(unsigned int));
    launch_LUK_WaveformLuma(
        dim3(parts, strips), dim3(config[luma_threads_entry] / config[luma_partials_entry], 1),
        static_cast<unsigned short*>(pImage), imgW, imgH, strips, 1, pDevWaveLumaInt, parts);
    if (const char* error = pending_error()) return failed(1, error);
    if (parts > 1) {
        launch_GPU_WaveLumaMerge(dim3(parts, 1), dim3(256, 1), pDevWaveLumaInt, parts);
        if (const char* error = pending_error()) return failed(2, error);
    }
    launch_GPU_WaveLumaIntToByte(dim3(side, 1), dim3(side, 1), pDevWave, pDevWaveLumaInt, statsIntensity);
    if (const char* error = pending_error()) return failed(3, error);
    return true;
}

bool CUDA_Waveform_RGB(unsigned char* pDevWave, unsigned int* pDevWaveRgbInt, void* pImage, unsigned int imgW,
                       unsigned int imgH, unsigned int* config, float statsIntensity, bool) {
    constexpr const char* failure_format = "CUDA RGB Waveform Kernel Failed: %s";
    if (const char* problem =
            input_problem(pDevWave, pDevWaveRgbInt, pImage, imgW, imgH, config, rgb_partials_entry)) {
        msgerror(failure_format, problem);
        return false;
    }
    const unsigned int parts = config[rgb_partials_entry];

    cudaMemset(pDevWaveRgbInt + waveform_flags_offset(parts), 0, waveform_flag_words * sizeof(unsigned int));
    launch_GPU_WaveformRgb(dim3(parts, strips), dim3(config[rgb_threads_entry] / parts, 1),
                           static_cast<unsigned short*>(pImage), imgW, imgH, strips, 1, pDevWaveRgbInt,
                           parts);
    if (parts > 1) launch_GPU_WaveRgbMerge(dim3(parts, 1), dim3(256, 1), pDevWaveRgbInt, parts);
    launch_GPU_WaveRgbIntToByte(dim3(side, 1), dim3(side, 1), pDevWave, pDevWaveRgbInt, statsIntensity);

    if (const char* error = pending_error()) {
        msgerror(failure_format, error);
        return false;
    }
    return true;
}
