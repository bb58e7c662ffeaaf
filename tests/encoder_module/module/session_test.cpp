// The module's contract around the stream: exports, pools, how sessions end, and bad input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "module_client.h"
#include "session_helpers.h"
#include "stream_checks.h"
#include "veltcore.h"
#include "veltcore_testing.h"

using namespace module_test;
using namespace std::chrono_literals;

namespace {

// Names of this process's threads that belong to the encoder pools.
std::multiset<std::string> pool_threads() {
    // Each entry under /proc/self/task is one thread of this process; its comm file holds the
    // thread's name.
    std::multiset<std::string> names;
    // If the directory cannot be opened the loop condition yields nullptr at once and an empty set
    // is returned.
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        // Skips the . and .. entries.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // rfind at position 0 is a prefix test: only names starting H264_ count.
        if (std::getline(comm, name) && name.rfind("H264_", 0) == 0) names.insert(name);
    }
    if (tasks) closedir(tasks);
    return names;
}

// Each test gets 8 served pictures and a capture of host messages at debug level; TearDown ends
// the capture and restores the info level.
class ModuleSession : public ModuleTest {
  protected:
    ModuleSession() : ModuleTest("session") {}
    void SetUp() override {
        // The assertion inside serve_source only ends that helper; wrapping it stops SetUp too
        // when it fails.
        ASSERT_NO_FATAL_FAILURE(serve_source(8));
        veltcore_testing::start_capture();
        // Debug level is needed to capture the normal-end line, which arrives at debug and not at
        // error.
        msg_setlevel(QV_MSG_DEBUG);
    }
    void TearDown() override {
        veltcore_testing::stop_capture();
        msg_setlevel(QV_MSG_INFO);
    }
    // Lines "H264: ..." the host received at one level.
    std::vector<std::string> host_lines(int level) {
        std::vector<std::string> lines;
        for (const auto& text : veltcore_testing::captured_texts(level)) {
            if (text.rfind("H264: ", 0) == 0) lines.push_back(text);
        }
        return lines;
    }
};

TEST(ModuleExports, ExactlyTheInterfaceIsExported) {
    // Lists defined dynamic symbols, keeps the name column and sorts it, so any added or missing
    // export changes the string.
    const std::string listing = runCommand("nm -D --defined-only '" + shipped_module() + "' | awk '{print $3}' | sort");
    EXPECT_EQ(listing,
              "avc_e_bit_rate_round_down\navc_e_bit_rate_round_up\navc_e_create\navc_e_efc_chk\navc_e_efc_def\n"
              "avc_e_flt_chk\navc_e_flt_def\navc_e_is_SD\navc_e_param_chk\navc_e_param_def\navc_e_seg_chk\n"
              "avc_e_seg_def\navc_e_seg_def_qm\navc_e_session_done\navc_e_session_init\navc_e_session_start\n"
              "avc_e_session_stop\navc_e_session_stop_sync\navc_e_terminate\navc_register__avc_e_decode_allocate\n"
              "avc_register__avc_e_decode_commit\navc_register__avc_e_filt_allocate\n"
              "avc_register__avc_e_filt_commit\navc_register__avc_e_imp_free\navc_register__avc_e_imp_load\n"
              "avc_register__avc_e_notify_gop\navc_register__avc_e_notify_i32_analyze\n"
              "avc_register__avc_e_stm_allocate\navc_register__avc_e_stm_commit\navc_register_opaqueptr\n");
}

