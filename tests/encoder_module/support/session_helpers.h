// The steps every module test repeats: a throw-away folder, a source, a client's record, one session.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "module_client.h"
#include "stream_checks.h"
#include "test_folders.h"

namespace module_test {

using plugin_test::TempFolder;

inline void create_pools(const ModuleApi& api, int threads = 4) {
    const avc_e_sysinfo sysinfo{1ull << 30, 8, 4};
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    api.avc_e_create(errbuf, threads, -6, -2, 15, &sysinfo);
}

// Once the session has ended by itself: stop_sync and done, as a client must.
inline void finish_ended_session(const ModuleApi& api, EncodeClient& client) {
    EXPECT_TRUE(client.wait_for_leave()) << "the session did not end";
    api.avc_e_session_stop_sync();
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    EXPECT_EQ(api.avc_e_session_done(errbuf, 0, 0), 0) << errbuf;
}

// Init and start on pools that exist; returns the error text of a refused init.
inline std::string encode_on_pools(const ModuleApi& api, EncodeClient& client, avc_e_param& param) {
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    if (api.avc_e_session_init(errbuf, &param, 0) != 0) return errbuf;
    api.avc_e_session_start();
    finish_ended_session(api, client);
    return {};
}

// One session in the order a client must keep, on pools of `threads` workers each; returns the
// error text of a refused init.
inline std::string run_session(const ModuleApi& api, EncodeClient& client, avc_e_param& param,
                               int threads = 4) {
    client.register_all();
    client.attach(param);
    create_pools(api, threads);
    const std::string refused = encode_on_pools(api, client, param);
    api.avc_e_terminate();
    return refused;
}

struct Source {
    int width, height, frames;
    std::string planar_path;
    std::vector<std::vector<uint8_t>> pictures;
    int pitch;
};

inline Source make_source(const TempFolder& folder, int width, int height, int frames,
                          const std::string& layout) {
    Source source{width, height, frames, folder.path() + "/source.yuv", {}, 0};
    write_file(source.planar_path, planar_source(width, height, frames));
    source.pictures = packed_by_ffmpeg(source.planar_path, width, height, frames, layout, folder.path());
    if (!source.pictures.empty()) source.pitch = static_cast<int>(source.pictures[0].size() / height);
    return source;
}

inline std::unique_ptr<avc_e_param> client_record(const ModuleApi& api, const Source& source, int code,
                                                  int input_format) {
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

// What a module test works with: a throw-away folder, a loaded copy of the module and its client,
// and once serve_source has run, a small moving source that the client serves with a client's
// record for it.
class ModuleTest : public ::testing::Test {
  protected:
    explicit ModuleTest(const std::string& tag) : module(tag) {}

    // A 64x48 v210 source of `frames` frames at 25p.
    void serve_source(int frames) {
        ASSERT_TRUE(module.loaded());
        source = make_source(folder, 64, 48, frames, "v210");
        ASSERT_EQ(source.pictures.size(), static_cast<size_t>(frames));
        client.pictures = source.pictures;
        param = client_record(api, source, AVC_E_FPS_25P, AVC_E_INPUT_V210);
    }

    TempFolder folder;
    LoadedModule module;
    EncodeClient client{module.api()};
    const ModuleApi& api = module.api();
    Source source;
    std::unique_ptr<avc_e_param> param;
};

}  // namespace module_test
