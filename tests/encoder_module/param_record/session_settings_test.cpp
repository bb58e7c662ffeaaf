// The rules a session applies to its copy of the record, and the records it refuses.
#include "session_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "client_record.h"

namespace {

using record_test::derived;
using record_test::record;

// Expects the record to be refused and returns the error text so cases can compare it exactly. The
// settings it fills are discarded.
std::string refusal(avc_e_param& param) {
    SessionSettings settings;
    std::string error;
    EXPECT_FALSE(derive_session_settings(param, settings, error));
    return error;
}

// In constant-rate mode (the defaults' mode) the client's own record is rewritten: the minimum and
// maximum become the average. The average itself stays unrounded in the record.
TEST(SessionRates, ConstantRateUsesTheAverageAlone) {
    auto param = record(1920, 1080, AVC_E_FPS_25P);
    param->bit_rate = 10000000;
    param->bit_rate_min = 9999872;
    param->bit_rate_max = 10000128;
    const SessionSettings settings = derived(*param);
    EXPECT_EQ(param->bit_rate, 10000000);
    EXPECT_EQ(param->bit_rate_min, 10000000);
    EXPECT_EQ(param->bit_rate_max, 10000000);
    EXPECT_TRUE(settings.constant_rate);
}

// Mode, compliance, size and the three rates handed over, then the expected rounded rates, level
// and coded picture buffer size in the settings.
struct RateCase {
    const char* name;
    int mode, compliance, width, height, average, minimum, maximum;
    int want_average, want_minimum, want_maximum, want_level, want_cpb;
};
void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }
class SessionRateRules : public ::testing::TestWithParam<RateCase> {};

// Reads the rates from the derived settings, not from the record.
TEST_P(SessionRateRules, MinimumMaximumLevelAndCaps) {
    const RateCase& c = GetParam();
    auto param = record(c.width, c.height, AVC_E_FPS_25P);
    param->encode_mode = c.mode;
    param->compliance_mode = c.compliance;
    param->bit_rate = c.average;
    param->bit_rate_min = c.minimum;
    param->bit_rate_max = c.maximum;
    const SessionSettings settings = derived(*param);
    EXPECT_EQ(settings.bit_rate, c.want_average);
    EXPECT_EQ(settings.bit_rate_min, c.want_minimum);
    EXPECT_EQ(settings.bit_rate_max, c.want_maximum);
    EXPECT_EQ(settings.level_idc, c.want_level);
    EXPECT_EQ(settings.cpb_size, c.want_cpb);
}

// HD rates round to 256: 5,000,000 becomes 4,999,936 and 1,000,000 becomes 999,936. A zero VBR
// minimum is raised to 949,888. A maximum below the average collapses all three to the average. HD
// rates are capped at 39,960,039, or at 29,370,629 in compliance 0, which also gets a 14,745,600
// buffer. An SD maximum above 15,000,000 moves to level 41. In SD compliance 2 the maximum is
// capped at 7,992,007 and the buffer is 12,000,000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRateRules,
    ::testing::Values(
        RateCase{"CbrMinimumZeroFollowsAverage", 1, 1, 1920, 1080, 5000000, 0, 5000000, 4999936, 4999936, 4999936, 41,
                 30000000},
        RateCase{"VbrMinimumZeroRaised", 2, 1, 1920, 1080, 5000000, 0, 8000000, 4999936, 949888, 8000000, 41, 30000000},
        RateCase{"VbrMaximumBelowAverageMeansConstant", 2, 1, 1920, 1080, 5000000, 2000000, 100, 4999936, 4999936,
                 4999936, 41, 30000000},
        RateCase{"HdCappedAtPeak", 2, 1, 1920, 1080, 45000000, 2000000, 50000000, 39960039, 2000000, 39960039, 41,
                 30000000},
        RateCase{"Compliance0StepsOf256AndItsCap", 2, 0, 1920, 1080, 30000000, 1000000, 35000000, 29370629, 999936,
                 29370629, 41, 14745600},
        RateCase{"SdCompliance1", 2, 1, 720, 576, 6000000, 2000000, 8000000, 6000000, 2000000, 8000000, 32, 30000000},
        RateCase{"SdAboveFifteenMillionGetsHdLevel", 2, 1, 720, 576, 6000000, 2000000, 16000000, 6000000, 2000000,
                 16000000, 41, 30000000},
        RateCase{"SdCompliance2", 2, 2, 720, 576, 6000000, 2000000, 9000000, 6000000, 2000000, 7992007, 32, 12000000}),
    [](const auto& info) { return std::string(info.param.name); });

