// Segment records in force from their start frames, and the picture parameter set's chroma QP
// offset, as a separate client of the module sees them: the stream judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "h264_streams.h"
#include "module_client.h"
#include "session_helpers.h"
#include "stream_checks.h"

using namespace module_test;

namespace {

bool has_idr_slice(const TracedAccessUnit& unit) {
    return std::any_of(unit.begin(), unit.end(), [](const TracedNal& nal) {
        return nal.kind == "Slice Header" && nal.value("nal_unit_type") == 5;
    });
}

struct SegmentPlan {
    int start;  // first display frame
    int gop, b_frames;
    bool closed;
    int chroma;                             // record's chroma QP offset
    int alpha, beta;                        // slice_alpha_c0_offset_div2 and slice_beta_offset_div2 expected
    std::vector<int> intra_4x4, intra_8x8;  // expected lists 0 and 6, raster order
};

// Symmetric lists, so that the orientation of rows and columns cannot matter.
void fill_lists(avc_e_seg& seg, int base) {
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i) seg.qm4x4[k][i] = static_cast<uint8_t>(base + 2 * k + i / 4 + i % 4);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 64; ++i) seg.qm8x8[k][i] = static_cast<uint8_t>(base + 3 * k + i / 8 + i % 8);
}

class ModuleSegments : public ::testing::Test {
  protected:
    TempFolder folder;
    LoadedModule module{"segments"};
    EncodeClient client{module.api()};
    const ModuleApi& api = module.api();
};