TEST(ModulePools, CreateStartsNamedWorkersAndTerminateJoinsThem) {
    LoadedModule module("pools");
    ASSERT_TRUE(module.loaded());
    // With 8 threads each of the three pools is expected to hold four workers, numbered 0 to 3.
    create_pools(module.api(), 8);
    std::multiset<std::string> expected;
    for (const char* pool : {"imp", "pre", "enc"}) {
        for (int i = 0; i < 4; ++i) expected.insert(std::string("H264_") + pool + "_" + std::to_string(i));
    }
    // A multiset, so two threads with the same name would count twice and fail the comparison.
    EXPECT_EQ(pool_threads(), expected);  // every worker is running when create returns
    // Terminate returns 0 and no H264_ thread is left afterwards.
    EXPECT_EQ(module.api().avc_e_terminate(), 0);
    EXPECT_TRUE(pool_threads().empty());

    // Pools can be created again after terminate; with 1 thread each pool gets a single worker.
    create_pools(module.api(), 1);
    EXPECT_EQ(pool_threads(), (std::multiset<std::string>{"H264_enc_0", "H264_imp_0", "H264_pre_0"}));
    module.api().avc_e_terminate();
    EXPECT_TRUE(pool_threads().empty());
}

TEST_F(ModuleSession, NormalEndIsReportedOnceAndSurvivesStopSync) {
    ASSERT_EQ(run_session(api, client, *param), "");
    EXPECT_EQ(client.leaves, 1);
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END);
    EXPECT_EQ(client.leave_info.code, 0);
    EXPECT_EQ(client.units.size(), 8u);
    // A normal end produces exactly one host line, at debug level, and none at error.
    EXPECT_EQ(host_lines(QV_MSG_DEBUG), (std::vector<std::string>{"H264: EOF reached, normal end"}));
    EXPECT_TRUE(host_lines(QV_MSG_ERROR).empty());
    // Frames were asked for in order, each once, and all given back in loading order.
    EXPECT_EQ(client.loads, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(client.frees, client.loads);
}

TEST_F(ModuleSession, EndOfInputAtTheFirstPictureEndsNormallyWithoutAskingAgain) {
    int asked = 0;
    // The hook takes over every load and reports status -1; the session then ends normally after a
    // single request and no units.
    client.load_hook = [&](int, char*, int* status) {
        ++asked;
        *status = -1;
        return true;
    };
    ASSERT_EQ(run_session(api, client, *param), "");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END);
    EXPECT_TRUE(client.units.empty());
}

TEST_F(ModuleSession, WithoutALoadCallbackTheInputHasEnded) {
    client.register_all();
    // Clearing the load callback after register_all leaves the session with no input; it still
    // ends normally and nothing is loaded.
    api.avc_register__avc_e_imp_load(nullptr);
    client.attach(*param);
    create_pools(api, 2);
    EXPECT_EQ(encode_on_pools(api, client, *param), "");
    api.avc_e_terminate();
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END);
    EXPECT_TRUE(client.loads.empty());
}

// arrange sets up callbacks before attach; code is the expected leave code and message_start a
// prefix of the leave message.
struct FailureCase {
    const char* name;
    std::function<void(EncodeClient&, const ModuleApi&)> arrange;
    int code;
    const char* message_start;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
class ModuleFailures : public ModuleSession, public ::testing::WithParamInterface<FailureCase> {};

// A failure ends the session with an error: one leave with the failing code and text, one host
// line, every picture given back, and the pools ready for the next session.
TEST_P(ModuleFailures, EndTheSessionWithAnError) {
    // Runs before attach and create_pools, so its registrations are the ones this session sees.
    GetParam().arrange(client, api);
    client.attach(*param);
    create_pools(api);
    ASSERT_EQ(encode_on_pools(api, client, *param), "");

    EXPECT_EQ(client.leaves, 1);
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_ERROR);
    EXPECT_EQ(client.leave_info.code, GetParam().code);
    EXPECT_EQ(client.leave_message.rfind(GetParam().message_start, 0), 0u) << client.leave_message;
    // The message goes on to name the source file where the failure was found.
    EXPECT_NE(client.leave_message.find(".cpp, "), std::string::npos) << "names where it was found";
    // Exactly one error line, the leave message with the host's "H264: " prefix.
    EXPECT_EQ(host_lines(QV_MSG_ERROR), (std::vector<std::string>{"H264: " + client.leave_message}));
    EXPECT_EQ(client.outstanding, 0);

