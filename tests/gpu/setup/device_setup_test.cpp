// Device set-up on the CPU stand-in: choice of device, checks, report and self test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "velt_cuda.h"
#include "veltcore.h"
#include "veltcore_testing.h"

namespace {

namespace stand_in = cuda_cpu::testing;
// The bit pattern of -1 as a pointer, so it differs from null and from the 0x1234 handle some
// choice cases pass instead.
void* const no_gl_device = reinterpret_cast<void*>(-1);

struct device_spec {
    int major;
    int minor;
    int multiprocessors;
    int clock_khz;
};

// Each device is named after its position, so the third spec becomes "device 2", and a test can
// check the chosen name against the expected index.
std::vector<stand_in::device_entry> make_devices(const std::vector<device_spec>& specs) {
    std::vector<stand_in::device_entry> devices;
    for (size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        devices.push_back(stand_in::make_device(("device " + std::to_string(i)).c_str(), s.major, s.minor,
                                                s.multiprocessors, s.clock_khz));
    }
    return devices;
}

class DeviceSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        stand_in::reset();
        msg_setlevel(QV_MSG_INFO);
        // Capture starts after the reset, so captured() holds only what the test itself caused.
        veltcore_testing::start_capture();
    }
    void TearDown() override {
        veltcore_testing::stop_capture();
        stand_in::reset();
        msg_setlevel(QV_MSG_INFO);
    }

    // Report lines are continuations; errors and warnings are messages of their own.
    static std::vector<std::string> lines(bool continuation, int level) {
        std::vector<std::string> texts;
        for (const auto& message : veltcore_testing::captured()) {
            // A continuation line is kept whatever its level; a line of its own is kept only at
            // the asked level, so the level passed with continuation true is ignored.
            if (message.continuation == continuation && (continuation || message.level == level)) {
                texts.push_back(message.text);
            }
        }
        return texts;
    }
    static std::vector<std::string> report_lines() { return lines(true, 0); }
    static std::vector<std::string> errors() { return lines(false, QV_MSG_ERROR); }
    static std::vector<std::string> warnings() { return lines(false, QV_MSG_WARN); }
};

// ---- Choice of device ----------------------------------------------------------------

struct choice_case {
    const char* name;
    // Gives gtest the case name to print, instead of the raw bytes of the struct, when a parameter
    // is shown in a failure.
    friend void PrintTo(const choice_case& c, std::ostream* out) { *out << c.name; }
    std::vector<device_spec> devices;
    int requested;
    void* gpu_handle;
    int expected;
};

class DeviceChoice : public DeviceSetup, public ::testing::WithParamInterface<choice_case> {};

TEST_P(DeviceChoice, SetsUpTheExpectedDevice) {
    const choice_case& c = GetParam();
    stand_in::set_devices(make_devices(c.devices));
    // On failure, the captured errors are printed to show why the set-up was refused.
    ASSERT_TRUE(qv_setup_cuda_context(c.requested, c.gpu_handle)) << ::testing::PrintToString(errors());
    EXPECT_EQ(qv_cuda_device_index(), c.expected);
    EXPECT_EQ(stand_in::current_device(), c.expected);
    // The enabled count is expected to be the number of devices present, not 1.
    EXPECT_EQ(qv_cuda_enabled(), static_cast<int>(c.devices.size()));
    EXPECT_STREQ(qv_cuda_device_name(), ("device " + std::to_string(c.expected)).c_str());
}

