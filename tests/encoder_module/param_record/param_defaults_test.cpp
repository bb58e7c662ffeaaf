// Defaults and normalisers of the parameter record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "qv_h264.h"

namespace {

std::unique_ptr<avc_e_param> defaults(int isSD, int code) {
    auto param = std::make_unique<avc_e_param>();
    std::memset(param.get(), 0x5a, sizeof *param);  // every byte the defaults leave alone must become 0
    avc_e_param_def(isSD, code, param.get());
    return param;
}

TEST(ParamDefaults, HdTwentyFivePFillsTheRecord) {
    auto param = defaults(avc_e_is_SD(1920, 1080), AVC_E_FPS_25P);
    EXPECT_EQ(param->encode_mode, AVC_E_MODE_CBR);
    EXPECT_EQ(param->compliance_mode, 1);
    EXPECT_EQ(param->reserved0, 1);
    EXPECT_EQ(param->frame_last, -1);
    EXPECT_EQ(param->frame_rate_code, AVC_E_FPS_25P);
    // The defaults pick no input layout. A session refuses layout 0 ("Unsupported input format
    // 0"), so clients such as `record_test::record` must set one themselves.
    EXPECT_EQ(param->input_format, 0);
    EXPECT_EQ(param->bit_rate, 18000000);
    EXPECT_EQ(param->bit_rate_min, 4000000);
    EXPECT_EQ(param->bit_rate_max, 40000000);
    EXPECT_EQ(param->mvc_bit_rate, 18000000);
    EXPECT_EQ(param->mvc_bit_rate_min, 4000000);
    EXPECT_EQ(param->mvc_bit_rate_max, 40000000);
    EXPECT_EQ(param->reserved5, 36000000);
    EXPECT_EQ(param->reserved6, 30);
    EXPECT_EQ(param->vbr_factor, 30);
    EXPECT_EQ(param->reserved7, 30);
    EXPECT_EQ(param->mvc_vbr_factor, 30);
    EXPECT_EQ(param->reserved8, 50);
    EXPECT_EQ(param->slice_count, 4);
    EXPECT_EQ(param->speed, 1);
    EXPECT_EQ(param->end_of_seq_nal, 1);
    EXPECT_EQ(param->end_of_stream_nal, 1);
    EXPECT_EQ(param->reserved12, 1);
    EXPECT_EQ(param->line486_start, 1);
    EXPECT_EQ(param->seg_count, 1);
    EXPECT_EQ(param->flt_count, 1);
    EXPECT_EQ(param->efc_count, 1);
    EXPECT_EQ(param->field_coding, 1);
    // Both pointer fields must come out null even though every byte started as 0x5a.
    EXPECT_EQ(param->notify_session_leave, nullptr);
    EXPECT_EQ(param->vinfo_name, nullptr);

    // Only the first segment record gets real values. The quantiser matrices are checked at a few
    // corners, not entry by entry.
    const avc_e_seg& seg = param->seg[0];
    EXPECT_EQ(seg.start_frame, -1);
    EXPECT_EQ(seg.gop_length, 30);
    EXPECT_EQ(seg.gop_min_length, 10);
    EXPECT_EQ(seg.b_frames, 2);
    EXPECT_EQ(seg.b_option, 1);
    EXPECT_EQ(seg.closed_gop, 0);
    EXPECT_EQ(seg.chroma_qp_index_offset, -1);
    EXPECT_EQ(seg.second_chroma_qp_index_offset, -1);
    EXPECT_EQ(seg.interval_s, 300);
    EXPECT_EQ(seg.reserved_after_interval_on[0], 32);
    EXPECT_EQ(seg.reserved_after_interval_on[1], 8);
    EXPECT_EQ(seg.reserved_after_interval_on[2], 8);
    EXPECT_EQ(seg.qm4x4[2][0], 9);
    EXPECT_EQ(seg.qm4x4[3][15], 19);
    EXPECT_EQ(seg.qm8x8[0][63], 24);
    EXPECT_EQ(seg.qm8x8[1][0], 9);

    EXPECT_EQ(param->flt[0].start_frame, -1);
    EXPECT_EQ(param->flt[0].reserved_after_interlaced[0], 32);
    EXPECT_EQ(param->flt[0].reserved_after_interlaced[1], 32);
    EXPECT_EQ(param->efc[0].start_frame, -1);
    EXPECT_EQ(param->efc[0].reserved0, 131072);

    // Records past the first are all zero.
    const avc_e_seg zero_seg{};
    // A byte comparison against a value-initialised record catches any 0x5a left anywhere in
    // `seg[1]`. The last filter and effect entries below are checked by a single field each.
    EXPECT_EQ(std::memcmp(&param->seg[1], &zero_seg, sizeof zero_seg), 0);
    EXPECT_EQ(param->flt[1023].start_frame, 0);
    EXPECT_EQ(param->efc[1087].reserved0, 0);
}

// One row per size and frame rate code: the compliance mode and average bit rate the defaults
// should choose for it.
struct ComplianceCase {
    int width, height, code, compliance, bit_rate;
};
class ParamDefaultsCompliance : public ::testing::TestWithParam<ComplianceCase> {};

TEST_P(ParamDefaultsCompliance, FollowsSizeClassAndFrameRate) {
    const ComplianceCase& c = GetParam();
    auto param = defaults(avc_e_is_SD(c.width, c.height), c.code);
    EXPECT_EQ(param->compliance_mode, c.compliance);
    EXPECT_EQ(param->bit_rate, c.bit_rate);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParamDefaultsCompliance,
                         ::testing::Values(ComplianceCase{720, 480, AVC_E_FPS_23_976P, 2, 6000000},
                                           ComplianceCase{720, 480, AVC_E_FPS_24P, 2, 6000000},
                                           ComplianceCase{720, 480, AVC_E_FPS_30P, 2, 6000000},
                                           ComplianceCase{720, 480, AVC_E_FPS_29_970P, 2, 6000000},
                                           ComplianceCase{720, 576, AVC_E_FPS_25P, 1, 6000000},
                                           ComplianceCase{720, 480, AVC_E_FPS_60I_NDF, 1, 6000000},
                                           ComplianceCase{1280, 720, AVC_E_FPS_24P, 1, 18000000}));

// 960x640 is the largest SD size. One more pixel in either dimension alone makes the picture HD.
TEST(ParamDefaults, PictureClassBoundary) {
    EXPECT_EQ(avc_e_is_SD(960, 640), 1);
    EXPECT_EQ(avc_e_is_SD(961, 640), 0);
    EXPECT_EQ(avc_e_is_SD(960, 641), 0);
    EXPECT_EQ(avc_e_is_SD(1920, 1080), 0);
}

// Input values for a segment, then the values `avc_e_param_chk` should leave in it. The fields are
// `int8_t` like those of `avc_e_seg`, so the extremes -128 and 127 can be fed in.
struct SegmentCase {
    const char* name;
    int8_t gop_length, chroma, alpha, beta;
    int8_t want_gop_min, want_chroma, want_alpha, want_beta;
};
// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }
class SegmentRules : public ::testing::TestWithParam<SegmentCase> {};

// `gop_min_length` and the second chroma offset are preset to 99 and 7. These values match no
// expected result, so a pass shows they were recomputed. The third record, beyond `seg_count`,
// shows the check stops at the count.
TEST_P(SegmentRules, NormaliseInPlaceThroughParamChk) {
    const SegmentCase& c = GetParam();
    auto param = defaults(0, AVC_E_FPS_25P);
    param->seg_count = 2;
    // `std::ref` makes the braced list hold references. A plain list of `avc_e_seg` would hold
    // copies, and the edits would miss the record.
    for (avc_e_seg& seg : {std::ref(param->seg[0]), std::ref(param->seg[1])}) {
        seg.gop_length = c.gop_length;
        seg.gop_min_length = 99;
        seg.chroma_qp_index_offset = c.chroma;
        seg.second_chroma_qp_index_offset = 7;
        seg.deblock_alpha_offset = c.alpha;
        seg.deblock_beta_offset = c.beta;
    }
    param->seg[2] = param->seg[1];  // beyond seg_count: untouched
    avc_e_param_chk(0, AVC_E_FPS_25P, param.get());
    for (int i = 0; i < 2; ++i) {
        const avc_e_seg& seg = param->seg[i];
        EXPECT_EQ(seg.gop_min_length, c.want_gop_min);
        EXPECT_EQ(seg.chroma_qp_index_offset, c.want_chroma);
        // The second chroma offset is expected to equal the normalised first one, whatever it held
        // before (7 here).
        EXPECT_EQ(seg.second_chroma_qp_index_offset, c.want_chroma);
        EXPECT_EQ(seg.deblock_alpha_offset, c.want_alpha);
        EXPECT_EQ(seg.deblock_beta_offset, c.want_beta);
    }
    EXPECT_EQ(param->seg[2].gop_min_length, 99);
}

// Expected shortest GOP is a third of the length but at least 6: 15 gives 6, 30 gives 10, 60 gives
// 20. Chroma offsets are clamped to -12..12. Deblocking offsets become even toward zero: 5 becomes
// 4, -3 becomes -2, 127 becomes 126.
INSTANTIATE_TEST_SUITE_P(Cases, SegmentRules,
                         ::testing::Values(SegmentCase{"Gop15", 15, -1, 0, 0, 6, -1, 0, 0},
                                           SegmentCase{"Gop30", 30, -1, 0, 0, 10, -1, 0, 0},
                                           SegmentCase{"Gop3", 3, -1, 0, 0, 6, -1, 0, 0},
                                           SegmentCase{"Gop60", 60, 0, 0, 0, 20, 0, 0, 0},
                                           SegmentCase{"ChromaBelowRange", 30, -20, 0, 0, 10, -12, 0, 0},
                                           SegmentCase{"ChromaAboveRange", 30, 13, 0, 0, 10, 12, 0, 0},
                                           SegmentCase{"OddDeblockOffsets", 30, -1, 5, -3, 10, -1, 4, -2},
                                           SegmentCase{"ExtremeDeblockOffsets", 30, -1, -128, 127, 10, -1, -128, 126}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rate with its expected rounding up and down for one size class.
struct RoundCase {
    int isSD, rate, up, down;
};
class BitRateRounding : public ::testing::TestWithParam<RoundCase> {};

TEST_P(BitRateRounding, ToTheStepOfTheSizeClass) {
    const RoundCase& c = GetParam();
    EXPECT_EQ(avc_e_bit_rate_round_up(c.isSD, c.rate), c.up);
    EXPECT_EQ(avc_e_bit_rate_round_down(c.isSD, c.rate), c.down);
}

// SD rounds in steps of 128, HD in steps of 256. For 1000 that gives 1024 up in both classes, and
// 896 or 768 down. Exact multiples and 0 are kept. A negative rate gives -768 both ways. `INT_MAX`
// in SD rounds "up" to 2,147,483,520, the largest multiple of 128 that fits, rather than
// overflowing.
INSTANTIATE_TEST_SUITE_P(Cases, BitRateRounding,
                         ::testing::Values(RoundCase{1, 1000, 1024, 896}, RoundCase{0, 1000, 1024, 768},
                                           RoundCase{1, 1024, 1024, 1024}, RoundCase{0, 0, 0, 0},
                                           RoundCase{0, -1000, -768, -768},
                                           RoundCase{1, 2147483647, 2147483520, 2147483520}));

}  // namespace
