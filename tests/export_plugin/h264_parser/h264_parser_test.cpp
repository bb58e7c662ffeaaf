// The H.264 stream parser: hand-built NAL units for the rules, x264 streams against ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "h264_stream_parser.h"
#include "h264_streams.h"
#include "nal_builder.h"
#include "test_folders.h"

namespace {

// The defaults describe a Baseline (66) picture of 10 by 8 macroblocks, 160 by 128, with
// MaxFrameNum and MaxPocLsb both 16.
struct SpsFields {
    uint8_t profile = 66;
    uint32_t widthInMbsMinus1 = 9;
    uint32_t heightInMapUnitsMinus1 = 7;
    bool frameMbsOnly = true;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsbMinus4 = 0;
    bool scalingMatrix = false;                 // high profiles only
    std::vector<int32_t> refFrameOffsets = {};  // type 1
    int32_t offsetForNonRefPic = 0;             // type 1
};

// Writes the SPS fields in syntax order (profile, a zero constraint byte, level 30, SPS id 0) and
// wraps them with header byte 0x67, NAL type 7.
std::vector<uint8_t> spsNal(const SpsFields& f) {
    NalBuilder b;
    b.bits(f.profile, 8).bits(0, 8).bits(30, 8).ue(0);
    if (f.profile == 100) {
        // Profile 100 adds chroma_format_idc 1, both bit depths minus 8 as 0, a zero bypass flag,
        // then seq_scaling_matrix_present_flag.
        b.ue(1).ue(0).ue(0).bits(0, 1).bits(f.scalingMatrix, 1);
        if (f.scalingMatrix) {
            // List 0 explicit (16 deltas), list 6 ends at once (a delta that makes the next 0).
            b.bits(1, 1);
            for (int i = 0; i < 16; ++i) b.se(i == 0 ? 0 : 1);
            // With chroma format 1 there are eight lists: lists 1 to 5 and list 7 are flagged
            // absent, and the -8 brings list 6's starting scale of 8 down to 0.
            b.bits(0, 5).bits(1, 1).se(-8).bits(0, 1);
        }
    }
    b.ue(f.log2MaxFrameNumMinus4).ue(f.pocType);
    if (f.pocType == 0) b.ue(f.log2MaxPocLsbMinus4);
    if (f.pocType == 1) {
        // Type 1 order counts: delta_pic_order_always_zero_flag 0, the non-reference offset, a
        // zero top-to-bottom offset, then the cycle length and its offsets.
        b.bits(0, 1).se(f.offsetForNonRefPic).se(0).ue(static_cast<uint32_t>(f.refFrameOffsets.size()));
        for (int32_t offset : f.refFrameOffsets) b.se(offset);
    }
    // One reference frame, no frame_num gaps, then the size in macroblocks and
    // frame_mbs_only_flag.
    b.ue(1).bits(0, 1).ue(f.widthInMbsMinus1).ue(f.heightInMapUnitsMinus1).bits(f.frameMbsOnly, 1);
    // The flag exists only when frame_mbs_only_flag is 0, so the width is one bit for field coding
    // and 0 otherwise.
    b.bits(f.frameMbsOnly ? 0 : 0, f.frameMbsOnly ? 0 : 1);  // mb_adaptive_frame_field_flag
    b.bits(1, 1).bits(0, 1);                                 // direct_8x8_inference, no cropping
    return b.nal(0x67);
}

struct Slice {
    bool idr = false;
    int refIdc = 1;
    uint32_t sliceType = 5;  // P, all slices of the picture alike
    uint32_t frameNum = 0;
    uint32_t pocLsb = 0;
    uint32_t idrPicId = 0;
    int32_t deltaPocCnt0 = 0;  // type 1
};

// Header fields: first_mb_in_slice 0, the slice type, PPS id 0, then frame_num, and idr_pic_id
// only for IDR slices.
std::vector<uint8_t> sliceNal(const SpsFields& sps, const Slice& s) {
    NalBuilder b;
    // frame_num is log2MaxFrameNumMinus4 + 4 bits wide: the default 0 gives 4 bits, so frame
    // numbers wrap at 16.
    b.ue(0).ue(s.sliceType).ue(0).bits(s.frameNum, static_cast<int>(sps.log2MaxFrameNumMinus4 + 4));
    if (s.idr) b.ue(s.idrPicId);
    if (sps.pocType == 0) b.bits(s.pocLsb, static_cast<int>(sps.log2MaxPocLsbMinus4 + 4));
    if (sps.pocType == 1) b.se(s.deltaPocCnt0);
    b.ue(0).bits(0xA5, 8);  // slice_qp_delta and some slice data
    // nal_ref_idc goes in bits 5 and 6 beside type 5 (IDR) or 1: an IDR with refIdc 1 gives 0x25,
    // a non-reference slice 0x01.
    return b.nal(static_cast<uint8_t>((s.refIdc << 5) | (s.idr ? 5 : 1)));
}

// A four-byte start code and header byte 0x09, NAL type 9, the type the ffprobe test below takes
// as the start of a picture.
const std::vector<uint8_t> kDelimiter = {0, 0, 0, 1, 0x09, 0xF0};

// The tests expect 1 for a NAL unit that begins a picture (SPS, delimiter, a slice of a new
// picture), 0 for a slice of the current one and -1 for failure.
int feed(const std::vector<uint8_t>& nal, H264DecodeState& state) {
    return detectBoundary(nal.data(), static_cast<int32_t>(nal.size()), state);
}

// Order counts of a sequence of pictures, each announced by a delimiter.
std::vector<int32_t> orderCounts(const SpsFields& sps, const std::vector<Slice>& pictures) {
    // The SPS goes first so the slice headers can be read with its field widths and order count
    // type.
    H264DecodeState state{};
    EXPECT_EQ(feed(spsNal(sps), state), 1);
    std::vector<int32_t> counts;
    for (const Slice& picture : pictures) {
        EXPECT_EQ(feed(kDelimiter, state), 1);
        EXPECT_EQ(feed(sliceNal(sps, picture), state), 0);
        counts.push_back(state.pic_order_cnt);
    }
    return counts;
}

struct StartCodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t expected;
};

