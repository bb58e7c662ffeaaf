// The host binds VeltCUDA by decorated names: check them in a fresh copy of each library build.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ThreadSanitizer keeps atexit() handlers in its own list and runs them at exit even when their
// library is gone (the CUDA runtime registers one): under it the copies stay loaded.
#if defined(__SANITIZE_THREAD__)
constexpr bool unload_copies = false;
#else
constexpr bool unload_copies = true;
#endif

struct library_case {
    const char* name;
    friend void PrintTo(const library_case& c, std::ostream* out) { *out << c.name; }
    const char* path;
};

std::vector<library_case> library_builds() {
    std::vector<library_case> builds{{"cpu_build", VELTCUDA_CPU_PATH}};
#ifdef VELTCUDA_PATH
    builds.push_back({"cuda_build", VELTCUDA_PATH});
#endif
    return builds;
}

// A copy under its own name gets its own static state, as a freshly loaded library has.
class FreshLibrary : public ::testing::TestWithParam<library_case> {
  protected:
    void SetUp() override {
        static int copies = 0;
        copy_ = fs::temp_directory_path() / ("veltcuda_" + std::to_string(getpid()) + "_" +
                                             std::to_string(++copies) + "_" + GetParam().name + ".so");
        fs::copy_file(GetParam().path, copy_, fs::copy_options::overwrite_existing);
        handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ && unload_copies) dlclose(handle_);
        fs::remove(copy_);
    }
    template <typename F>
    F* symbol(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

    fs::path copy_;
    void* handle_ = nullptr;
};

TEST_P(FreshLibrary, ExportsCarryTheirParameterTypes) {
    for (const char* name : {
             "_Z21qv_setup_cuda_contextiPv",     // qv_setup_cuda_context(int, void*)
             "_Z15qv_cuda_enabledv",             // qv_cuda_enabled()
             "_Z20qv_cuda_device_indexv",        // qv_cuda_device_index()
             "_Z19qv_cuda_sm_revisionv",         // qv_cuda_sm_revision()
             "_Z19qv_cuda_device_namev",         // qv_cuda_device_name()
             "_Z26_qv_cuda_force_sm_revisioni",  // _qv_cuda_force_sm_revision(int)
             "_Z8LUK_Testv",                     // LUK_Test()
             // CUDA_Histogram(unsigned int*, float2*, unsigned short* x3, ushort2*, void*, unsigned int,
             //                unsigned int, unsigned int*, unsigned int, bool)
             "_Z14CUDA_HistogramPjP6float2PtS2_S2_P7ushort2PvjjS_jb",
             // Waveforms, vectorscope and colour matrix: the three scopes take (unsigned char*,
             // unsigned int*, void*, unsigned int, unsigned int, unsigned int*, float, bool), the
             // matrix calls (float*).
             "_Z18CUDA_Waveform_LUMAPhPjPvjjS0_fb",
             "_Z17CUDA_Waveform_RGBPhPjPvjjS0_fb",
             "_Z15LUK_VectorScopePhPjPvjjS0_fb",
             "_Z20LUK_StatsMatrix16SetPf",
             "_Z20LUK_StatsMatrix16GetPf",
             "_Z19LU_StatsMatrix16SetPf",
             "_Z19LU_StatsMatrix16GetPf",
         }) {
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    }
    for (const char* undecorated : {"qv_setup_cuda_context", "LUK_Test", "CUDA_Histogram",
                                    // Waveforms, vectorscope and colour matrix
                                    "CUDA_Waveform_LUMA", "CUDA_Waveform_RGB", "LUK_VectorScope",
                                    "LUK_StatsMatrix16Set", "LU_StatsMatrix16Get"}) {
        EXPECT_EQ(dlsym(handle_, undecorated), nullptr) << undecorated;
    }
}

TEST_P(FreshLibrary, StartsWithNoDeviceSetUp) {
    auto* enabled = symbol<int()>("_Z15qv_cuda_enabledv");
    auto* device_index = symbol<int()>("_Z20qv_cuda_device_indexv");
    auto* sm_revision = symbol<int()>("_Z19qv_cuda_sm_revisionv");
    auto* device_name = symbol<char*()>("_Z19qv_cuda_device_namev");
    ASSERT_TRUE(enabled && device_index && sm_revision && device_name);
    EXPECT_EQ(enabled(), 0);
    EXPECT_EQ(device_index(), -1);
    EXPECT_EQ(sm_revision(), 0);
    EXPECT_EQ(device_name(), nullptr);
}

// The colour matrix is all zeros until the host sets it, in both builds. Without a GPU the
// CUDA build's copy fails and says so.
TEST_P(FreshLibrary, ColourMatrixStartsAsZeros) {
    auto* get = symbol<bool(float*)>("_Z20LUK_StatsMatrix16GetPf");
    ASSERT_NE(get, nullptr);
    float matrix[16];
    std::fill(std::begin(matrix), std::end(matrix), 7.0f);
    if (!get(matrix)) {
        EXPECT_STREQ(GetParam().name, "cuda_build") << "the CPU build's copy must not fail";
        GTEST_SKIP() << "no CUDA device: the matrix cannot be read";
    }
    for (float value : matrix) EXPECT_EQ(value, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Builds, FreshLibrary, ::testing::ValuesIn(library_builds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