// Three segments: from the start GOP 15 with two B pictures; from frame 40 GOP 10 without B
// pictures, deblocking offsets and chroma offset of its own and other scaling lists; from frame 75
// closed GOPs of 12 with one B picture and flat lists. The records are handed over out of order.
TEST_F(ModuleSegments, EachPictureIsCodedWithTheSegmentInForce) {
    ASSERT_TRUE(module.loaded());
    constexpr int kFrames = 120;
    Source source = make_source(folder, 176, 144, kFrames, "v210");
    ASSERT_EQ(source.pictures.size(), static_cast<size_t>(kFrames));
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    const avc_e_seg defaults = param->seg[0];

    avc_e_seg& first = param->seg[0];
    first.start_frame = -1;
    first.gop_length = 15;
    first.b_frames = 2;
    first.closed_gop = 0;
    first.chroma_qp_index_offset = -1;
    first.deblock_custom = 0;
    avc_e_seg& third = param->seg[1];
    third = defaults;
    third.start_frame = 75;
    third.gop_length = 12;
    third.b_frames = 1;
    third.closed_gop = 1;
    third.chroma_qp_index_offset = -2;
    third.deblock_custom = 1;
    third.deblock_alpha_offset = -4;
    third.deblock_beta_offset = 6;
    for (auto& list : third.qm4x4) std::fill(std::begin(list), std::end(list), 16);
    for (auto& list : third.qm8x8) std::fill(std::begin(list), std::end(list), 16);
    avc_e_seg& second = param->seg[2];
    second = defaults;
    second.start_frame = 40;
    second.gop_length = 10;
    second.b_frames = 0;
    second.closed_gop = 0;
    second.chroma_qp_index_offset = 3;
    second.deblock_custom = 1;
    second.deblock_alpha_offset = 4;
    second.deblock_beta_offset = -2;
    fill_lists(second, 10);
    param->seg_count = 3;
    api.avc_e_param_chk(api.avc_e_is_SD(176, 144), AVC_E_FPS_25P, param.get());

    auto raster = [](const uint8_t* values, int count) { return std::vector<int>(values, values + count); };
    const std::vector<SegmentPlan> plan = {
        {0, 15, 2, false, -1, 0, 0, raster(defaults.qm4x4[0], 16), raster(defaults.qm8x8[0], 64)},
        {40, 10, 0, false, 3, 2, -1, raster(second.qm4x4[0], 16), raster(second.qm8x8[0], 64)},
        {75, 12, 1, true, -2, -2, 3, std::vector<int>(16, 16), std::vector<int>(64, 16)},
    };
    ASSERT_EQ(run_session(api, client, *param), "");
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END) << client.leave_message;
    ASSERT_EQ(client.units.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(client.picture_notices, kFrames);
    EXPECT_EQ(client.outstanding, 0);

    const std::string path = folder.path() + "/segments.h264";
    write_file(path, client.stream());
    EXPECT_EQ(runCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");

    // Display order: picture types and the IDR pictures.
    const std::string types = decoded_frames(path).types;
    const std::vector<int> coded_index = media_peer::presentationOrder(path);
    ASSERT_EQ(types.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(coded_index.size(), static_cast<size_t>(kFrames));
    const std::vector<TracedAccessUnit> units = traced_access_units(path);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    std::set<int> idr_shown, intra_expected, idr_expected;
    for (int i = 0; i < kFrames; ++i) {
        const int coded = coded_index[static_cast<size_t>(i)];
        ASSERT_GE(coded, 0);
        ASSERT_LT(coded, kFrames);
        if (has_idr_slice(units[static_cast<size_t>(coded)])) idr_shown.insert(i);
    }
    for (size_t s = 0; s < plan.size(); ++s) {
        const int end = s + 1 < plan.size() ? plan[s + 1].start : kFrames;
        idr_expected.insert(plan[s].start);
        for (int i = plan[s].start; i < end; i += plan[s].gop) {
            intra_expected.insert(i);
            // Without B pictures no picture can lead a GOP: every one starts at an IDR picture.
            if (plan[s].closed || plan[s].b_frames == 0) idr_expected.insert(i);
        }
        const std::string part =
            types.substr(static_cast<size_t>(plan[s].start), static_cast<size_t>(end - plan[s].start));
        EXPECT_EQ(part.find(std::string(static_cast<size_t>(plan[s].b_frames + 1), 'B')), std::string::npos)
            << "B runs of the segment from " << plan[s].start << ": " << part;
    }
    std::set<int> intra_shown;
    for (int i = 0; i < kFrames; ++i) {
        if (types[static_cast<size_t>(i)] == 'I') intra_shown.insert(i);
    }
    EXPECT_EQ(intra_shown, intra_expected) << types;
    EXPECT_EQ(idr_shown, idr_expected) << types;
    // Every picture comes out in its place: a picture shown out of order would be far from the
    // source picture of that position in this moving clip.
    const std::vector<double> psnr =
        psnr_against(path, source.planar_path, source.width, source.height).y_per_picture;
    ASSERT_EQ(psnr.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_GE(psnr[static_cast<size_t>(i)], 35.0) << "picture " << i;

    // Coding order: each segment's pictures follow the previous segment's, so its access units are
    // a run of as many as it has frames; the headers they use are the segment's.
    const TracedNal* pps = nullptr;
    size_t segment = 0;
    for (int k = 0; k < kFrames; ++k) {
        if (segment + 1 < plan.size() && k == plan[segment + 1].start) ++segment;
        const SegmentPlan& expected = plan[segment];
        const TracedAccessUnit& unit = units[static_cast<size_t>(k)];
        SCOPED_TRACE("access unit " + std::to_string(k) + " of the segment from " +
                     std::to_string(expected.start));
        if (k == expected.start) {
            EXPECT_TRUE(has_idr_slice(unit));
            EXPECT_TRUE(std::any_of(unit.begin(), unit.end(), [](const TracedNal& nal) {
                return nal.kind == "Sequence Parameter Set";
            }));
        }
        for (const TracedNal& nal : unit) {
            if (nal.kind == "Sequence Parameter Set") {
                EXPECT_EQ(nal.value("seq_scaling_matrix_present_flag"), 0);
            }
            if (nal.kind == "Picture Parameter Set") pps = &nal;
            if (nal.kind != "Slice Header") continue;
            EXPECT_EQ(nal.value("disable_deblocking_filter_idc"), 0);
            EXPECT_EQ(nal.value("slice_alpha_c0_offset_div2"), expected.alpha);
            EXPECT_EQ(nal.value("slice_beta_offset_div2"), expected.beta);
        }
        ASSERT_NE(pps, nullptr);
        EXPECT_EQ(pps->value("chroma_qp_index_offset"), expected.chroma);
        EXPECT_EQ(pps->value("second_chroma_qp_index_offset"), expected.chroma);
        const ScalingLists lists = pps_scaling_lists(*pps);
        EXPECT_EQ(lists[0], expected.intra_4x4);
        EXPECT_EQ(lists[6], expected.intra_8x8);
    }
}

// A segment that starts at the second field of a frame takes effect at the next frame, the first
// one wholly inside it; with interval_on an IDR picture opens the first GOP that starts once
// interval_s seconds have passed since the last one.
TEST_F(ModuleSegments, SecondFieldStartsAndIdrIntervals) {
    ASSERT_TRUE(module.loaded());
    constexpr int kFrames = 90;
    Source source = make_source(folder, 64, 48, kFrames, "v210");
    ASSERT_EQ(source.pictures.size(), static_cast<size_t>(kFrames));
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    avc_e_seg& first = param->seg[0];
    first.gop_length = 10;
    first.b_frames = 2;
    first.closed_gop = 0;
    first.interval_on = 1;
    first.interval_s = 1;
    param->seg[1] = first;
    param->seg[1].start_frame = 44;
    param->seg[1].start_field = 1;
    param->seg[1].interval_on = 0;
    param->seg_count = 2;
    api.avc_e_param_chk(api.avc_e_is_SD(64, 48), AVC_E_FPS_25P, param.get());
    ASSERT_EQ(run_session(api, client, *param), "");
    ASSERT_EQ(client.units.size(), static_cast<size_t>(kFrames));

    const std::string path = folder.path() + "/fields.h264";
    write_file(path, client.stream());
    const std::string types = decoded_frames(path).types;
    const std::vector<int> coded_index = media_peer::presentationOrder(path);
    const std::vector<TracedAccessUnit> units = traced_access_units(path);
    ASSERT_EQ(types.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(coded_index.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    std::vector<int> idr, intra;
    for (int i = 0; i < kFrames; ++i) {
        if (types[static_cast<size_t>(i)] == 'I') intra.push_back(i);
        if (has_idr_slice(units[static_cast<size_t>(coded_index[static_cast<size_t>(i)])])) idr.push_back(i);
    }
    // 25 frames a second: the GOP at 30 is the first one a second after 0; the segment from 45
    // starts again at an IDR picture and keeps open GOPs.
    EXPECT_EQ(idr, (std::vector<int>{0, 30, 45}));
    EXPECT_EQ(intra, (std::vector<int>{0, 10, 20, 30, 40, 45, 55, 65, 75, 85}));
}

// A later segment whose settings the encoder cannot code refuses the session before it runs, and
// says which segment.
TEST_F(ModuleSegments, ALaterSegmentTheEncoderCannotCodeRefusesTheSession) {
    ASSERT_TRUE(module.loaded());
    Source source = make_source(folder, 64, 48, 8, "v210");
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    param->seg[1] = param->seg[0];
    param->seg[1].start_frame = 4;
    param->seg[1].qm4x4[0][0] = 0;  // no scaling list holds a 0
    param->seg_count = 2;
    const std::string refused = run_session(api, client, *param);
    EXPECT_EQ(refused.rfind("The segment from frame 4: x264 refused the option cqm4iy=0,", 0), 0u) << refused;
    EXPECT_TRUE(client.loads.empty());
}

struct ChromaCase {
    const char* name;
    int speed, fast_mb, fast_slice;
    int offset;
};
void PrintTo(const ChromaCase& c, std::ostream* out) {
    *out << c.name;
}
class ModuleChromaOffset : public ModuleSegments, public ::testing::WithParamInterface<ChromaCase> {};

// The picture parameter set carries the record's offset at every speed, whatever psychovisual
// optimisations the encoder runs at that speed.
TEST_P(ModuleChromaOffset, PictureParameterSetCarriesTheRecordsOffset) {
    ASSERT_TRUE(module.loaded());
    const ChromaCase& c = GetParam();
    Source source = make_source(folder, 64, 48, 8, "v210");
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    param->speed = c.speed;
    param->speed_fast_mb = c.fast_mb;
    param->speed_fast_slice = c.fast_slice;
    param->seg[0].chroma_qp_index_offset = static_cast<int8_t>(c.offset);
    api.avc_e_param_chk(api.avc_e_is_SD(64, 48), AVC_E_FPS_25P, param.get());
    ASSERT_EQ(run_session(api, client, *param), "");
    ASSERT_EQ(client.units.size(), 8u);
    const std::string path = folder.path() + "/chroma.h264";
    write_file(path, client.stream());
    EXPECT_EQ(traced_header(path, "chroma_qp_index_offset"), c.offset);
    EXPECT_EQ(traced_header(path, "second_chroma_qp_index_offset"), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ModuleChromaOffset,
                         ::testing::Values(ChromaCase{"BestAtTwelve", 0, 0, 0, 12},
                                           ChromaCase{"BestAtMinusOne", 0, 0, 0, -1},
                                           ChromaCase{"BestAtMinusEleven", 0, 0, 0, -11},
                                           ChromaCase{"NormalAtMinusOne", 1, 0, 0, -1},
                                           ChromaCase{"NormalAtMinusEleven", 1, 0, 0, -11},
                                           ChromaCase{"PluginNormalAtMinusOne", 1, 1, 0, -1},
                                           ChromaCase{"PluginNormalAtMinusTwelve", 1, 1, 0, -12},
                                           ChromaCase{"FastestAtThree", 2, 1, 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
    const char* name;
    int speed, fast_mb;
};
void PrintTo(const SpeedCase& c, std::ostream* out) {
    *out << c.name;
}
class ModuleChromaOffsetRange : public ModuleSegments, public ::testing::WithParamInterface<SpeedCase> {};

// Every offset of -12..12 is carried exactly at each speed, with or without the encoder's
// psychovisual optimisations: a segment of two frames for each offset, so that the picture
// parameter set of each one comes out in the stream.
TEST_P(ModuleChromaOffsetRange, EveryOffsetIsCarriedExactly) {
    ASSERT_TRUE(module.loaded());
    constexpr int kLowest = -12, kOffsets = 25, kFramesEach = 2, kFrames = kOffsets * kFramesEach;
    Source source = make_source(folder, 64, 48, kFrames, "v210");
    ASSERT_EQ(source.pictures.size(), static_cast<size_t>(kFrames));
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    param->speed = GetParam().speed;
    param->speed_fast_mb = GetParam().fast_mb;
    const avc_e_seg first = param->seg[0];
    for (int s = 0; s < kOffsets; ++s) {
        avc_e_seg& seg = param->seg[s];
        seg = first;
        seg.start_frame = s == 0 ? -1 : s * kFramesEach;
        seg.chroma_qp_index_offset = static_cast<int8_t>(kLowest + s);
    }
    param->seg_count = kOffsets;
    api.avc_e_param_chk(api.avc_e_is_SD(64, 48), AVC_E_FPS_25P, param.get());
    ASSERT_EQ(run_session(api, client, *param), "");
    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END) << client.leave_message;

    const std::string path = folder.path() + "/offsets.h264";
    write_file(path, client.stream());
    const std::vector<TracedAccessUnit> units = traced_access_units(path);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    // Each segment's pictures are coded after the previous segment's, from an IDR picture with
    // the segment's own parameter sets.
    const TracedNal* pps = nullptr;
    for (int k = 0; k < kFrames; ++k) {
        const int offset = kLowest + k / kFramesEach;
        SCOPED_TRACE("access unit " + std::to_string(k) + ", offset " + std::to_string(offset));
        for (const TracedNal& nal : units[static_cast<size_t>(k)]) {
            if (nal.kind == "Picture Parameter Set") pps = &nal;
        }
        ASSERT_NE(pps, nullptr);
        EXPECT_EQ(pps->value("chroma_qp_index_offset"), offset);
        EXPECT_EQ(pps->value("second_chroma_qp_index_offset"), offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, ModuleChromaOffsetRange,
                         ::testing::Values(SpeedCase{"Best", 0, 0}, SpeedCase{"Normal", 1, 0},
                                           SpeedCase{"PluginNormal", 1, 1}, SpeedCase{"Fastest", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
