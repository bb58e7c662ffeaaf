// One export from the host's side: panel settings, then frame after frame, then the close.
#include <cstdio>
#include <fstream>

#include "export_host.h"

namespace export_host {

namespace {

// A negative value means "unset" (every ExportSettings field defaults to -1), so it succeeds
// without touching the panel; 0 is a real value. Otherwise it fails only when no control has the
// key, leaving `error` naming it.
bool set(Host& host, const char* key, int value, std::string& error) {
    if (value < 0) return true;
    if (host.setSetting(key, value)) return true;
    error = std::string("the plug-in's panel has no control \"") + key + "\"";
    return false;
}

}  // namespace

// Stops at the first key the panel lacks, leaving earlier controls already changed.
bool applySettings(Host& host, const ExportSettings& settings, std::string& error) {
    if (!set(host, "lh264quality", settings.videoQuality, error) ||
        !set(host, "lh264vidbitrate", settings.videoKbps, error) ||
        !set(host, "lh264bitratemode", settings.bitrateMode, error) ||
        !set(host, "lh264keyframes", settings.gopSize, error) ||
        !set(host, "lh264faststart", settings.fastStart, error) ||
        !set(host, "lh264stereo", settings.stereo, error) ||
        !set(host, "lh264audbitrate", settings.audioQuality, error)) {
        return false;
    }
    // An empty channel list keeps the panel's boxes as they are.
    if (settings.channels.empty()) return true;
    for (const Control& control : host.controls()) {
        // Clears every box whose key starts with "lh264audioChan" (rfind at 0 is a prefix test),
        // ignoring the result. Channels {1,3} then check exactly lh264audioChan1 and
        // lh264audioChan3.
        if (control.key.rfind("lh264audioChan", 0) == 0) host.setSetting(control.key, 0);
    }
    for (int channel : settings.channels) {
        if (!set(host, ("lh264audioChan" + std::to_string(channel)).c_str(), 1, error)) return false;
    }
    return true;
}

// The file is opened before the first frame, so an unreadable input fails before the plug-in sees
// anything.
bool exportClip(Host& host, const ExportJob& job, const std::function<void(int)>& progress,
                std::string& error) {
    std::ifstream input;
    if (!job.input.empty()) {
        input.open(job.input, std::ios::binary);
        if (!input) {
            error = "cannot open the input file " + job.input;
            return false;
        }
    }
    // With an input file, each frame reads exactly pixels.size() bytes: Y then two ceil(w/2) x
    // ceil(h/2) chroma planes, so 320x240 takes 76800 + 2*19200 = 115200 bytes.
    HostPicture picture(job.width, job.height);  // refilled frame by frame
    for (int index = 0; index < job.frames; ++index) {
        if (job.input.empty()) picture = testPattern(job.width, job.height, index);
        if (!job.input.empty() && !input.read(reinterpret_cast<char*>(picture.pixels.data()),
                                              static_cast<std::streamsize>(picture.pixels.size()))) {
            // A short read stops the export without calling endOutput; the frames already sent
            // remain with the plug-in.
            error = "the input file " + job.input + " ends before frame " + std::to_string(index);
            return false;
        }
        // The frame index doubles as the frame's position.
        if (!host.sendFrame(picture, index, job.output, job.frameRate, job.interlaced)) {
            error = "the plug-in refused frame " + std::to_string(index);
            return false;
        }
        if (progress) progress(index + 1);
    }
    // Runs only after every frame was accepted.
    if (!host.endOutput()) {
        error = "the plug-in could not close " + job.output;
        return false;
    }
    return true;
}

}  // namespace export_host