    // The same pools run a good session afterwards.
    EncodeClient good(api);
    good.pictures = source.pictures;
    good.register_all();
    good.attach(*param);
    EXPECT_EQ(encode_on_pools(api, good, *param), "");
    api.avc_e_terminate();
    EXPECT_EQ(good.leave_info.reason, AVC_E_STOPPED_NORMAL_END);
    EXPECT_EQ(good.units.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleFailures,
    ::testing::Values(
        FailureCase{"LoadFailsWithItsOwnText",
                    [](EncodeClient& c, const ModuleApi&) {
                        c.register_all();
                        c.load_hook = [](int frame, char* errbuf, int* status) {
                            // Only frame 3 is taken over; its text and status -7 become the leave
                            // message's start and the leave code.
                            if (frame != 3) return false;
                            std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "picture 3 is unreadable");
                            *status = -7;
                            return true;
                        };
                    },
                    -7, "picture 3 is unreadable ("},
        FailureCase{"NullStreamBuffer",
                    [](EncodeClient& c, const ModuleApi&) {
                        c.register_all();
                        // Every buffer request is refused.
                        c.refuse_buffer = [](int) { return true; };
                    },
                    -1, "The stream buffer callback (avc_e_stm_allocate) returned no buffer ("},
        FailureCase{"NoReleaseCallback",
                    [](EncodeClient& c, const ModuleApi& api) {
                        c.register_all();
                        api.avc_register__avc_e_imp_free(nullptr);
                        // Starting the count at -1 lets the later check of 0 hold with that one
                        // picture never returned.
                        c.outstanding = -1;  // the first picture stays lent: it cannot be handed back
                    },
                    -1, "No picture release callback (avc_e_imp_free) is registered ("},
        FailureCase{"NoStreamCallbacks",
                    [](EncodeClient& c, const ModuleApi& api) {
                        c.register_all();
                        // Only the commit callback is cleared, yet the message names both, so
                        // missing either one ends the session.
                        api.avc_register__avc_e_stm_commit(nullptr);
                    },
                    -1, "No stream callbacks (avc_e_stm_allocate, avc_e_stm_commit) are registered ("}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleSession, StopWhileTheClientBlocksInALoad) {
    client.register_all();
    client.attach(*param);
    // Loads now block until hold_loads is cleared.
    client.hold_loads = true;
    char errbuf[AVC_E_ERRBUF_SIZE];
    create_pools(api);
    ASSERT_EQ(api.avc_e_session_init(errbuf, param.get(), 0), 0);
    api.avc_e_session_start();
    // Gives the workers time to enter the blocking load before the stop.
    std::this_thread::sleep_for(20ms);
    api.avc_e_session_stop();
    // The end is reported while the load still blocks; the client then lets the load return.
    ASSERT_TRUE(client.wait_for_leave());
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_ABORT_USER);
    EXPECT_EQ(client.leave_info.code, -1);
    EXPECT_EQ(client.leave_message, "Abort caused by user interrupt");
    // Cleared before stop_sync, so the blocked load can return and its picture be freed.
    client.hold_loads = false;
    api.avc_e_session_stop_sync();
    api.avc_e_session_done(errbuf, 0, 0);
    api.avc_e_terminate();
    EXPECT_EQ(client.leaves, 1);
    EXPECT_EQ(client.outstanding, 0);  // the picture of the blocked load came back
    EXPECT_EQ(host_lines(QV_MSG_ERROR), (std::vector<std::string>{"H264: Abort caused by user interrupt"}));
}

