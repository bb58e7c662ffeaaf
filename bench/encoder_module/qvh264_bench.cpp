// Encodes the same 1920x1080 frames through the encoder module (in-process client, pictures ready
// in memory) and through the x264 program at the settings the module used, and prints both frame
// rates and their ratio. The pictures are the export host's test pattern with grain. The module's
// settings are ones the plug-in's panel can give, not its defaults: 25p, CBR at the panel's highest
// rate (18 Mbit/s), quality 1 (Normal), GOP 25 closed, two B pictures, four slices.
//
//   qvh264_bench [--frames N] [--width W] [--height H]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "export_host.h"
#include "module_client.h"
#include "option_values.h"
#include "stream_checks.h"
#include "test_folders.h"

using namespace module_test;
using export_host::convertI420ToV210;
using export_host::HostPicture;
using export_host::testPattern;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDistinctPictures = 50;  // the clip cycles through these, so it fits in memory

// Film grain over the test pattern, different in every picture, so that the encoder has real detail
// to code (the bare pattern compresses to almost nothing).
void add_grain(HostPicture& picture, int index) {
    uint32_t state = 2654435761u * static_cast<uint32_t>(index + 1);
    for (uint8_t& sample : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        const int grain = static_cast<int>(state >> 28) - 8;
        sample = static_cast<uint8_t>(std::clamp(sample + grain, 16, 235));
    }
}

struct Options {
    int frames = 300, width = 1920, height = 1080;
};

constexpr const char* kProgram = "qvh264_bench";

void print_help() {
    std::fputs(
        "usage: qvh264_bench [--frames N] [--width W] [--height H]\n"
        "Encodes N frames of the export host's test pattern with grain through the encoder module and\n"
        "through the x264 program at the settings the module used, and prints both frame rates and\n"
        "their ratio.\n"
        "  --frames N   frames to encode, 1 to 1000000 (default 300)\n"
        "  --width W    picture width, an even number from 2 to 4096 (default 1920)\n"
        "  --height H   picture height, an even number from 2 to 2304 (default 1080)\n"
        "  --help       this text\n",
        stdout);
}

// Reads the value of `option` into the options; false after the line that refuses it.
bool take_value(Options& options, const std::string& option, const char* value) {
    if (option == "--frames") {
        const auto frames = option_values::whole_number_option(kProgram, option, value, 1, 1000000);
        if (frames) options.frames = static_cast<int>(*frames);
        return frames.has_value();
    }
    if (option != "--width" && option != "--height") return option_values::unhandled_option(kProgram, option);
    // The module's picture sizes; 4:2:0 wants even sides.
    const int largest = option == "--width" ? 4096 : 2304;
    const auto side = option_values::whole_number(value, 2, largest);
    if (!side || *side % 2 != 0) {
        return option_values::refuse_value(kProgram, option,
                                           "an even number from 2 to " + std::to_string(largest), value);
    }
    (option == "--width" ? options.width : options.height) = static_cast<int>(*side);
    return true;
}

bool parse(int argc, char** argv, Options& options) {
    return option_values::read_command_line(kProgram, argc, argv,
                                            {.with_value = {"--frames", "--width", "--height"}}, print_help,
                                            std::bind_front(take_value, std::ref(options)))
        .has_value();
}

// The x264 settings written into the stream ("options: ..." of its SEI), to show both sides agree.
std::string coded_options(const std::vector<uint8_t>& stream) {
    const std::string text(stream.begin(), stream.end());
    const size_t start = text.find("options: ");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('\0', start) - start);
}

