// Encoding through the loaded module: the stream that comes out, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "module_client.h"
#include "stream_checks.h"

using namespace module_test;

namespace {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvh264_test_XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One session in the order a client must keep; returns the error text of a refused init.
std::string run_session(const ModuleApi& api, EncodeClient& client, avc_e_param& param) {
    client.register_all();
    client.attach(param);
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    const avc_e_sysinfo sysinfo{1ull << 30, 8, 4};
    api.avc_e_create(errbuf, 4, -6, -2, 15, &sysinfo);
    std::string refused;
    if (api.avc_e_session_init(errbuf, &param, 0) == 0) {
        api.avc_e_session_start();
        EXPECT_TRUE(client.wait_for_leave()) << "the session did not end";
        api.avc_e_session_stop_sync();
        EXPECT_EQ(api.avc_e_session_done(errbuf, 0, 0), 0);
    } else {
        refused = errbuf;
    }
    api.avc_e_terminate();
    return refused;
}

struct Source {
    int width, height, frames;
    std::string planar_path;
    std::vector<std::vector<uint8_t>> pictures;
    int pitch;
};

Source make_source(const TempFolder& folder, int width, int height, int frames, const std::string& layout) {
    Source source{width, height, frames, folder.path() + "/source.yuv", {}, 0};
    write_file(source.planar_path, planar_source(width, height, frames));
    source.pictures = packed_by_ffmpeg(source.planar_path, width, height, frames, layout, folder.path());
    if (!source.pictures.empty()) source.pitch = static_cast<int>(source.pictures[0].size() / height);
    return source;
}

std::unique_ptr<avc_e_param> client_record(const ModuleApi& api, const Source& source, int code, int input_format) {
    auto param = std::make_unique<avc_e_param>();
    const int sd = api.avc_e_is_SD(source.width, source.height);
    api.avc_e_param_def(sd, code, param.get());
    param->input_format = input_format;
    param->width = param->src_width = source.width;
    param->height = param->src_height = source.height;
    param->pitch = param->pitch2 = source.pitch;
    param->end_nal_enable = 1;
    param->field_coding = 0;
    param->seg[0].gop_length = 12;
    param->seg[0].b_frames = 2;
    param->seg[0].closed_gop = 1;
    param->bit_rate = 1500000;
    param->bit_rate_min = 1500000 - 128;
    param->bit_rate_max = 1500000 + 128;
    api.avc_e_param_chk(sd, code, param.get());
    return param;
}

class ModuleEncode : public ::testing::Test {
  protected:
    TempFolder folder;
    LoadedModule module{"encode"};
    EncodeClient client{module.api()};
    const ModuleApi& api = module.api();
};

TEST_F(ModuleEncode, SixtyV210FramesMakeAConformingHighProfileStream) {
    ASSERT_TRUE(module.loaded());
    Source source = make_source(folder, 320, 240, 60, "v210");
    ASSERT_EQ(source.pictures.size(), 60u);
    client.pictures = source.pictures;
    auto param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    param->slice_count = 3;
    ASSERT_EQ(run_session(api, client, *param), "");

    EXPECT_EQ(client.leave_info.reason, AVC_E_STOPPED_NORMAL_END);
    EXPECT_EQ(client.leave_info.code, 0);
    EXPECT_EQ(client.leave_message, "EOF reached, normal end");
    EXPECT_EQ(client.leaves, 1);
    EXPECT_EQ(client.enters, 2);
    EXPECT_EQ(client.outstanding, 0);
    ASSERT_EQ(client.units.size(), 60u);
    for (size_t i = 0; i < client.units.size(); ++i) {
        const auto& unit = client.units[i];
        ASSERT_GE(unit.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(unit.begin(), unit.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 9}))
            << "access unit " << i;
        const std::vector<int> types = nal_types(unit);
        EXPECT_EQ(std::count(types.begin(), types.end(), 9), 1) << "one delimiter in access unit " << i;
        const auto slices = std::count(types.begin(), types.end(), 1) + std::count(types.begin(), types.end(), 5);
        EXPECT_EQ(slices, 3) << "slices of access unit " << i;
    }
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
    EXPECT_EQ(traced_header(stream_path, "num_units_in_tick"), 1000);
    EXPECT_EQ(traced_header(stream_path, "time_scale"), 50000);

    const DecodedFrames frames = decoded_frames(stream_path);
    ASSERT_EQ(frames.types.size(), 60u) << frames.types;
    EXPECT_EQ(frames.key_frames, (std::vector<int>{0, 12, 24, 36, 48})) << frames.types;
    for (int key : frames.key_frames) EXPECT_EQ(frames.types[key], 'I');
    EXPECT_EQ(frames.types.find("BBB"), std::string::npos) << frames.types;
    EXPECT_NE(frames.types.find('B'), std::string::npos) << frames.types;
    // IDR pictures: every key frame starts with an IDR slice (NAL type 5) in coding order.
    int idr_units = 0;
    for (const auto& unit : client.units) {
        const std::vector<int> types = nal_types(unit);
        idr_units += std::count(types.begin(), types.end(), 5) > 0 ? 1 : 0;
    }
    EXPECT_EQ(idr_units, 5);

    const Psnr psnr = psnr_against(stream_path, source.planar_path, 320, 240);
    EXPECT_GE(psnr.y, 40.0);
    EXPECT_GE(psnr.u, 35.0);
    EXPECT_GE(psnr.v, 35.0);
    std::printf("PSNR y %.2f u %.2f v %.2f\n", psnr.y, psnr.u, psnr.v);
}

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
    param->bit_rate_min = GetParam().mode == AVC_E_MODE_CBR ? GetParam().bit_rate - 128 : 0;
    param->bit_rate_max = GetParam().mode == AVC_E_MODE_CBR ? GetParam().bit_rate + 128 : 2 * GetParam().bit_rate;
    ASSERT_EQ(run_session(api, client, *param), "");
    ASSERT_EQ(client.units.size(), 60u);
    const double seconds = 60 / 25.0;
    const double rate = client.stream().size() * 8.0 / seconds;
    std::printf("target %d, coded %.0f bit/s\n", GetParam().bit_rate, rate);
    EXPECT_NEAR(rate, GetParam().bit_rate, GetParam().bit_rate * 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModuleBitRate,
                         ::testing::Values(RateCase{"Cbr800k", AVC_E_MODE_CBR, 800000},
                                           RateCase{"Cbr2M", AVC_E_MODE_CBR, 2000000},
                                           RateCase{"Vbr1200k", AVC_E_MODE_VBR, 1200000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