// The expected indices agree with a rank of multiprocessors times clock. In the tie, 20 x 1500000
// and 30 x 1000000 both give 30000000, and index 1 wins over 2. Device 0 in the newest-major case
// has 200 units but major 2 against two major-3 devices, so it is passed over. The 1.3 device with
// 40 units beats the 2.0 device with 4. For the 32-bit case, 84 x 1600000 x 32 is 4300800000,
// which wraps to 5832704, below device 1's 16000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoice,
    ::testing::Values(
        choice_case{"valid_index_is_used",
                    {{7, 5, 40, 1500000}, {7, 5, 10, 1500000}, {7, 5, 20, 1500000}},
                    2,
                    reinterpret_cast<void*>(0x1234),
                    2},
        choice_case{"index_past_the_end_takes_the_fastest",
                    {{7, 5, 10, 1500000}, {7, 5, 40, 1500000}, {7, 5, 20, 1500000}},
                    3,
                    no_gl_device,
                    1},
        choice_case{"negative_index_takes_the_fastest",
                    {{7, 5, 10, 1500000}, {7, 5, 10, 1600000}},
                    -1,
                    no_gl_device,
                    1},
        choice_case{"gpu_handle_names_no_device_on_linux",
                    {{7, 5, 10, 1500000}, {7, 5, 10, 1600000}},
                    -1,
                    reinterpret_cast<void*>(0x1234),
                    1},
        choice_case{"equal_performance_keeps_the_lower_index",
                    {{7, 5, 10, 1000000}, {7, 5, 20, 1500000}, {7, 5, 30, 1000000}},
                    -1,
                    no_gl_device,
                    1},
        choice_case{"only_the_newest_major_competes",
                    {{2, 0, 200, 2000000}, {3, 0, 4, 1000000}, {3, 5, 2, 1000000}},
                    -1,
                    no_gl_device,
                    1},
        choice_case{
            "majors_up_to_2_all_compete", {{2, 0, 4, 1000000}, {1, 3, 40, 1000000}}, -1, no_gl_device, 1},
        choice_case{"emulation_device_sets_no_major",
                    {{9999, 9999, 500, 4000000}, {3, 0, 1, 1000}},
                    -1,
                    no_gl_device,
                    1},
        // 84 x 1600000 x 32 passes 2^32; wrapped to 32 bits it would lose to device 1.
        choice_case{
            "performance_beyond_32_bits", {{7, 5, 84, 1600000}, {7, 5, 5, 100000}}, -1, no_gl_device, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Capability and version checks ------------------------------------------------------

struct check_case {
    const char* name;
    friend void PrintTo(const check_case& c, std::ostream* out) { *out << c.name; }
    int major;
    int minor;
    int driver_version;
    int runtime_version;
    const char* warning;  // null: the set-up succeeds
    int sm_revision;      // afterwards
    bool limits_set;
};

// The revision 86 of the device set up before each check. The refused emulation and driver cases
// expect it to survive.
constexpr int earlier_major = 8, earlier_minor = 6, earlier_revision = earlier_major * 10 + earlier_minor;

// Each check follows a set-up of another device, so that what a refusal clears and what it keeps
// shows, whatever ran before; the stand-in and the capture then start afresh.
class CapabilityCheck : public DeviceSetup, public ::testing::WithParamInterface<check_case> {
  protected:
    void SetUp() override {
        DeviceSetup::SetUp();
        stand_in::set_devices({stand_in::make_device("earlier", earlier_major, earlier_minor, 8, 1000000)});
        // A fatal failure here stops the test body from running, so no check runs without the
        // earlier device in place.
        ASSERT_TRUE(qv_setup_cuda_context(0, no_gl_device));
        DeviceSetup::SetUp();
    }
};

TEST_P(CapabilityCheck, AcceptsOrRefusesTheDevice) {
    const check_case& c = GetParam();
    stand_in::set_devices({stand_in::make_device("checked", c.major, c.minor, 8, 1000000)});
    stand_in::set_versions(c.driver_version, c.runtime_version);

    const bool ok = qv_setup_cuda_context(0, no_gl_device);

    // Set-up succeeds exactly in the cases that expect no warning.
    EXPECT_EQ(ok, c.warning == nullptr);
    // Checked on both paths: a capability refusal expects revision 0, while a version refusal
    // expects the earlier 86.
    EXPECT_EQ(qv_cuda_sm_revision(), c.sm_revision);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    if (c.warning) {
        EXPECT_EQ(warnings(), std::vector<std::string>{c.warning});
        // A refusal is expected to leave the library disabled, with index -1 and no report.
        EXPECT_EQ(qv_cuda_enabled(), 0);
        EXPECT_EQ(qv_cuda_device_index(), -1);
        EXPECT_TRUE(report_lines().empty());
    } else {
        EXPECT_TRUE(warnings().empty());
        // On success the device flags are expected to be exactly cudaDeviceLmemResizeToMax and
        // nothing more.
        EXPECT_EQ(stand_in::device_flags(), cudaDeviceLmemResizeToMax);
        // In these cases both limits are set, to zero, only for capability 2.0 and above: not for
        // 1.2, but for 2.0 and 7.5.
        EXPECT_EQ(stand_in::limit(cudaLimitPrintfFifoSize).has_value(), c.limits_set);
        EXPECT_EQ(stand_in::limit(cudaLimitMallocHeapSize).has_value(), c.limits_set);
        if (c.limits_set) {
            EXPECT_EQ(stand_in::limit(cudaLimitPrintfFifoSize), size_t{0});
            EXPECT_EQ(stand_in::limit(cudaLimitMallocHeapSize), size_t{0});
        }
    }
}

// Capability 1.1 is named as revision 11, which is 1 x 10 + 1. The driver-older case expects the
// warning to carry the driver's 12080, while the emulation case carries 13000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityCheck,
    ::testing::Values(check_case{"capability_1_1_is_too_low", 1, 1, 13000, 13000,
                                 "CUDA ERROR: Compute model (Revision 11) is too low", 0, false},
                      check_case{"capability_1_2_passes_without_limits", 1, 2, 13000, 13000, nullptr, 12,
                                 false},
                      check_case{"capability_2_0_sets_the_limits", 2, 0, 13000, 13000, nullptr, 20, true},
                      check_case{"emulation_device_is_refused", 9999, 9999, 13000, 13000,
                                 "CUDA ERROR: Runtime (Version 13000) is too low", earlier_revision, false},
                      check_case{"driver_older_than_runtime_is_refused", 7, 5, 12080, 13000,
                                 "CUDA ERROR: Runtime (Version 12080) is too low", earlier_revision, false},
                      check_case{"driver_equal_to_runtime_passes", 7, 5, 13000, 13000, nullptr, 75, true}),
    [](const auto& info) { return std::string(info.param.name); });

// No device at all is expected to be an error, not a warning, and to leave nothing enabled.
TEST_F(DeviceSetup, NoDeviceIsAnInitialisationError) {
    stand_in::set_devices({});
    EXPECT_FALSE(qv_setup_cuda_context(-1, no_gl_device));
    EXPECT_EQ(errors(),
              std::vector<std::string>{"CUDA Initialisation error: no CUDA-capable device is detected"});
    EXPECT_TRUE(report_lines().empty());
    EXPECT_EQ(qv_cuda_enabled(), 0);
    EXPECT_EQ(qv_cuda_device_index(), -1);
}

TEST_F(DeviceSetup, MissingDriverIsAnInitialisationError) {
    stand_in::simulate_missing_driver(true);
    EXPECT_FALSE(qv_setup_cuda_context(-1, no_gl_device));
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "CUDA Initialisation error: CUDA driver version is insufficient for CUDA runtime version"});
    EXPECT_EQ(qv_cuda_enabled(), 0);
    EXPECT_TRUE(report_lines().empty());
}