// The first attempt comes before create_pools and is refused with text; the pools are then created
// and used.
TEST_F(ModuleSession, RefusedInitLeavesThePoolsUsable) {
    client.register_all();
    client.attach(*param);
    EXPECT_EQ(encode_on_pools(api, client, *param),
              "The worker pools are not running (avc_e_create with at least one thread comes first)");
    create_pools(api);
    // 11 lies outside the codes 0..10 tried by ModuleTiming and is refused as unknown.
    param->frame_rate_code = 11;
    EXPECT_EQ(encode_on_pools(api, client, *param), "Unsupported frame rate [Unknown]");
    param->frame_rate_code = AVC_E_FPS_25P;
    // Restored code runs normally, so neither refusal left the pools unusable; only this run
    // produces the 8 units.
    EXPECT_EQ(encode_on_pools(api, client, *param), "");
    api.avc_e_terminate();
    EXPECT_EQ(client.units.size(), 8u);
}

TEST_F(ModuleSession, ARegistrationReplacesTheEarlierOne) {
    client.register_all();
    int stale_calls = 0;
    // The callback is a captureless lambda converted to a plain function pointer, so it reaches
    // the counter through a static rather than a capture.
    static int* stale = nullptr;
    stale = &stale_calls;
    api.avc_register__avc_e_stm_commit([](void*, char*, int, int) {
        ++*stale;
        return -1;
    });
    // The second registration replaces the counting commit, so it is never called.
    client.register_all();  // the client's commit again
    ASSERT_EQ(run_session(api, client, *param), "");
    EXPECT_EQ(stale_calls, 0);
    EXPECT_EQ(client.units.size(), 8u);
}

struct TimingCase {
    int code;
    long long tick, scale;
};
class ModuleTiming : public ModuleSession, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ModuleTiming, StreamCarriesTheFrameRateCodesTiming) {
    param->frame_rate_code = GetParam().code;
    ASSERT_EQ(run_session(api, client, *param), "");
    ASSERT_EQ(client.units.size(), 8u);
    const std::string path = folder.path() + "/timing.h264";
    write_file(path, client.stream());
    EXPECT_EQ(traced_header(path, "num_units_in_tick"), GetParam().tick);
    EXPECT_EQ(traced_header(path, "time_scale"), GetParam().scale);
}

// Rate is time_scale / (2 * num_units_in_tick): code 2 gives 50000 / 2000 = 25, code 10 gives 50,
// code 8 gives 120000 / 2002 ≈ 59.94.
INSTANTIATE_TEST_SUITE_P(Codes, ModuleTiming,
                         ::testing::Values(TimingCase{0, 1001, 60000}, TimingCase{1, 1001, 60000},
                                           TimingCase{2, 1000, 50000}, TimingCase{3, 1001, 48000},
                                           TimingCase{4, 1000, 48000}, TimingCase{5, 1000, 50000},
                                           TimingCase{6, 1001, 60000}, TimingCase{7, 1001, 60000},
                                           TimingCase{8, 1001, 120000}, TimingCase{9, 1001, 120000},
                                           TimingCase{10, 1000, 100000}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace

namespace {

// 23.976p at 720x480 in compliance mode 1 is coded at 30000/1001 with 3:2 pulldown.
TEST(ModulePulldown, SdFilmIsCodedAtVideoRateWithPictureStructure) {
    TempFolder folder;
    LoadedModule module("pulldown");
    ASSERT_TRUE(module.loaded());
    EncodeClient client(module.api());
    Source source = make_source(folder, 720, 480, 8, "v210");
    client.pictures = source.pictures;
    auto param = client_record(module.api(), source, AVC_E_FPS_23_976P, AVC_E_INPUT_V210);
    param->compliance_mode = 1;
    ASSERT_EQ(run_session(module.api(), client, *param), "");
    ASSERT_EQ(client.units.size(), 8u);
    const std::string path = folder.path() + "/pulldown.h264";
    write_file(path, client.stream());
    EXPECT_EQ(traced_header(path, "num_units_in_tick"), 1001);
    // 60000 / (2 * 1001) ≈ 29.97 frames a second, the video rate rather than 23.976.
    EXPECT_EQ(traced_header(path, "time_scale"), 60000);
    // The flag lets pictures carry a picture structure, which the pulldown needs in the stream.
    EXPECT_EQ(traced_header(path, "pic_struct_present_flag"), 1);
}

}  // namespace