class FindStartCodeTest : public ::testing::TestWithParam<StartCodeCase> {};

// findStartCode skips a start code at the very front and returns the offset of the next one, or 0
// when there is none.
TEST_P(FindStartCodeTest, ReportsTheNextStartCode) {
    const auto& c = GetParam();
    EXPECT_EQ(findStartCode(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected);
}

// For "FourByteCodeAfterPayload" the code 00 00 00 01 begins at index 2, its first zero; in
// "NoneFound" 00 00 02 is not a start code, so the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindStartCodeTest,
    ::testing::Values(
        StartCodeCase{"LeadingThreeByteCodeIsSkipped", {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 1}, 5},
        StartCodeCase{"LeadingFourByteCodeIsSkipped", {0, 0, 0, 1, 0x09, 0, 0, 1, 0x67, 1}, 5},
        StartCodeCase{"FourByteCodeAfterPayloadAtItsFirstZero", {0x65, 0x88, 0, 0, 0, 1, 0x41, 1}, 2},
        StartCodeCase{"NoneFound", {0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 2, 7}, 0},
        StartCodeCase{"TooShort", {0, 0, 1}, 0}),
    [](const auto& info) { return info.param.name; });

struct SpsCase {
    const char* name;
    SpsFields fields;
    int32_t width;
    int32_t height;
};

class ParseSpsTest : public ::testing::TestWithParam<SpsCase> {};

// The width is (widthInMbsMinus1 + 1) * 16 and the height (heightInMapUnitsMinus1 + 1) * 16,
// doubled under field coding, with no cropping applied.
TEST_P(ParseSpsTest, ReadsThePictureSize) {
    const auto& c = GetParam();
    const auto nal = spsNal(c.fields);
    H264DecodeState state{};
    ASSERT_EQ(parseSps(nal.data(), static_cast<int32_t>(nal.size()), state), 0);
    EXPECT_EQ(state.pic_width, c.width);
    EXPECT_EQ(state.pic_height, c.height);
    EXPECT_EQ(state.profile_idc, c.fields.profile);
    EXPECT_EQ(state.level_idc, 30);
    EXPECT_EQ(state.pic_order_cnt_type, static_cast<int32_t>(c.fields.pocType));
    EXPECT_EQ(state.frame_mbs_only_flag, c.fields.frameMbsOnly ? 1 : 0);
}