// An error already pending in the runtime is reported once, yet set-up is expected to finish and
// pick device 0.
TEST_F(DeviceSetup, PendingErrorIsReportedAndTheSetUpGoesOn) {
    stand_in::set_pending_error(cudaErrorInvalidValue);
    EXPECT_TRUE(qv_setup_cuda_context(0, no_gl_device));
    EXPECT_EQ(errors(), std::vector<std::string>{"CUDA Initialisation error: invalid argument"});
    EXPECT_EQ(qv_cuda_device_index(), 0);
}

// ---- Report -----------------------------------------------------------------------------

struct report_case {
    const char* name;
    friend void PrintTo(const report_case& c, std::ostream* out) { *out << c.name; }
    int level;
    size_t lines;
};

class Report : public DeviceSetup, public ::testing::WithParamInterface<report_case> {};

TEST_P(Report, PrintsTheLinesOfTheMessageLevel) {
    auto device = stand_in::make_device("Quadro Test", 7, 5, 48, 1770000);
    // 24 << 30 bytes is 25769803776, or 25165824 Kb, above 2^24 = 16777216.
    device.properties.totalGlobalMem = size_t{24} << 30;  // 24 GiB: the Kb figure passes 2^24
    // A zero overlap value is expected to print as "Not Allowed".
    device.gpu_overlap = 0;
    stand_in::set_devices({device});
    // The driver's 13020 is expected to print as 13.20 and the runtime's 13000 as 13.00.
    stand_in::set_versions(13020, 13000);
    msg_setlevel(GetParam().level);

    ASSERT_TRUE(qv_setup_cuda_context(0, no_gl_device));

    const std::vector<std::string> all_lines = {
        "CUDA, Device name                : \"Quadro Test\"\n",
        "      Driver Version:            : 13.20\n",
        "      Runtime Version:           : 13.00\n",
        "      Compute capability         :  7.5",
        "      Global memory              :  25165824 Kb",
        "      Total constant memory      :  65536 bytes",
        "      Max. threads per block     :  1024",
        "      Max. thread dim. (block)   :  1024 1024 64",
        "      Max. block dim. (grid)     :  2147483647 65535 65535",
        "      Shared memory per block    :  48 KB",
        "      Registers per thread block :  65536",
        "      Warp size in threads       :  32",
        "      Memory pitch               :  2147483647 bytes",
        "      Clock rate                 :  1770000 KHz",
        "      Texture alignment          :  512 bytes",
        "      Device overlap             : \"Not Allowed\"",
        "      Number of multi-processors :  48",
    };
    // The expected lines are a prefix of the full list. Level 2 keeps the name, both versions,
    // capability and global memory; level 3 keeps all 17.
    const std::vector<std::string> expected(all_lines.begin(), all_lines.begin() + GetParam().lines);
    EXPECT_EQ(report_lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, Report,
                         ::testing::Values(report_case{"info_level_five_lines", 2, 5},
                                           report_case{"debug_level_seventeen_lines", 3, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Self test ---------------------------------------------------------------------------

struct self_test_case {
    const char* name;
    friend void PrintTo(const self_test_case& c, std::ostream* out) { *out << c.name; }
    void (*inject)();
    const char* error;
};

class SelfTestFailure : public DeviceSetup, public ::testing::WithParamInterface<self_test_case> {};

// The first set-up must succeed. Capture then restarts, so only the messages of the failing second
// set-up are compared.
TEST_P(SelfTestFailure, FailsCleanlyAndDisablesTheLibrary) {
    const self_test_case& c = GetParam();
    ASSERT_TRUE(qv_setup_cuda_context(0, no_gl_device));
    veltcore_testing::start_capture();

    // Arms a failure of the given allocation or launch, counted from the next set-up's self test.
    c.inject();
    EXPECT_FALSE(qv_setup_cuda_context(0, no_gl_device));

    EXPECT_EQ(errors(), std::vector<std::string>{c.error});
    // Buffers allocated before the failure must all be released.
    EXPECT_EQ(stand_in::live_allocations(), 0u);
    EXPECT_EQ(qv_cuda_enabled(), 0);
    EXPECT_EQ(qv_cuda_device_index(), -1);
    EXPECT_TRUE(report_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTestFailure,
    ::testing::Values(
        self_test_case{"first_host_buffer", [] { stand_in::fail_allocation(1); }, "Cuda: out of memory"},
        self_test_case{"second_host_buffer", [] { stand_in::fail_allocation(2); }, "Cuda: out of memory"},
        self_test_case{"device_buffer", [] { stand_in::fail_allocation(3); }, "Cuda: out of memory"},
        self_test_case{"launch_fails", [] { stand_in::fail_launch(1); },
                       "CUDA Startup Test Kernel Failed: unspecified launch failure"},
        self_test_case{"kernel_does_nothing", [] { stand_in::fail_launch(1, cudaSuccess); },
                       "CUDA Startup Test Kernel Failed: Unexpected Result"}),
    [](const auto& info) { return std::string(info.param.name); });

// The self test can run again after set-up and must release every buffer it allocated.
TEST_F(DeviceSetup, SelfTestPassesAgainAndReleasesItsBuffers) {
    ASSERT_TRUE(qv_setup_cuda_context(0, no_gl_device));
    EXPECT_TRUE(LUK_Test());
    EXPECT_EQ(stand_in::live_allocations(), 0u);
    EXPECT_TRUE(errors().empty());
}

// ---- Accessors ----------------------------------------------------------------------------

TEST_F(DeviceSetup, ForcedRevisionHidesTheNameOnly) {
    stand_in::set_devices(make_devices({{7, 5, 4, 1000000}, {8, 6, 8, 1000000}}));
    ASSERT_TRUE(qv_setup_cuda_context(1, no_gl_device));
    // Index 1 is the 8.6 device, so its revision is 86.
    EXPECT_EQ(qv_cuda_sm_revision(), 86);

    // Forcing revision 0 is expected to hide only the name; the count and index are unchanged.
    _qv_cuda_force_sm_revision(0);
    EXPECT_EQ(qv_cuda_device_name(), nullptr);
    EXPECT_EQ(qv_cuda_enabled(), 2);
    EXPECT_EQ(qv_cuda_device_index(), 1);

    _qv_cuda_force_sm_revision(35);
    EXPECT_STREQ(qv_cuda_device_name(), "device 1");
}

TEST_F(DeviceSetup, FailedSetUpAfterSuccessHidesTheOldIndex) {
    ASSERT_TRUE(qv_setup_cuda_context(0, no_gl_device));
    // A driver of 12000 is older than the runtime's 13000, so the second set-up is refused.
    stand_in::set_versions(12000, 13000);
    EXPECT_FALSE(qv_setup_cuda_context(0, no_gl_device));
    EXPECT_EQ(qv_cuda_device_index(), -1);
    EXPECT_EQ(qv_cuda_enabled(), 0);
    // The refused driver leaves the revision of the earlier set-up.
    EXPECT_EQ(qv_cuda_sm_revision(), 75);
}

}  // namespace
