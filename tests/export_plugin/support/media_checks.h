// What ffprobe and ffmpeg (independent readers) find in an exported file.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../peers/media/decoded_audio.h"

namespace e2e {

using media_peer::runCommand;

inline std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// What the readers complain about while probing and decoding the whole file; empty when nothing.
inline std::string readerErrors(const std::string& path) {
    return runCommand("ffprobe -v error -show_format -show_streams " + quoted(path) + " 2>&1 >/dev/null") +
           runCommand("ffmpeg -v error -i " + quoted(path) + " -f null - 2>&1");
}

struct Stream {
    std::string type;  // "video", "audio"
    std::string codec;
    int packets = 0;
    double duration = 0;
};

inline std::vector<Stream> streams(const std::string& path) {
    std::vector<Stream> found;
    std::istringstream lines(runCommand(
        "ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets,duration "
        "-of csv=p=0 " +
        quoted(path)));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (fields.size() < 4) continue;
        // ffprobe prints the fields in its own order: codec_name, codec_type, duration, packets.
        found.push_back({fields[1], fields[0], std::atoi(fields[3].c_str()), std::atof(fields[2].c_str())});
    }
    return found;
}

inline double formatDuration(const std::string& path) {
    return std::atof(
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(path)).c_str());
}

// Display-order indices of the key frames of the first video stream.
inline std::vector<int> keyFrames(const std::string& path) {
    std::vector<std::pair<long, bool>> packets;  // pts, key
    std::istringstream lines(
        runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags "
                   "-of csv=p=0 " +
                   quoted(path)));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.emplace_back(std::atol(line.c_str()), line.find('K', comma) != std::string::npos);
    }
    std::sort(packets.begin(), packets.end());
    std::vector<int> keys;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].second) keys.push_back(static_cast<int>(i));
    }
    return keys;
}

// The four-character types of the file's top-level boxes, in file order.
inline std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::vector<std::string> boxes;
    std::ifstream file(path, std::ios::binary);
    for (;;) {
        unsigned char header[16];
        const std::streamoff at = file.tellg();
        if (!file.read(reinterpret_cast<char*>(header), 8)) break;
        uint64_t size = (uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header) + 4, 4);
        if (size == 1) {
            if (!file.read(reinterpret_cast<char*>(header) + 8, 8)) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
        }
        if (size < 8) break;
        file.seekg(at + static_cast<std::streamoff>(size));
    }
    return boxes;
}

inline int boxIndex(const std::vector<std::string>& boxes, const std::string& type) {
    const auto found = std::find(boxes.begin(), boxes.end(), type);
    return found == boxes.end() ? -1 : static_cast<int>(found - boxes.begin());
}

// What mkvmerge (an MP4 reader of its own) says while it identifies the file: empty unless it
// warns (exit code 1) or fails (2).
inline std::string mkvmergeComplaints(const std::string& path) {
    const media_peer::CommandResult result =
        media_peer::runCommandWithStatus("mkvmerge --identify " + quoted(path) + " 2>&1");
    return result.exitCode == 0 ? "" : result.output;
}

// One MediaInfo field (for example "Format") of the first track of a kind ("Video", "Audio");
// empty when there is none.
inline std::string mediainfoField(const std::string& path, const std::string& kind,
                                  const std::string& field) {
    std::string value = runCommand("mediainfo --Output='" + kind + ";%" + field + "%\\n' " + quoted(path));
    value = value.substr(0, value.find('\n'));
    return value;
}

// When a player (ffmpeg, edit lists honoured) presents the first frame of a stream ("v:0",
// "a:0"), in seconds.
inline double firstFrameTime(const std::string& path, const std::string& stream) {
    std::istringstream lines(runCommand("ffprobe -v error -select_streams " + stream +
                                        " -show_entries frame=best_effort_timestamp_time -of csv=p=0 " +
                                        quoted(path)));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) return std::atof(line.c_str());
    }
    return -1;
}

// Luma PSNR of the decoded video against raw I420 reference frames, frame by frame in the order
// they are shown.
inline double lumaPsnr(const std::string& path, const std::string& reference, int width, int height) {
    const std::string output = runCommand(
        "ffmpeg -hide_banner -v info -i " + quoted(path) + " -f rawvideo -pix_fmt yuv420p -s " +
        std::to_string(width) + "x" + std::to_string(height) + " -i " + quoted(reference) +
        " -lavfi '[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr' -f null - 2>&1");
    const size_t at = output.find("PSNR y:");
    if (at == std::string::npos) return 0;
    const std::string value = output.substr(at + 7, output.find(' ', at + 7) - at - 7);
    return value == "inf" ? 1000 : std::atof(value.c_str());
}

}  // namespace e2e
