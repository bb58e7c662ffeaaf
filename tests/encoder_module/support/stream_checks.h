// Source pictures made with ffmpeg's own packers, and checks of a coded stream with ffprobe/ffmpeg.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../peers/media/command_output.h"

namespace module_test {

using media_peer::runCommand;

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A moving test picture as planar 10-bit 4:2:2 (yuv422p10le), every frame different.
inline std::vector<uint8_t> planar_source(int width, int height, int frames) {
    std::vector<uint8_t> bytes;
    auto put = [&](int value) {
        bytes.push_back(static_cast<uint8_t>(value & 0xff));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    };
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double wave = std::sin((x + 3 * f) * 0.09) * std::cos((y - 2 * f) * 0.07);
                const bool box = (x - 4 * f % width + width) % width < 60 && y > 60 && y < 140;
                const int texture = ((x * 7 + y * 13 + f * 5) % 23) * 4;
                put(std::clamp(static_cast<int>(420 + 280 * wave) + (box ? 200 : 0) + texture, 64, 940));
            }
        }
        for (int plane = 0; plane < 2; ++plane) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width / 2; ++x) {
                    const double wave = std::sin((2 * x + (plane ? -2 : 2) * f) * 0.05 + y * 0.04 + plane);
                    put(512 + static_cast<int>(200 * wave));
                }
            }
        }
    }
    return bytes;
}

// ffmpeg packs the planar source into `pix_fmt` (v210 through its encoder; uyvy422, yuyv422 raw).
// Returns one buffer per frame.
inline std::vector<std::vector<uint8_t>> packed_by_ffmpeg(const std::string& planar_path, int width, int height,
                                                          int frames, const std::string& layout,
                                                          const std::string& folder) {
    const std::string out = folder + "/packed." + layout;
    const std::string codec = layout == "v210" ? "-c:v v210" : "-c:v rawvideo -pix_fmt " + layout;
    runCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p10le -s " + std::to_string(width) + "x" +
        std::to_string(height) + " -i '" + planar_path + "' " + codec + " -f rawvideo '" + out + "'");
    const std::vector<uint8_t> all = read_file(out);
    std::vector<std::vector<uint8_t>> pictures;
    if (all.empty() || all.size() % frames) return pictures;
    const size_t each = all.size() / frames;
    for (int f = 0; f < frames; ++f) pictures.emplace_back(all.begin() + f * each, all.begin() + (f + 1) * each);
    return pictures;
}

// NAL unit types of one access unit, in order (start codes of three or four bytes).
inline std::vector<int> nal_types(const std::vector<uint8_t>& unit) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            types.push_back(unit[i + 3] & 0x1f);
            i += 3;
        }
    }
    return types;
}

// A value that ffmpeg's trace_headers prints for the first SPS (for example "time_scale").
inline long long traced_header(const std::string& stream_path, const std::string& field) {
    const std::string trace =
        runCommand("ffmpeg -v info -i '" + stream_path + "' -c copy -bsf:v trace_headers -f null - 2>&1");
    const std::regex line(" " + field + " +[01]+ = (-?[0-9]+)");
    std::smatch match;
    return std::regex_search(trace, match, line) ? std::stoll(match[1]) : -1;
}

// Picture types in display order as ffmpeg decodes them ("I", "P", "B"), and which are key frames.
struct DecodedFrames {
    std::string types;
    std::vector<int> key_frames;
};
inline DecodedFrames decoded_frames(const std::string& stream_path) {
    const std::string listing = runCommand("ffprobe -v error -show_entries frame=pict_type,key_frame -of csv=p=0 '" +
                                    stream_path + "'");
    DecodedFrames frames;
    std::istringstream lines(listing);
    std::string row;
    while (std::getline(lines, row)) {
        if (row.size() < 3) continue;
        if (row[0] == '1') frames.key_frames.push_back(static_cast<int>(frames.types.size()));
        frames.types += row[2];
    }
    return frames;
}

// Y, U, V PSNR of the decoded stream against the planar source, both taken to 8-bit 4:2:0 by ffmpeg.
// Pictures are paired by their position in each sequence, whatever frame rate either carries.
struct Psnr {
    double y = 0, u = 0, v = 0;
};
inline Psnr psnr_against(const std::string& stream_path, const std::string& planar_path, int width, int height) {
    const std::string output =
        runCommand("ffmpeg -v info -i '" + stream_path + "' -f rawvideo -pix_fmt yuv422p10le -s " + std::to_string(width) +
            "x" + std::to_string(height) + " -i '" + planar_path +
            "' -lavfi '[0:v]setpts=N/(25*TB),format=yuv420p[a];[1:v]setpts=N/(25*TB),format=yuv420p[b];[a][b]psnr' -f null - 2>&1");
    std::smatch match;
    Psnr psnr;
    if (std::regex_search(output, match, std::regex("PSNR y:([0-9.inf]+) u:([0-9.inf]+) v:([0-9.inf]+)"))) {
        psnr.y = std::stod(match[1]), psnr.u = std::stod(match[2]), psnr.v = std::stod(match[3]);
    }
    return psnr;
}

inline std::string probe_stream(const std::string& stream_path, const std::string& entries) {
    return runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries +
               " -of default=noprint_wrappers=1 '" + stream_path + "'");
}

}  // namespace module_test
