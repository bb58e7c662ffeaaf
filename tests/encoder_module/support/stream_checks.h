// Source pictures made with ffmpeg's own packers, and checks of a coded stream with ffprobe/ffmpeg.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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

// What ffmpeg's trace_headers prints of every parameter set, slice header and SEI message.
inline std::string header_trace(const std::string& stream_path) {
    return runCommand("ffmpeg -v info -i '" + stream_path + "' -c copy -bsf:v trace_headers -f null - 2>&1");
}

// A value that ffmpeg's trace_headers prints for the first SPS (for example "time_scale").
inline long long traced_header(const std::string& stream_path, const std::string& field) {
    const std::string trace = header_trace(stream_path);
    const std::regex line(" " + field + " +[01]+ = (-?[0-9]+)");
    std::smatch match;
    return std::regex_search(trace, match, line) ? std::stoll(match[1]) : -1;
}

// One NAL unit (or SEI message) as ffmpeg's trace_headers prints it: its kind ("Slice Header",
// "Picture Parameter Set", ...) and its syntax elements in stream order.
struct TracedNal {
    std::string kind;
    std::vector<std::pair<std::string, long long>> fields;
    long long value(const std::string& name, long long missing = -1000) const {
        for (const auto& [field, value] : fields) {
            if (field == name) return value;
        }
        return missing;
    }
};
using TracedAccessUnit = std::vector<TracedNal>;

// The headers of a raw stream, split into access units at their delimiters (coding order).
inline std::vector<TracedAccessUnit> traced_access_units(const std::string& stream_path) {
    const std::string trace = header_trace(stream_path);
    const std::regex field_line("^[0-9]+ +(\\S+) +[01]+ = (-?[0-9]+)$");
    const std::string tag = "[trace_headers @ ";
    std::vector<TracedAccessUnit> units;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        const size_t end = line.find("] ", at);
        if (end == std::string::npos) continue;
        const std::string text = line.substr(end + 2);
        std::smatch match;
        if (std::regex_match(text, match, field_line)) {
            if (!units.empty() && !units.back().empty()) {
                units.back().back().fields.emplace_back(match[1], std::stoll(match[2]));
            }
            continue;
        }
        if (text == "Access Unit Delimiter") units.emplace_back();
        if (!units.empty()) units.back().push_back(TracedNal{text, {}});
    }
    return units;
}

// The eight scaling lists (4x4 intra Y, Cb, Cr, inter Y, Cb, Cr; 8x8 intra Y, inter Y) that a
// picture parameter set gives, each in raster order, from the delta_scale values it carries.
// Assumes a sequence parameter set without lists of its own (fall-back rule A).
using ScalingLists = std::array<std::vector<int>, 8>;
inline ScalingLists pps_scaling_lists(const TracedNal& pps) {
    static const int kZigzag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    static const int kZigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // The standard's default lists, in scan order.
    static const int kIntra4[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
    static const int kInter4[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
    static const int kIntra8[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                    23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                    27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                    31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
    static const int kInter8[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                    21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                    24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                    27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};
    auto raster = [](const int* scan_values, int size) {
        std::vector<int> list(static_cast<size_t>(size));
        for (int k = 0; k < size; ++k) list[static_cast<size_t>(size == 16 ? kZigzag4[k] : kZigzag8[k])] = scan_values[k];
        return list;
    };
    ScalingLists lists;
    if (pps.value("pic_scaling_matrix_present_flag", 0) == 0) {
        lists.fill({});
        for (int i = 0; i < 8; ++i) lists[static_cast<size_t>(i)].assign(i < 6 ? 16 : 64, 16);
        return lists;
    }
    // The delta_scale values that follow each list's present flag.
    std::array<std::vector<int>, 8> deltas;
    std::array<bool, 8> present{};
    int current = -1;
    for (const auto& [name, value] : pps.fields) {
        if (name.rfind("pic_scaling_list_present_flag[", 0) == 0) {
            current = std::stoi(name.substr(30));
            if (current >= 0 && current < 8) present[static_cast<size_t>(current)] = value != 0;
        } else if (name.rfind("delta_scale", 0) == 0 && current >= 0 && current < 8) {
            deltas[static_cast<size_t>(current)].push_back(static_cast<int>(value));
        } else {
            current = -1;
        }
    }
    for (size_t i = 0; i < 8; ++i) {
        const int size = i < 6 ? 16 : 64;
        const int* fallback_default = i < 3 ? kIntra4 : i < 6 ? kInter4 : i == 6 ? kIntra8 : kInter8;
        if (!present[i]) {
            const bool first_of_kind = i == 0 || i == 3 || i >= 6;
            lists[i] = first_of_kind ? raster(fallback_default, size) : lists[i - 1];
            continue;
        }
        std::vector<int> scan(static_cast<size_t>(size));
        int last = 8, next = 8;
        size_t read = 0;
        bool use_default = false;
        for (int j = 0; j < size; ++j) {
            if (next != 0) {
                const int delta = read < deltas[i].size() ? deltas[i][read++] : 0;
                next = (last + delta + 256) % 256;
                use_default = j == 0 && next == 0;
            }
            scan[static_cast<size_t>(j)] = next == 0 ? last : next;
            last = scan[static_cast<size_t>(j)];
        }
        lists[i] = use_default ? raster(fallback_default, size) : raster(scan.data(), size);
    }
    return lists;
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

// Y, U, V PSNR of the decoded stream against the planar source, both taken to 8-bit 4:2:0 by ffmpeg,
// and the luma PSNR of each picture in display order. Pictures are paired by their position in each
// sequence, whatever frame rate either carries.
struct Psnr {
    double y = 0, u = 0, v = 0;
    std::vector<double> y_per_picture;
};
inline Psnr psnr_against(const std::string& stream_path, const std::string& planar_path, int width,
                         int height) {
    // The per-picture values go to a file of their own: on the command's output they could be
    // split by ffmpeg's log lines.
    const std::string stats = stream_path + ".psnr.log";
    const std::string output = runCommand(
        "ffmpeg -v info -i '" + stream_path + "' -f rawvideo -pix_fmt yuv422p10le -s " +
        std::to_string(width) + "x" + std::to_string(height) + " -i '" + planar_path +
        "' -lavfi '[0:v]setpts=N/(25*TB),format=yuv420p[a];[1:v]setpts=N/(25*TB),format=yuv420p[b];"
        "[a][b]psnr=stats_file=" +
        stats + "' -f null - 2>&1");
    std::smatch match;
    Psnr psnr;
    if (std::regex_search(output, match, std::regex("PSNR y:([0-9.inf]+) u:([0-9.inf]+) v:([0-9.inf]+)"))) {
        psnr.y = std::stod(match[1]), psnr.u = std::stod(match[2]), psnr.v = std::stod(match[3]);
    }
    std::ifstream lines(stats);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("psnr_y:");
        if (at != std::string::npos) psnr.y_per_picture.push_back(std::atof(line.c_str() + at + 7));
    }
    return psnr;
}

inline std::string probe_stream(const std::string& stream_path, const std::string& entries) {
    return runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries +
               " -of default=noprint_wrappers=1 '" + stream_path + "'");
}

}  // namespace module_test