// Size, frame rate code, GOP length, B-picture count and the `no_b_pictures` flag handed over,
// then the expected GOP length and B-picture count.
struct GopCase {
    const char* name;
    int width, height, code, gop, b_frames, no_b;
    int want_gop, want_b;
};
void PrintTo(const GopCase& c, std::ostream* out) { *out << c.name; }
class SessionGopRules : public ::testing::TestWithParam<GopCase> {};

// The capped GOP length must appear both in the settings and in the client's own first segment.
// With `no_b_pictures`, that segment's `b_option` must also be cleared.
TEST_P(SessionGopRules, CappedByFrameRateAndLevel) {
    const GopCase& c = GetParam();
    auto param = record(c.width, c.height, c.code);
    param->seg[0].gop_length = static_cast<int8_t>(c.gop);
    param->seg[0].b_frames = static_cast<int8_t>(c.b_frames);
    param->no_b_pictures = c.no_b;
    const SessionSettings settings = derived(*param);
    ASSERT_EQ(settings.segments.size(), 1u);
    EXPECT_EQ(settings.segments[0].gop_length, c.want_gop);
    EXPECT_EQ(settings.segments[0].b_frames, c.want_b);
    EXPECT_EQ(param->seg[0].gop_length, c.want_gop);
    if (c.no_b) {
        EXPECT_EQ(param->seg[0].b_option, 0);
    }
}

