// The module's frame-rate codes and the values the session writes into the parameter record.
#include "encoder_parameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lh264_session.h"

namespace {

struct RateCase {
    const char* name;
    double frameRate;
    bool interlaced;
    int code;
};

class FrameRateCodeTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateCodeTest, MapsTheRateAndInterlaceFlag) {
    EXPECT_EQ(frameRateCode(GetParam().frameRate, GetParam().interlaced), GetParam().code);
}

// The table shows 23.976 and 24000 / 1001 sharing a code and 48 mapping to the 24P code. The
// interlaced 30000 / 1001 and 60000 / 1001 rates get progressive codes, while 50 and 60 get
// interlaced codes only when flagged.
INSTANTIATE_TEST_SUITE_P(Rates, FrameRateCodeTest,
                         ::testing::Values(RateCase{"Film", 24000.0 / 1001, false, AVC_E_FPS_23_976P},
                                           RateCase{"Film23976", 23.976, false, AVC_E_FPS_23_976P},
                                           RateCase{"Cinema", 24, false, AVC_E_FPS_24P},
                                           RateCase{"Fortyeight", 48, false, AVC_E_FPS_24P},
                                           RateCase{"Pal", 25, false, AVC_E_FPS_25P},
                                           RateCase{"NtscEvenInterlaced", 30000.0 / 1001, true,
                                                    AVC_E_FPS_29_970P},
                                           RateCase{"Thirty", 30, false, AVC_E_FPS_30P},
                                           RateCase{"FiftyInterlaced", 50, true, AVC_E_FPS_50I},
                                           RateCase{"FiftyProgressive", 50, false, AVC_E_FPS_50_000P},
                                           RateCase{"NtscDouble", 60000.0 / 1001, true, AVC_E_FPS_59_940P},
                                           RateCase{"SixtyInterlaced", 60, true, AVC_E_FPS_60I_NDF},
                                           RateCase{"SixtyProgressive", 60, false, AVC_E_FPS_60_000P}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* output;
    const char* temporary;
};

class SlowStartNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SlowStartNameTest, ReplacesOnlyTheFileNamesExtension) {
    // Only the part after the last dot of the file name is dropped, and "_SlowStart.mp4" always
    // follows; a dot in a folder name is left in place, as is any dot before the last one.
    EXPECT_EQ(slowStartName(GetParam().output), GetParam().temporary);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SlowStartNameTest,
    ::testing::Values(NameCase{"Extension", "out/clip.mp4", "out/clip_SlowStart.mp4"},
                      NameCase{"DotInAFolder", "out.v2/clip", "out.v2/clip_SlowStart.mp4"},
                      NameCase{"NoExtension", "clip", "clip_SlowStart.mp4"},
                      NameCase{"LastDotCounts", "a/clip.final.mov", "a/clip.final_SlowStart.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

class ParameterRecordTest : public ::testing::Test {
  protected:
    // Each call replaces record_, so a reference from an earlier call must be used before the next
    // call. The record starts with the 25P rate code so coded_frame_rate_code can be checked
    // against it, and it is written for 50 frames of 320 × 240 with the fixture as the opaque
    // pointer.
    const avc_e_param& written(const StartParams& params) {
        record_ = std::make_unique<avc_e_param>();
        record_->frame_rate_code = AVC_E_FPS_25P;
        writeEncoderParameters(*record_, params, 50, 320, 240, this);
        return *record_;
    }
    // A 25 fps, 10 Mbit/s CBR session at quality 1 with a GOP of 15: the base that each test
    // changes.
    static StartParams defaults() {
        StartParams params;
        params.frameRate = 25;
        params.videoBitRate = 10'000'000;
        params.quality = 1;
        params.gopSize = 15;
        return params;
    }
    std::unique_ptr<avc_e_param> record_;
};

TEST_F(ParameterRecordTest, DescribesTheFileAndTheSession) {
    const avc_e_param& p = written(defaults());
    // The pointer passed to writeEncoderParameters is stored as the notify opaque, next to the two
    // session callbacks.
    EXPECT_EQ(p.notify_opaque, this);
    EXPECT_NE(p.notify_session_enter, nullptr);
    EXPECT_NE(p.notify_session_leave, nullptr);
    // The last frame index: 50 frames are numbered 0 to 49.
    EXPECT_EQ(p.frame_last, 49);
    EXPECT_EQ(p.input_format, AVC_E_INPUT_V210);
    EXPECT_EQ(p.coded_frame_rate_code, AVC_E_FPS_25P);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_EQ(p.pitch, 960);
    EXPECT_EQ(p.pitch2, 960);
    EXPECT_EQ(p.field_coding, 0);
    EXPECT_EQ(p.end_nal_enable, 1);
    EXPECT_EQ(p.seg[0].closed_gop, 1);
    EXPECT_EQ(p.flt[0].interlaced, 0);
    EXPECT_EQ(p.flt[0].conv_mode, 1);
}

TEST_F(ParameterRecordTest, ANarrowPictureGetsWholeV210Groups) {
    StartParams params = defaults();
    // A value-initialised record with no opaque pointer; only the pitch is checked.
    avc_e_param record{};
    writeEncoderParameters(record, params, 50, 2, 2, nullptr);
    EXPECT_EQ(record.pitch, 16) << "two pixels still take one 16-byte group of six";
}

TEST_F(ParameterRecordTest, ConstantAndVariableRates) {
    StartParams params = defaults();
    const avc_e_param& cbr = written(params);
    EXPECT_EQ(cbr.encode_mode, AVC_E_MODE_CBR);
    EXPECT_EQ(cbr.bit_rate, 10'000'000);
    // The CBR bounds are the rate minus and plus 128: 10,000,000 − 128 = 9,999,872 and 10,000,000
    // + 128 = 10,000,128.
    EXPECT_EQ(cbr.bit_rate_min, 9'999'872);
    EXPECT_EQ(cbr.bit_rate_max, 10'000'128);
    EXPECT_EQ(cbr.cbr, 1);

    params.vbr = 1;
    const avc_e_param& vbr = written(params);
    EXPECT_EQ(vbr.encode_mode, AVC_E_MODE_VBR);
    // VBR keeps the rate as its ceiling and sets no floor.
    EXPECT_EQ(vbr.bit_rate_min, 0);
    EXPECT_EQ(vbr.bit_rate_max, 10'000'000);
    EXPECT_EQ(vbr.cbr, 0);

    params.videoBitRate = 0;  // the module's own rates stay
    const avc_e_param& none = written(params);
    // With no rate asked for, the mode stays CBR and the rate is written as 0.
    EXPECT_EQ(none.encode_mode, AVC_E_MODE_CBR);
    EXPECT_EQ(none.bit_rate, 0);
}

struct GopCase {
    int gopSize;
    int length, minLength, bFrames;
};

// Reuses the record fixture, with the GOP size taken from the table.
class GopTest : public ParameterRecordTest, public ::testing::WithParamInterface<GopCase> {};

TEST_P(GopTest, SetsTheGopOfTheFirstSegment) {
    StartParams params = defaults();
    params.gopSize = GetParam().gopSize;
    const avc_e_seg& seg = written(params).seg[0];
    EXPECT_EQ(seg.gop_length, GetParam().length);
    EXPECT_EQ(seg.gop_min_length, GetParam().minLength);
    EXPECT_EQ(seg.b_frames, GetParam().bFrames);
}

// The rows show the length capped at 30 (50 gives 30), the minimum length one less than the size
// and kept between 1 and 6, and B frames two fewer than the size and kept between 0 and 5.
INSTANTIATE_TEST_SUITE_P(Gops, GopTest,
                         ::testing::Values(GopCase{1, 1, 1, 0}, GopCase{2, 2, 1, 0}, GopCase{6, 6, 5, 4},
                                           GopCase{15, 15, 6, 5}, GopCase{50, 30, 6, 5}),
                         [](const auto& info) { return "Gop" + std::to_string(info.param.gopSize); });

TEST_F(ParameterRecordTest, QualitySetsTheSpeedFlags) {
    StartParams params = defaults();
    // Quality 0 turns all speed options off; quality 2 sets speed 2 and both fast flags.
    params.quality = 0;
    const avc_e_param& best = written(params);
    EXPECT_EQ(best.speed, 0);
    EXPECT_EQ(best.speed_fast_mb, 0);
    EXPECT_EQ(best.speed_fast_slice, 0);
    params.quality = 2;
    const avc_e_param& fast = written(params);
    EXPECT_EQ(fast.speed, 2);
    EXPECT_EQ(fast.speed_fast_mb, 1);
    EXPECT_EQ(fast.speed_fast_slice, 1);
}

}  // namespace
