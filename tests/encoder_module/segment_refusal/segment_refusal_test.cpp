// A later segment whose settings x264 refuses, as a client of the module sees it.
//
// The program defines x264's encoder open in front of the real one (it exports it, so the module
// copy it loads binds to it): it refuses the settings with the GOP length a test names, as x264
// refuses settings (an error through the log callback, no encoder), and forwards every other open.
// No record makes the real x264 refuse a later segment whose options it has parsed; this one
// stands for whatever x264 might refuse there, at init or, failing there, at the segment change.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <ostream>
#include <string>

extern "C" {
#include <x264.h>
}

#include "module_client.h"
#include "session_helpers.h"
#include "stream_checks.h"

namespace {

std::atomic<int> refused_gop_length{0};  // 0: every open is forwarded

using X264EncoderOpen = x264_t* (*)(x264_param_t*);

// libx264 is loaded with the module copy, out of the program's search order: ask the library
// itself (by the names x264.h's build number gives it), whose own lookup does not reach this program.
#define X264_NAMES_OF(build) "libx264.so." #build, "x264_encoder_open_" #build
#define X264_NAMES(build) X264_NAMES_OF(build)
X264EncoderOpen real_encoder_open() {
    const char* const names[] = {X264_NAMES(X264_BUILD)};
    void* library = dlopen(names[0], RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<X264EncoderOpen>(dlsym(library, names[1])) : nullptr;
}

void log_error(const x264_param_t& param, const char* format, ...) {
    if (!param.pf_log) return;
    va_list args;
    va_start(args, format);
    param.pf_log(param.p_log_private, X264_LOG_ERROR, format, args);
    va_end(args);
}

}  // namespace

// x264.h names the build's own open (x264_encoder_open_<build>) with this.
extern "C" x264_t* x264_encoder_open(x264_param_t* param) {
    static const X264EncoderOpen real = real_encoder_open();
    if (param && param->i_keyint_max == refused_gop_length.load()) {
        log_error(*param, "keyint %d is refused here\n", param->i_keyint_max);
        return nullptr;
    }
    return real ? real(param) : nullptr;
}

namespace {

using namespace module_test;

constexpr int kFrames = 16;
constexpr int kSecondSegment = 8;  // first display frame of the segment x264 refuses
constexpr int kRefusedGop = 7;
const std::string kRefusal = "The segment from frame 8: x264 refused the settings: keyint 7 is refused here";

class SegmentRefusal : public ModuleTest {
  protected:
    SegmentRefusal() : ModuleTest("segment_refusal") {}
    void SetUp() override {
        ASSERT_NE(real_encoder_open(), nullptr);
        ASSERT_NO_FATAL_FAILURE(serve_source(kFrames));
        param->seg[1] = param->seg[0];
        param->seg[1].start_frame = kSecondSegment;
        param->seg[1].gop_length = kRefusedGop;
        param->seg_count = 2;
        api.avc_e_param_chk(api.avc_e_is_SD(64, 48), AVC_E_FPS_25P, param.get());
    }
    void TearDown() override { refused_gop_length = 0; }
};

// The session is refused before it runs, naming the segment: nothing is loaded, nothing coded.
TEST_F(SegmentRefusal, ALaterSegmentIsRefusedAtInit) {
    refused_gop_length = kRefusedGop;
    EXPECT_EQ(run_session(api, client, *param), kRefusal);
    EXPECT_TRUE(client.loads.empty());
    EXPECT_TRUE(client.units.empty());
    EXPECT_EQ(client.leaves, 0);
}

class SegmentChangeRefusal : public SegmentRefusal, public ::testing::WithParamInterface<int> {};
std::string threads_name(const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + "Threads";
}

// x264 refuses the segment only when the session reaches it (init found it codeable): the session
// stops there with the reason, after every picture of the earlier segment, the B pictures still
// in the encoder's delay included, has reached the client with its notice, in its place.
TEST_P(SegmentChangeRefusal, StopsAfterTheEarlierSegmentsPictures) {
    client.register_all();
    client.attach(*param);
    create_pools(api, GetParam());
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    ASSERT_EQ(api.avc_e_session_init(errbuf, param.get(), 0), 0) << errbuf;
    refused_gop_length = kRefusedGop;
    api.avc_e_session_start();
    finish_ended_session(api, client);
    api.avc_e_terminate();

    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_ERROR);
    EXPECT_EQ(client.leave_message.rfind(kRefusal + " (", 0), 0u) << client.leave_message;
    ASSERT_EQ(client.units.size(), static_cast<size_t>(kSecondSegment));
    EXPECT_EQ(client.picture_notices, kSecondSegment);
    const std::string path = folder.path() + "/first_segment.h264";
    write_file(path, client.stream());
    EXPECT_EQ(runCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
    EXPECT_EQ(decoded_frames(path).types.size(), static_cast<size_t>(kSecondSegment));
    const std::string shown = folder.path() + "/first_segment.yuv";
    write_file(shown, planar_source(source.width, source.height, kSecondSegment));
    const std::vector<double> psnr = psnr_against(path, shown, source.width, source.height).y_per_picture;
    ASSERT_EQ(psnr.size(), static_cast<size_t>(kSecondSegment));
    for (int i = 0; i < kSecondSegment; ++i) EXPECT_GE(psnr[static_cast<size_t>(i)], 35.0) << "picture " << i;
}

// One encoding worker codes and hands out in turn; with more, one codes while another hands out.
INSTANTIATE_TEST_SUITE_P(EncodingWorkers, SegmentChangeRefusal, ::testing::Values(1, 4), threads_name);

}  // namespace
