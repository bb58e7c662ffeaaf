// Encoding through the loaded module: the stream that comes out, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "module_client.h"
#include "session_helpers.h"
#include "stream_checks.h"

using namespace module_test;

namespace {

// Members are built in declaration order, so the module is loaded before client and api take its
// interface; moving client above module would hand it the interface of an object not yet
// constructed.
class ModuleEncode : public ::testing::Test {
  protected:
    TempFolder folder;
    LoadedModule module{"encode"};
    EncodeClient client{module.api()};
    const ModuleApi& api = module.api();
};

// One worker setting for the parameterised encode test; name becomes the test's name and its
// printed form.
struct WorkerCase {
    const char* name;
    int threads;  // workers per pool
};
// Makes gtest print the case by its name in failure messages instead of the raw bytes of the
// struct.
void PrintTo(const WorkerCase& c, std::ostream* out) {
    *out << c.name;
}
class ModuleEncodeOnPools : public ModuleEncode, public ::testing::WithParamInterface<WorkerCase> {};

// With one encoding worker it codes and hands out in turn; with more, one codes while the first
// hands out. The stream is the same either way.
TEST_P(ModuleEncodeOnPools, SixtyV210FramesMakeAConformingHighProfileStream) {
    // Stops at once if the module did not load, since every later call goes through its interface.
    ASSERT_TRUE(module.loaded());
    Source source = make_source(folder, 320, 240, 60, "v210");
    ASSERT_EQ(source.pictures.size(), 60u);
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    // Three slices per picture, which the loop below counts in every access unit.
    param->slice_count = 3;
    // run_session reports failure as text, so an empty string means the session ran; the worker
    // count per pool comes from the test parameter.
    ASSERT_EQ(run_session(api, client, *param, GetParam().threads), "");

    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END);
    EXPECT_EQ(client.leave_info.code, 0);
    EXPECT_EQ(client.leave_message, "EOF reached, normal end");
    EXPECT_EQ(client.leaves, 1);
    EXPECT_EQ(client.enters, 2);
    // No picture is left lent to the encoder once the session has ended.
    EXPECT_EQ(client.outstanding, 0);
    ASSERT_EQ(client.units.size(), 60u);
    EXPECT_EQ(client.picture_notices, 60) << "a notice for every coded picture";
    for (size_t i = 0; i < client.units.size(); ++i) {
        const auto& unit = client.units[i];
        ASSERT_GE(unit.size(), 5u);
        // A four-byte start code, then header byte 9: nal_ref_idc 0 and NAL type 9, an access unit
        // delimiter opening each unit.
        EXPECT_EQ(std::vector<uint8_t>(unit.begin(), unit.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 9}))
            << "access unit " << i;
        const std::vector<int> types = nal_types(unit);
        EXPECT_EQ(std::count(types.begin(), types.end(), 9), 1) << "one delimiter in access unit " << i;
        // Types 1 and 5 are non-IDR and IDR slices; their sum must equal the slice_count of 3 set
        // above.
        const auto slices =
            std::count(types.begin(), types.end(), 1) + std::count(types.begin(), types.end(), 5);
        EXPECT_EQ(slices, 3) << "slices of access unit " << i;
    }
    // Only the last access unit closes the stream, with end-of-sequence (10) then end-of-stream
    // (11) as its final two NAL units.
    const std::vector<int> last = nal_types(client.units.back());
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2], 10);  // end of sequence
    EXPECT_EQ(last.back(), 11);            // end of stream

    const std::string stream_path = folder.path() + "/out.h264";
    write_file(stream_path, client.stream());
    const std::string probed = probe_stream(stream_path, "profile,level,width,height,pix_fmt");
    EXPECT_NE(probed.find("profile=High\n"), std::string::npos) << probed;
    EXPECT_NE(probed.find("level=32"), std::string::npos) << probed;  // an SD picture
    EXPECT_NE(probed.find("width=320"), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=240"), std::string::npos) << probed;
    // H.264 timing gives time_scale / (2 * num_units_in_tick) frames a second: 50000 / 2000 = 25,
    // matching the 25p code.
    EXPECT_EQ(traced_header(stream_path, "num_units_in_tick"), 1000);
    EXPECT_EQ(traced_header(stream_path, "time_scale"), 50000);

    const DecodedFrames frames = decoded_frames(stream_path);
    ASSERT_EQ(frames.types.size(), 60u) << frames.types;
    // Key frames every 12 pictures in display order: 60 frames give 0, 12, 24, 36 and 48.
    EXPECT_EQ(frames.key_frames, (std::vector<int>{0, 12, 24, 36, 48})) << frames.types;
    for (int key : frames.key_frames) EXPECT_EQ(frames.types[key], 'I');
    // At most two B pictures in a row, but at least one B picture somewhere in the clip.
    EXPECT_EQ(frames.types.find("BBB"), std::string::npos) << frames.types;
    EXPECT_NE(frames.types.find('B'), std::string::npos) << frames.types;
    // IDR pictures: every key frame starts with an IDR slice (NAL type 5) in coding order.
    int idr_units = 0;
    for (const auto& unit : client.units) {
        const std::vector<int> types = nal_types(unit);
        idr_units += std::count(types.begin(), types.end(), 5) > 0 ? 1 : 0;
    }
    // One IDR access unit per key frame, matching the five key frames above.
    EXPECT_EQ(idr_units, 5);

    // The decoded stream is compared with the planar copy of the source at the same size.
    const Psnr psnr = psnr_against(stream_path, source.planar_path, 320, 240);
    EXPECT_GE(psnr.y, 40.0);
    EXPECT_GE(psnr.u, 35.0);
    EXPECT_GE(psnr.v, 35.0);
    std::printf("PSNR y %.2f u %.2f v %.2f\n", psnr.y, psnr.u, psnr.v);
}