// 120 * 16 = 1920 by 68 * 16 = 1088; in field coding 45 * 16 = 720 and 33 * 16 * 2 = 1056.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSpsTest,
    ::testing::Values(
        SpsCase{"FullHdWithoutCropping", {.widthInMbsMinus1 = 119, .heightInMapUnitsMinus1 = 67}, 1920, 1088},
        SpsCase{"FieldCodingDoublesMapUnits",
                {.widthInMbsMinus1 = 44, .heightInMapUnitsMinus1 = 32, .frameMbsOnly = false},
                720,
                1056},
        SpsCase{"HighProfileWithScalingLists",
                {.profile = 100, .widthInMbsMinus1 = 19, .heightInMapUnitsMinus1 = 14, .scalingMatrix = true},
                320,
                240},
        SpsCase{
            "OrderCountTypeOneCycle",
            {.widthInMbsMinus1 = 9, .heightInMapUnitsMinus1 = 7, .pocType = 1, .refFrameOffsets = {2, 4, -1}},
            160,
            128}),
    [](const auto& info) { return info.param.name; });

// The LSB is 2n mod 16: at n = 8 it wraps to 0, the parser adds an MSB of 16 and the count goes on
// as 16, 18, 20; the second IDR starts again at 0.
TEST(H264ParserTest, OrderCountTypeZeroWrapsIntoTheMsbAndRestartsAtIdr) {
    const SpsFields sps{.log2MaxFrameNumMinus4 = 0, .pocType = 0, .log2MaxPocLsbMinus4 = 0};  // MaxLsb 16
    std::vector<Slice> pictures;
    pictures.push_back({.idr = true, .sliceType = 7});
    for (uint32_t n = 1; n <= 10; ++n) pictures.push_back({.frameNum = n % 16, .pocLsb = (2 * n) % 16});
    pictures.push_back({.idr = true, .sliceType = 7, .idrPicId = 1});
    pictures.push_back({.frameNum = 1, .pocLsb = 2});
    EXPECT_EQ(orderCounts(sps, pictures),
              (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 0, 2}));
}

// Type 2 counts are twice the absolute frame number: at n = 16 frame_num wraps to 0, but the frame
// number offset adds 16, so the count reaches 32.
TEST(H264ParserTest, OrderCountTypeTwoFollowsFrameNumbers) {
    const SpsFields sps{.log2MaxFrameNumMinus4 = 0, .pocType = 2};  // MaxFrameNum 16
    std::vector<Slice> pictures;
    pictures.push_back({.idr = true, .sliceType = 7});
    for (uint32_t n = 1; n <= 17; ++n) pictures.push_back({.frameNum = n % 16});
    pictures.push_back({.idr = true, .sliceType = 7, .idrPicId = 1});
    pictures.push_back({.frameNum = 1});
    std::vector<int32_t> expected;
    for (int n = 0; n <= 17; ++n) expected.push_back(2 * n);  // the frame number wraps, the count goes on
    expected.push_back(0);
    expected.push_back(2);
    EXPECT_EQ(orderCounts(sps, pictures), expected);
}

TEST(H264ParserTest, OrderCountTypeOneUsesTheReferenceCycle) {
    const SpsFields sps{.pocType = 1, .refFrameOffsets = {4, 2}, .offsetForNonRefPic = -3};
    const std::vector<Slice> pictures = {{.idr = true, .sliceType = 7},
                                         {.frameNum = 1},
                                         {.frameNum = 2},
                                         {.refIdc = 0, .frameNum = 3},
                                         {.frameNum = 3, .deltaPocCnt0 = 1}};
    // absFrameNum 1: 4; 2: 4 + 2; non-reference at 3 (absFrameNum 2): 6 - 3; 3: 4 + 2 + 4 + 1.
    EXPECT_EQ(orderCounts(sps, pictures), (std::vector<int32_t>{0, 4, 6, 3, 11}));
}