// The x264 settings the module traced when it opened its encoder, as command-line options.
std::string module_command_line(EncodeClient& client) {
    const std::string line = client.trace_with("x264 options: ");
    return line.empty() ? std::string() : line.substr(std::strlen("x264 options: "));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    std::printf("source: %d frames of %dx%d (%d distinct pictures, cycled)\n", options.frames, options.width,
                options.height, kDistinctPictures);
    std::vector<HostPicture> planar;
    std::vector<std::vector<uint8_t>> v210;
    const int pitch = (options.width + 5) / 6 * 16;
    for (int i = 0; i < kDistinctPictures; ++i) {
        planar.push_back(testPattern(options.width, options.height, i));
        add_grain(planar.back(), i);
        v210.emplace_back(static_cast<size_t>(pitch) * options.height);
        convertI420ToV210(planar.back().pixels.data(), options.width, options.height, options.width, planar.back().bottomUp, pitch,
                          v210.back().data());
    }

    // The module, as the plug-in drives it.
    LoadedModule module("bench");
    if (!module.loaded()) {
        std::fprintf(stderr, "cannot load %s\n", shipped_module().c_str());
        return 1;
    }
    const ModuleApi& api = module.api();
    EncodeClient client(api);
    client.serve = [&](int frame) {
        return frame < options.frames ? v210[frame % kDistinctPictures].data() : nullptr;
    };
    auto param = std::make_unique<avc_e_param>();
    const int sd = api.avc_e_is_SD(options.width, options.height);
    api.avc_e_param_def(sd, AVC_E_FPS_25P, param.get());
    param->input_format = AVC_E_INPUT_V210;
    param->width = param->src_width = options.width;
    param->height = param->src_height = options.height;
    param->pitch = param->pitch2 = pitch;
    param->field_coding = 0;
    param->speed = 1;
    param->speed_fast_mb = 1;
    param->seg[0].gop_length = 25;
    param->seg[0].b_frames = 2;
    param->seg[0].closed_gop = 1;
    param->bit_rate = 18000000;
    param->bit_rate_min = 18000000 - 128;
    param->bit_rate_max = 18000000 + 128;
    api.avc_e_param_chk(sd, AVC_E_FPS_25P, param.get());
    client.register_all();
    client.attach(*param);
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    const avc_e_sysinfo sysinfo{1ull << 30, 8, 4};
    api.avc_e_create(errbuf, 4, -6, -2, 15, &sysinfo);
    if (api.avc_e_session_init(errbuf, param.get(), 0) != 0) {
        std::fprintf(stderr, "the module refused the settings: %s\n", errbuf);
        return 1;
    }
    const auto module_start = Clock::now();
    api.avc_e_session_start();
    client.wait_for_leave(std::chrono::seconds(3600));
    const double module_seconds = std::chrono::duration<double>(Clock::now() - module_start).count();
    api.avc_e_session_stop_sync();
    api.avc_e_session_done(errbuf, 0, 0);
    api.avc_e_terminate();
    if (client.leave_info.reason != AVC_E_STOPPED_NORMAL_END || static_cast<int>(client.units.size()) != options.frames) {
        std::fprintf(stderr, "the module's session failed: %s\n", client.leave_message.c_str());
        return 1;
    }
    const std::vector<uint8_t> module_stream = client.stream();

    // The x264 program with the module's settings, reading the same pictures as I420 from a pipe.
    plugin_test::TempFolder folder;
    const std::string cli_output = folder.path() + "/x264.264";
    const std::string settings = module_command_line(client);
    const std::string command = "x264 --quiet " + settings + " --demuxer raw --input-csp i420 --input-res " +
                                std::to_string(options.width) + "x" + std::to_string(options.height) + " -o '" +
                                cli_output + "' - 2>/dev/null";
    const auto cli_start = Clock::now();
    FILE* x264 = popen(command.c_str(), "w");
    if (!x264) {
        std::fprintf(stderr, "cannot start x264\n");
        return 1;
    }
    bool fed = true;
    for (int i = 0; i < options.frames && fed; ++i) {
        const auto& pixels = planar[i % kDistinctPictures].pixels;
        fed = std::fwrite(pixels.data(), 1, pixels.size(), x264) == pixels.size();
    }
    const int cli_status = pclose(x264);
    const double cli_seconds = std::chrono::duration<double>(Clock::now() - cli_start).count();
    const std::vector<uint8_t> cli_stream = read_file(cli_output);
    if (!fed || cli_status != 0 || cli_stream.empty()) {
        std::fprintf(stderr, "x264 failed (status %d): %s\n", cli_status, command.c_str());
        return 1;
    }

    const double module_fps = options.frames / module_seconds;
    const double cli_fps = options.frames / cli_seconds;
    const double seconds_of_video = options.frames / 25.0;
    std::printf("settings: %s\n", settings.c_str());
    std::printf("same coded settings in both streams: %s\n",
                coded_options(module_stream) == coded_options(cli_stream) ? "yes" : "NO");
    std::printf("module (v210 in, callbacks out): %7.2f frames/s  %6.2f s  %8.0f kbit/s\n", module_fps, module_seconds,
                module_stream.size() * 8 / seconds_of_video / 1000);
    std::printf("x264 program (I420 from a pipe):  %7.2f frames/s  %6.2f s  %8.0f kbit/s\n", cli_fps, cli_seconds,
                cli_stream.size() * 8 / seconds_of_video / 1000);
    std::printf("ratio module / x264 program: %.3f\n", module_fps / cli_fps);
    return 0;
}