// The name lambda turns each case's name into the test's suffix, such as OnePerPool.
INSTANTIATE_TEST_SUITE_P(Workers, ModuleEncodeOnPools,
                         ::testing::Values(WorkerCase{"OnePerPool", 1}, WorkerCase{"FourPerPool", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
    const char* name;
    int mode;
    int bit_rate;
};
class ModuleBitRate : public ModuleEncode, public ::testing::WithParamInterface<RateCase> {};

// The average rate over the clip, from the stream's size and its duration at the frame rate.
TEST_P(ModuleBitRate, AverageWithinTenPercentOfTheTarget) {
    Source source = make_source(folder, 320, 240, 60, "v210");
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    param->encode_mode = GetParam().mode;
    param->bit_rate = GetParam().bit_rate;
    // CBR holds the rate within 128 bit/s either side, e.g. Cbr800k gives min 799872 and max
    // 800128; VBR gets min 0 and max twice the target.
    param->bit_rate_min = GetParam().mode == AVC_E_MODE_CBR ? GetParam().bit_rate - 128 : 0;
    param->bit_rate_max =
        GetParam().mode == AVC_E_MODE_CBR ? GetParam().bit_rate + 128 : 2 * GetParam().bit_rate;
    ASSERT_EQ(run_session(api, client, *param), "");
    ASSERT_EQ(client.units.size(), 60u);
    // 60 frames at 25 frames a second last 2.4 seconds.
    const double seconds = 60 / 25.0;
    // Bytes to bits over the duration: a 240000-byte stream gives 240000 * 8 / 2.4 = 800000 bit/s.
    const double rate = client.stream().size() * 8.0 / seconds;
    std::printf("target %d, coded %.0f bit/s\n", GetParam().bit_rate, rate);
    // A 10% band: for 800000 the coded rate must lie in 720000..880000.
    EXPECT_NEAR(rate, GetParam().bit_rate, GetParam().bit_rate * 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModuleBitRate,
                         ::testing::Values(RateCase{"Cbr800k", AVC_E_MODE_CBR, 800000},
                                           RateCase{"Cbr2M", AVC_E_MODE_CBR, 2000000},
                                           RateCase{"Vbr1200k", AVC_E_MODE_VBR, 1200000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct LayoutCase {
    const char* name;
    const char* layout;  // as ffmpeg packs it
    // code is the frame rate code handed to client_record.
    int input_format, width, height, code;
};
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}
class ModuleLayouts : public ModuleEncode, public ::testing::WithParamInterface<LayoutCase> {};

// Each input layout and awkward sizes (not a multiple of 16, or of the six pixels of a v210 group)
// come out as the source: the picture size ffprobe reads, and the PSNR against the source.
TEST_P(ModuleLayouts, DecodeCloseToTheSource) {
    const LayoutCase& c = GetParam();
    Source source = make_source(folder, c.width, c.height, 20, c.layout);
    ASSERT_EQ(source.pictures.size(), 20u);
    client.pictures = source.pictures;
    auto param = client_record(api, source, c.code, c.input_format);
    param->field_coding = 1;  // field pictures for the interlaced codes
    ASSERT_EQ(run_session(api, client, *param), "");
    ASSERT_EQ(client.units.size(), 20u);
    const std::string path = folder.path() + "/out.h264";
    write_file(path, client.stream());
    const std::string probed = probe_stream(path, "width,height");
    // The trailing newline keeps width=330 from matching a longer value such as width=3300.
    EXPECT_NE(probed.find("width=" + std::to_string(c.width) + "\n"), std::string::npos) << probed;
    EXPECT_NE(probed.find("height=" + std::to_string(c.height) + "\n"), std::string::npos) << probed;
    // Only the interlaced case checks field order; tt means top field coded and shown first.
    if (c.code == AVC_E_FPS_50I) {
        EXPECT_NE(probe_stream(path, "field_order").find("field_order=tt"), std::string::npos);
    }
    const Psnr psnr = psnr_against(path, source.planar_path, c.width, c.height);
    EXPECT_GE(psnr.y, 40.0);
    EXPECT_GE(psnr.u, 35.0);
    EXPECT_GE(psnr.v, 35.0);
}

// 352x288 is 22 by 18 macroblocks, while 330x250 leaves 10 pixels over on each side (330 =
// 20*16+10, 250 = 15*16+10).
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleLayouts,
    ::testing::Values(LayoutCase{"V210Cif", "v210", AVC_E_INPUT_V210, 352, 288, AVC_E_FPS_25P},
                      LayoutCase{"V210Interlaced", "v210", AVC_E_INPUT_V210, 352, 288, AVC_E_FPS_50I},
                      LayoutCase{"V210OddGroups", "v210", AVC_E_INPUT_V210, 330, 250, AVC_E_FPS_24P},
                      LayoutCase{"Uyvy", "uyvy422", AVC_E_INPUT_UYVY, 320, 240, AVC_E_FPS_25P},
                      LayoutCase{"Yuy2", "yuyv422", AVC_E_INPUT_YUY2, 320, 240, AVC_E_FPS_25P}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