// Two slices with equal headers make one picture, so the second gives 0; a frame_num change starts
// a new picture without a delimiter, and its count and type are stored.
TEST(H264ParserTest, DelimiterStartsAPictureAndSecondSliceDoesNot) {
    const SpsFields sps;
    H264DecodeState state{};
    ASSERT_EQ(feed(spsNal(sps), state), 1);
    EXPECT_EQ(feed(kDelimiter, state), 1);
    EXPECT_EQ(feed(sliceNal(sps, {.idr = true, .sliceType = 7}), state), 0);
    EXPECT_EQ(feed(sliceNal(sps, {.idr = true, .sliceType = 7}), state), 0);
    EXPECT_EQ(feed(sliceNal(sps, {.frameNum = 1, .pocLsb = 2}), state),
              1);  // a new picture without delimiter
    EXPECT_EQ(state.pic_order_cnt, 2);
    EXPECT_EQ(state.slice_type, 5);
    EXPECT_EQ(feed(kDelimiter, state), 1);
}

// 16-bit frame_num and LSB fields make the header long enough to be cut in the middle. Every
// failed call must leave the state byte for byte as it was.
TEST(H264ParserTest, TruncatedNalUnitsFailAndLeaveTheStateAsItWas) {
    const SpsFields sps{.log2MaxFrameNumMinus4 = 12, .log2MaxPocLsbMinus4 = 12};
    H264DecodeState state{};
    ASSERT_EQ(feed(spsNal(sps), state), 1);
    ASSERT_EQ(feed(kDelimiter, state), 1);
    ASSERT_EQ(feed(sliceNal(sps, {.idr = true, .sliceType = 7}), state), 0);
    const H264DecodeState before = state;

    // frame_num 1000 and LSB 4000 need most of their 16 bits, so cuts at 5, 6 and 7 bytes all end
    // inside the header.
    const auto slice = sliceNal(sps, {.frameNum = 1000, .pocLsb = 4000});
    for (size_t length : {size_t{5}, size_t{6}, size_t{7}}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(detectBoundary(slice.data(), static_cast<int32_t>(length), state), -1);
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    }
    const auto fullSps = spsNal(sps);
    EXPECT_EQ(detectBoundary(fullSps.data(), 7, state), -1);
    EXPECT_EQ(parseSps(fullSps.data(), 7, state), -1);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    // A start code with no NAL header byte after it.
    const uint8_t noHeader[] = {0, 0, 1};
    EXPECT_EQ(detectBoundary(noHeader, 3, state), -1);
    const uint8_t allZero[] = {0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 0, 0};  // exp-Golomb code that never ends
    EXPECT_EQ(parseSps(allZero, sizeof allZero, state), -1);
}

TEST(H264ParserTest, EmulationPreventionBytesAreRemovedButNotReadPastTheEnd) {
    // frame_num 0 and a 16-bit lsb of 0 put 00 00 into the payload: the builder escapes them.
    const SpsFields sps{.log2MaxFrameNumMinus4 = 12, .log2MaxPocLsbMinus4 = 12};
    H264DecodeState state{};
    ASSERT_EQ(feed(spsNal(sps), state), 1);
    const auto slice = sliceNal(sps, {.sliceType = 7, .frameNum = 0, .pocLsb = 3});
    const uint8_t escape[] = {0, 0, 3};
    ASSERT_NE(std::search(slice.begin(), slice.end(), std::begin(escape), std::end(escape)), slice.end());
    ASSERT_EQ(feed(slice, state), 0);
    // Reading 3 shows that the escape byte was removed before the bits were read.
    EXPECT_EQ(state.pic_order_cnt_lsb, 3u);

    // A NAL unit that ends in 00 00 03: the escape is at the very end and the data runs out.
    std::vector<uint8_t> cut = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 3};
    H264DecodeState untouched = state;
    // The 03 after 00 00 ends the buffer: it is dropped as an escape, and the header then runs out
    // of data, so the call fails and leaves the state as it was.
    EXPECT_EQ(parseSliceHeader(cut.data(), static_cast<int32_t>(cut.size()), state), -1);
    EXPECT_EQ(std::memcmp(&state, &untouched, sizeof state), 0);
}

