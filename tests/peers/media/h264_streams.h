// H.264 test streams made by the x264 command-line encoder, and what ffprobe says about files.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "decoded_audio.h"

namespace media_peer {

struct StreamRecipe {
    std::string x264Options;  // beyond --aud and the input
    std::string frameRate = "25";
    int frames = 30;
    std::string size = "160x120";
};

// Encodes a moving test pattern with x264 (--aud) into `path`. True when the file is there.
inline bool makeX264Stream(const StreamRecipe& recipe, const std::string& path) {
    const std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=" + recipe.size +
                                ":rate=" + recipe.frameRate + " -frames:v " + std::to_string(recipe.frames) +
                                " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --aud " +
                                recipe.x264Options + " --demuxer y4m -o '" + path + "' - 2>&1";
    runCommand(command);
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file && file.tellg() > 0;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Offsets of the start codes (00 00 01, or the 00 00 00 01 around it) of an Annex B stream.
inline std::vector<size_t> startCodes(const std::vector<uint8_t>& stream) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            offsets.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    return offsets;
}

inline uint8_t nalTypeAt(const std::vector<uint8_t>& stream, size_t startCode) {
    const size_t header = stream[startCode + 2] == 1 ? startCode + 3 : startCode + 4;
    return header < stream.size() ? stream[header] & 0x1F : 0;
}

// The access units of an x264 stream: each begins at an access unit delimiter.
inline std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> delimiters;
    for (size_t offset : startCodes(stream)) {
        if (nalTypeAt(stream, offset) == 9) delimiters.push_back(offset);
    }
    for (size_t i = 0; i < delimiters.size(); ++i) {
        const size_t end = i + 1 < delimiters.size() ? delimiters[i + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(delimiters[i]),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// True when the access unit holds an IDR slice.
inline bool holdsIdr(const std::vector<uint8_t>& unit) {
    for (size_t offset : startCodes(unit)) {
        if (nalTypeAt(unit, offset) == 5) return true;
    }
    return false;
}

struct Packet {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int64_t size = 0;
    int64_t pos = 0;
    bool key = false;
    std::string hash;  // MD5 of the packet's bytes
};

// The packets of one stream of a file in file order, as ffprobe reads them.
inline std::vector<Packet> probePackets(const std::string& path, const std::string& stream = "v:0") {
    std::vector<Packet> packets;
    std::istringstream lines(runCommand("ffprobe -v error -select_streams " + stream +
                                        " -show_data_hash MD5 -show_entries "
                                        "packet=pts,dts,duration,size,pos,flags,data_hash -of csv=p=0 '" +
                                        path + "'"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pts, dts, duration, size, pos, flags, hash;
        std::getline(fields, pts, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, pos, ',');
        std::getline(fields, flags, ',');
        std::getline(fields, hash, ',');
        Packet packet;
        packet.pts = std::atoll(pts.c_str());
        packet.dts = std::atoll(dts.c_str());
        packet.duration = std::atoll(duration.c_str());
        packet.size = std::atoll(size.c_str());
        packet.pos = std::atoll(pos.c_str());
        packet.key = !flags.empty() && flags[0] == 'K';
        packet.hash = hash;
        packets.push_back(packet);
    }
    return packets;
}

// The per-frame MD5 sums of the decoded pictures, in presentation order.
inline std::vector<std::string> decodedFrameHashes(const std::string& path) {
    std::vector<std::string> hashes;
    std::istringstream lines(runCommand("ffmpeg -v error -i '" + path + "' -map 0:v:0 -f framemd5 -"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// The decoding-order numbers of a raw H.264 stream's pictures, in presentation order.
inline std::vector<int> presentationOrder(const std::string& rawStream) {
    std::vector<int> order;
    std::istringstream lines(
        runCommand("ffprobe -v error -show_entries frame=coded_picture_number -of flat '" + rawStream + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("coded_picture_number=");
        if (at != std::string::npos) order.push_back(std::atoi(line.c_str() + at + 21));
    }
    return order;
}

// The first stream's decoder configuration bytes as ffprobe reports them.
inline std::vector<uint8_t> probeExtradata(const std::string& path, const std::string& stream) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(runCommand("ffprobe -v error -select_streams " + stream +
                                        " -show_streams -show_data '" + path + "'"));
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("extradata=", 0) == 0) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.size() < 10 || line[8] != ':') break;
        // "00000000: 1210 ...  text": groups of four hex digits up to the text column.
        std::istringstream groups(line.substr(10, 40));
        for (std::string group; groups >> group;) {
            for (size_t i = 0; i + 1 < group.size(); i += 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoi(group.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return bytes;
}

}  // namespace media_peer