// HD GOPs are capped at one second of frames: 25p and 50i give 25, 29.97p gives 30, 59.94p gives
// 60. SD at level 3.2 allows twice that (24p gives 48). More than three B-pictures are cut to
// three. Shorter GOPs are kept.
INSTANTIATE_TEST_SUITE_P(Cases, SessionGopRules,
                         ::testing::Values(GopCase{"Hd25p", 1920, 1080, AVC_E_FPS_25P, 60, 3, 0, 25, 3},
                                           GopCase{"Hd50i", 1920, 1080, AVC_E_FPS_50I, 60, 5, 0, 25, 3},
                                           GopCase{"Hd24p", 1920, 1080, AVC_E_FPS_24P, 60, 2, 0, 24, 2},
                                           GopCase{"Sd24pAtLevel32", 720, 576, AVC_E_FPS_24P, 60, 2, 0, 48, 2},
                                           GopCase{"Hd29_97p", 1920, 1080, AVC_E_FPS_29_970P, 60, 2, 0, 30, 2},
                                           GopCase{"Sd30pAtLevel32", 640, 360, AVC_E_FPS_30P, 90, 2, 0, 60, 2},
                                           GopCase{"Hd50p", 1920, 1080, AVC_E_FPS_50_000P, 90, 2, 0, 50, 2},
                                           GopCase{"Hd59_94p", 1920, 1080, AVC_E_FPS_59_940P, 90, 2, 0, 60, 2},
                                           GopCase{"ShortGopKept", 1920, 1080, AVC_E_FPS_25P, 12, 2, 0, 12, 2},
                                           GopCase{"NoBPictures", 1920, 1080, AVC_E_FPS_25P, 25, 3, 1, 25, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// One change to an otherwise accepted 320x240 25p record, and the exact refusal text it must
// produce.
struct RefusalCase {
    const char* name;
    std::function<void(avc_e_param&)> edit;
    const char* text;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
class SessionRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SessionRefusals, NameTheReason) {
    auto param = record(320, 240, AVC_E_FPS_25P);
    GetParam().edit(*param);
    EXPECT_EQ(refusal(*param), GetParam().text);
}

// Frame rate codes 11 and -1 are both unknown. A segment or filter count of 256, or an effect
// count of 300, is too many. The last case is one byte short of the 864 bytes `input_line_bytes`
// gives for a 320-pixel v210 line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefusals,
    ::testing::Values(
        RefusalCase{"UnknownFrameRate", [](avc_e_param& p) { p.frame_rate_code = 11; }, "Unsupported frame rate [Unknown]"},
        RefusalCase{"NegativeFrameRate", [](avc_e_param& p) { p.frame_rate_code = -1; },
                    "Unsupported frame rate [Unknown]"},
        RefusalCase{"SixtyPWithCompliance0",
                    [](avc_e_param& p) {
                        // 60p is refused only together with compliance 0, and the message names
                        // the rate.
                        p.frame_rate_code = AVC_E_FPS_60_000P;
                        p.compliance_mode = 0;
                    },
                    "Unsupported frame rate [60.000p]"},
        RefusalCase{"NoSegment", [](avc_e_param& p) { p.seg_count = 0; }, "At least one segment settings required"},
        RefusalCase{"TooManySegments", [](avc_e_param& p) { p.seg_count = 256; }, "Too many segment settings"},
        RefusalCase{"NoEffect", [](avc_e_param& p) { p.efc_count = 0; }, "At least one effect settings required"},
        RefusalCase{"TooManyEffects", [](avc_e_param& p) { p.efc_count = 300; }, "Too many effect settings"},
        RefusalCase{"NoFilter", [](avc_e_param& p) { p.flt_count = 0; }, "At least one filter settings required"},
        RefusalCase{"TooManyFilters", [](avc_e_param& p) { p.flt_count = 256; }, "Too many filter settings"},
        RefusalCase{"UnknownMode", [](avc_e_param& p) { p.encode_mode = 9; }, "Unknown encode mode 9"},
        RefusalCase{"Stereo", [](avc_e_param& p) { p.mvc = 1; }, "Stereo (MVC) coding is not supported by this encoder"},
        RefusalCase{"SegmentReencoding", [](avc_e_param& p) { p.segre = 1; },
                    "Segment re-encoding is not supported by this encoder"},
        RefusalCase{"PassFileMode", [](avc_e_param& p) { p.encode_mode = AVC_E_MODE_CBR_VINFO; },
                    "Video information files (encode modes 4 and 5, vinfo_write) are not supported by this encoder"},
        RefusalCase{"PassFileWrite", [](avc_e_param& p) { p.vinfo_write = 1; },
                    "Video information files (encode modes 4 and 5, vinfo_write) are not supported by this encoder"},
        RefusalCase{"InverseTelecineFile", [](avc_e_param& p) { p.i32_info_use = 1; },
                    "Inverse 3:2 information files (encode mode 7, i32_info_use) are not supported by this encoder"},
        RefusalCase{"ReconstructedOutput", [](avc_e_param& p) { p.decode_output = 1; },
                    "Reconstructed picture output (decode_output) is not supported by this encoder"},
        RefusalCase{"FilteredOutput", [](avc_e_param& p) { p.filt_output = 1; },
                    "Filtered picture output (filt_output) is not supported by this encoder"},
        RefusalCase{"NoInputLayout", [](avc_e_param& p) { p.input_format = 0; }, "Unsupported input format 0"},
        RefusalCase{"UnknownInputLayout", [](avc_e_param& p) { p.input_format = 5; }, "Unsupported input format 5"},
        RefusalCase{"ZeroWidth", [](avc_e_param& p) { p.width = 0; },
                    "Picture size 0x240 is out of range (1x1 to 4096x2304)"},
        RefusalCase{"TooHigh", [](avc_e_param& p) { p.height = 2305; },
                    "Picture size 320x2305 is out of range (1x1 to 4096x2304)"},
        RefusalCase{"ShortPitch", [](avc_e_param& p) { p.pitch = p.pitch2 = 863; },
                    "Picture line pitch 863/863 is shorter than a line of 320 pixels (864 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
    const char* name;
    int width, height;
};
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}
class SessionSizeLimits : public ::testing::TestWithParam<SizeCase> {};

// Sizes out of range are refused by their values, whatever the record's other fields: the
// extremes of int included, without arithmetic on them that could overflow.
TEST_P(SessionSizeLimits, AreRefusedWithTheSize) {
    // The record starts out valid and only the size is replaced. Its pitch still fits 320 pixels,
    // so the size is the only reason for refusal.
    const SizeCase& c = GetParam();
    auto param = record(320, 240, AVC_E_FPS_25P);
    param->width = c.width;
    param->height = c.height;
    EXPECT_EQ(refusal(*param), "Picture size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                   " is out of range (1x1 to 4096x2304)");
}

// Each dimension is tried at both ends of `int`, just outside the range, negative, and in
// combination with the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionSizeLimits,
    ::testing::Values(SizeCase{"WidthIntMax", INT_MAX, 240},
                      SizeCase{"WidthJustBelowIntMax", INT_MAX - 14, 240},
                      SizeCase{"WidthIntMin", INT_MIN, 240}, SizeCase{"WidthOneTooMany", 4097, 240},
                      SizeCase{"WidthNegative", -16, 240}, SizeCase{"HeightIntMax", 320, INT_MAX},
                      SizeCase{"HeightJustBelowIntMax", 320, INT_MAX - 30},
                      SizeCase{"HeightIntMin", 320, INT_MIN}, SizeCase{"HeightNegative", 320, -720},
                      SizeCase{"BothIntMax", INT_MAX, INT_MAX}, SizeCase{"BothIntMin", INT_MIN, INT_MIN},
                      SizeCase{"IntMaxByIntMin", INT_MAX, INT_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

// Encode mode 6 judges no size, and takes none apart to do nothing.
TEST(SessionSettings, NothingToDoInModeSixWhateverTheSize) {
    // Mode 6 is accepted even with both dimensions at `INT_MAX`, which any other mode refuses.
    auto param = record(320, 240, AVC_E_FPS_25P);
    param->encode_mode = AVC_E_MODE_NONE;
    param->width = INT_MAX;
    param->height = INT_MAX;
    EXPECT_TRUE(derived(*param).does_nothing);
}

TEST(SessionSettings, NothingToDoInModeSixNeedsNoPictures) {
    auto param = record(320, 240, AVC_E_FPS_25P);
    param->encode_mode = AVC_E_MODE_NONE;
    param->input_format = 0;
    param->seg_count = 0;  // segment and effect counts matter only in modes 1 to 5
    EXPECT_TRUE(derived(*param).does_nothing);
}

TEST(SessionSettings, GeometrySlicesAndStructure) {
    auto param = record(1280, 720, AVC_E_FPS_50I);
    param->slice_count = 1;
    SessionSettings settings = derived(*param);
    // A 720-line picture sets `lines720` in the client's record itself.
    EXPECT_EQ(param->lines720, 1);
    EXPECT_EQ(settings.coded_height, 720);
    EXPECT_EQ(settings.slices, 4);  // HD pictures take at least four
    EXPECT_TRUE(settings.field_pictures);
    EXPECT_TRUE(settings.chroma_by_field);

    param = record(720, 486, AVC_E_FPS_60I_NDF);
    param->line486_start = 0;
    param->slice_count = 12;
    param->field_coding = 0;
    settings = derived(*param);
    EXPECT_EQ(settings.picture_height, 480);
    EXPECT_EQ(settings.coded_height, 480);
    EXPECT_EQ(settings.first_line, 1);
    EXPECT_EQ(settings.slices, 8);
    EXPECT_FALSE(settings.field_pictures);

    // Coded size rounds each dimension up to a multiple of 16: 330 becomes 336 and 250 becomes
    // 256. The interlaced flag the client set is cleared in its record, and the coded frame rate
    // code is written back.
    param = record(330, 250, AVC_E_FPS_24P);
    param->flt[0].interlaced = 1;  // never for 23.976p and 24p
    param->slice_count = 2;
    settings = derived(*param);
    EXPECT_EQ(settings.coded_width, 336);
    EXPECT_EQ(settings.coded_height, 256);
    EXPECT_EQ(param->flt[0].interlaced, 0);
    EXPECT_FALSE(settings.chroma_by_field);
    EXPECT_EQ(settings.slices, 2);
    EXPECT_EQ(param->coded_frame_rate_code, AVC_E_FPS_24P);
}

// SD 23.976p in compliance 1 is coded with pulldown, and the record's coded frame rate code is set
// to 0.
TEST(SessionSettings, PulldownForSdTwentyFourInCompliance1) {
    auto param = record(720, 480, AVC_E_FPS_23_976P);
    param->compliance_mode = 1;
    SessionSettings settings = derived(*param);
    EXPECT_TRUE(settings.pulldown);
    EXPECT_EQ(param->coded_frame_rate_code, 0);

    param = record(720, 480, AVC_E_FPS_23_976P);  // compliance 2 by default
    EXPECT_FALSE(derived(*param).pulldown);
}

// Records handed over out of order take effect in the order of their start: a start at the
// second field takes effect at the next frame, and of two that take effect at the same frame the
// later one sorted is in force.
TEST(SessionSettings, SegmentsTakeEffectInTheOrderOfTheirStart) {
    // All five segments start as copies of the first, so only start and GOP length tell them
    // apart. Start -1 is expected to take effect at picture 0. The start at frame 50, field 1 ties
    // with the one at 51, and the one with GOP 9 wins. So five records give four segments, and the
    // closed GOP of record 1 lands in the first.
    auto param = record(320, 240, AVC_E_FPS_25P);
    param->seg_count = 5;
    for (int i = 1; i < 5; ++i) param->seg[i] = param->seg[0];
    const int starts[5][2] = {{100, 0}, {-1, 0}, {50, 1}, {51, 0}, {20, 0}};
    const int gops[5] = {5, 12, 7, 9, 15};
    for (int i = 0; i < 5; ++i) {
        param->seg[i].start_frame = starts[i][0];
        param->seg[i].start_field = starts[i][1];
        param->seg[i].gop_length = static_cast<int8_t>(gops[i]);
    }
    param->seg[1].closed_gop = 1;
    const SessionSettings settings = derived(*param);
    ASSERT_EQ(settings.segments.size(), 4u);
    const int want[4][2] = {{0, 12}, {20, 15}, {51, 9}, {100, 5}};  // first picture, GOP length
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(settings.segments[i].first_picture, want[i][0]) << "segment " << i;
        EXPECT_EQ(settings.segments[i].gop_length, want[i][1]) << "segment " << i;
    }
    EXPECT_TRUE(settings.segments[0].closed_gop);
    EXPECT_EQ(param->seg[0].start_frame, -1);  // sorted in the copy
    EXPECT_EQ(param->seg[4].start_frame, 100);
}

// Each segment's shortest GOP is derived from its GOP length as capped by the frame rate.
TEST(SessionSettings, ShortestGopFollowsTheCappedLength) {
    // 60 is capped to 25 at 25p, and the shortest GOP of 8 is a third of 25 rounded down, not a
    // third of 60.
    auto param = record(1920, 1080, AVC_E_FPS_25P);
    param->seg[0].gop_length = 60;
    const SessionSettings settings = derived(*param);
    EXPECT_EQ(settings.segments[0].gop_length, 25);
    EXPECT_EQ(settings.segments[0].gop_min_length, 8);
}

// The first record keeps the default compliance mode. End units follow `end_nal_enable`: it gives
// both. Compliance 0 then drops only end of stream, and clearing the flag drops end of sequence
// too.
TEST(SessionSettings, EndUnitsNeverWithCompliance0EndOfStream) {
    auto param = record(320, 240, AVC_E_FPS_25P);
    param->end_nal_enable = 1;
    SessionSettings settings = derived(*param);
    EXPECT_TRUE(settings.end_of_sequence);
    EXPECT_TRUE(settings.end_of_stream);
    param->compliance_mode = 0;
    settings = derived(*param);
    EXPECT_TRUE(settings.end_of_sequence);
    EXPECT_FALSE(settings.end_of_stream);
    param->end_nal_enable = 0;
    settings = derived(*param);
    EXPECT_FALSE(settings.end_of_sequence);
}

}  // namespace