// The parser's order counts give the same presentation order as ffprobe's decoder.
struct StreamCase {
    const char* name;
    media_peer::StreamRecipe recipe;
    // Set for streams long enough that some order count MSB must rise above 0.
    bool orderCountsWrap = false;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class ParserAgainstFfprobeTest : public ::testing::TestWithParam<StreamCase> {};

// Walks each NAL unit from one start code to the next through detectBoundary. A delimiter opens a
// picture record, its slices fill in the count and decode index, and order counts restart at each
// IDR. Sorting by (IDR period, count) should then give ffprobe's presentation order as decode
// indices.
TEST_P(ParserAgainstFfprobeTest, PresentationOrderMatches) {
    plugin_test::TempFolder folder;
    const std::string path = folder.path() + "/stream.h264";
    ASSERT_TRUE(media_peer::makeX264Stream(GetParam().recipe, path));
    const auto stream = media_peer::readBytes(path);
    const auto codes = media_peer::startCodes(stream);

    // Per picture: the order count and how many IDR pictures came before it.
    struct Picture {
        int period;
        int32_t poc;
        int decode;
    };
    std::vector<Picture> pictures;
    int32_t largestMsb = 0;
    H264DecodeState state{};
    // Starts at -1 so the first IDR picture makes period 0.
    int period = -1;
    for (size_t i = 0; i < codes.size(); ++i) {
        const size_t end = i + 1 < codes.size() ? codes[i + 1] : stream.size();
        const int result =
            detectBoundary(stream.data() + codes[i], static_cast<int32_t>(end - codes[i]), state);
        ASSERT_GE(result, 0) << "NAL unit " << i;
        const uint8_t type = media_peer::nalTypeAt(stream, codes[i]);
        // Checked after every NAL unit, so any wrap anywhere in the stream is seen.
        largestMsb = std::max(largestMsb, state.pic_order_cnt_msb);
        if (type == 9) pictures.push_back({period, 0, -1});
        // Only the first IDR slice of a picture counts: after it, decode is set, and the picture's
        // later slices do not bump the period again.
        if (type == 5 && pictures.back().decode == -1) ++period;
        if (type == 1 || type == 5) {
            pictures.back().period = period;
            pictures.back().poc = state.pic_order_cnt;
            pictures.back().decode = static_cast<int>(pictures.size()) - 1;
        }
    }
    std::vector<int> ours(pictures.size());
    std::iota(ours.begin(), ours.end(), 0);
    // A stable sort keeps decode order among equal keys, so the result does not depend on how the
    // sort breaks ties.
    std::stable_sort(ours.begin(), ours.end(), [&](int a, int b) {
        return std::pair(pictures[a].period, pictures[a].poc) <
               std::pair(pictures[b].period, pictures[b].poc);
    });
    const std::vector<int> theirs = media_peer::presentationOrder(path);
    // ffprobe has to report one entry per frame of the recipe, or the comparison below would prove
    // nothing.
    ASSERT_EQ(theirs.size(), static_cast<size_t>(GetParam().recipe.frames));
    EXPECT_EQ(ours, theirs);
    if (GetParam().orderCountsWrap) {
        EXPECT_GT(largestMsb, 0) << "the stream should make the order counts wrap";
    }
}

// Each recipe gives x264 options, a frame rate and a frame count. The cases are: P frames only, a
// B pyramid, an open GOP long enough to wrap the counts, and top-field-first interlacing.
INSTANTIATE_TEST_SUITE_P(
    X264, ParserAgainstFfprobeTest,
    ::testing::Values(
        StreamCase{"PFramesOnly", {"--bframes 0 --keyint 20", "25", 50}},
        StreamCase{"BPyramid", {"--bframes 3 --b-adapt 0 --b-pyramid normal --keyint 24", "30000/1001", 60}},
        StreamCase{"OpenGopOrderCountsWrap",
                   {"--bframes 2 --b-adapt 0 --keyint 12 --open-gop", "24000/1001", 100},
                   true},
        StreamCase{"Interlaced", {"--bframes 2 --b-adapt 0 --tff", "25", 40}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
