// The CUDA build against the real runtime. Without a GPU every runtime call fails, and the
// library must fail cleanly with the runtime's own error text.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velt_cuda.h"
#include "veltcore.h"
#include "veltcore_testing.h"

namespace {

class RealLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        int count = 0;
        runtime_error_ = cudaGetDeviceCount(&count);
        cudaGetLastError();
        if (runtime_error_ == cudaSuccess && count > 0) GTEST_SKIP() << "a CUDA device is present";
        veltcore_testing::start_capture();
    }
    void TearDown() override { veltcore_testing::stop_capture(); }

    std::string runtime_text() const { return cudaGetErrorString(runtime_error_); }
    static std::vector<std::string> errors() { return veltcore_testing::captured_texts(QV_MSG_ERROR); }

    cudaError_t runtime_error_ = cudaSuccess;
};

TEST_F(RealLibrary, SetUpFailsWithTheRuntimeError) {
    EXPECT_FALSE(qv_setup_cuda_context(-1, reinterpret_cast<void*>(-1)));
    EXPECT_EQ(errors(), std::vector<std::string>{"CUDA Initialisation error: " + runtime_text()});
    EXPECT_EQ(qv_cuda_enabled(), 0);
    EXPECT_EQ(qv_cuda_device_index(), -1);
    EXPECT_EQ(qv_cuda_device_name(), nullptr);
}

TEST_F(RealLibrary, SelfTestFailsAtItsFirstAllocation) {
    EXPECT_FALSE(LUK_Test());
    const std::vector<std::string> messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Cuda: ", 0), 0u) << messages[0];
}

TEST_F(RealLibrary, HistogramReportsTheFailedLaunches) {
    // Never dereferenced on the host: the runtime refuses every call before touching them.
    unsigned int hist[3080 + 10];
    unsigned short image[4 * 16];
    unsigned int config[10] = {0, 0, 1, 32};
    EXPECT_FALSE(
        CUDA_Histogram(hist, nullptr, nullptr, nullptr, nullptr, nullptr, image, 4, 4, config, 0, false));
    const std::vector<std::string> messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("CUDA Histogram Kernel Failed: ", 0), 0u) << messages[0];
}

// ---- Waveforms, vectorscope and colour matrix ----------------------------------------

// Buffers of one scope call; never dereferenced on the host: the runtime refuses every call
// before touching them.
struct picture_scope_buffers {
    unsigned char picture[4];
    unsigned int accumulator[4];
    unsigned short image[4];
    unsigned int config[10] = {0, 0, 1, 32, 1, 256, 1, 256, 1, 256};
};

TEST_F(RealLibrary, LumaWaveformStopsAtItsFirstLaunch) {
    picture_scope_buffers b;
    EXPECT_FALSE(CUDA_Waveform_LUMA(b.picture, b.accumulator, b.image, 256, 1, b.config, 1.0f, false));
    EXPECT_EQ(errors(), (std::vector<std::string>{"CUDA Luma Waveform Kernel Failed(1): " + runtime_text(),
                                                  "     Sub 1 - Threads 256"}));
}

TEST_F(RealLibrary, RgbWaveformAndVectorscopeReportTheFailedLaunches) {
    picture_scope_buffers b;
    EXPECT_FALSE(CUDA_Waveform_RGB(b.picture, b.accumulator, b.image, 256, 1, b.config, 1.0f, false));
    EXPECT_FALSE(LUK_VectorScope(b.picture, b.accumulator, b.image, 1, 1, b.config, 1.0f, false));
    EXPECT_EQ(errors(), (std::vector<std::string>{"CUDA RGB Waveform Kernel Failed: " + runtime_text(),
                                                  "CUDA Scope Kernel Failed: " + runtime_text()}));
}

TEST_F(RealLibrary, ColourMatrixCopiesFailWithTheRuntimeError) {
    float matrix[16] = {0.25f};
    EXPECT_FALSE(LUK_StatsMatrix16Set(matrix));
    EXPECT_FALSE(LU_StatsMatrix16Get(matrix));
    EXPECT_EQ(matrix[0], 0.25f) << "nothing was copied back";
    EXPECT_EQ(errors(), (std::vector<std::string>{"CUDA Colour Matrix Copy Failed: " + runtime_text(),
                                                  "CUDA Colour Matrix Copy Failed: " + runtime_text()}));
}

}  // namespace
