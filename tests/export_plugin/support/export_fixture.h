// A fixture for whole exports through the built plug-in: host instances, clips of the test
// pattern, the checks every exported clip must pass, and a way to put another module copy in
// place of the real one for the next file.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export_host.h"
#include "media_checks.h"
#include "test_folders.h"
#include "veltservices.h"

namespace plugin_test {

using export_host::Host;
using export_host::HostOptions;
using export_host::HostPicture;
using export_host::PluginLibrary;

// The module copies of a test program live in a temporary folder of its own, so that programs
// running side by side never delete each other's copies.
class OwnTemporaryFolder : public ::testing::Environment {
  public:
    void SetUp() override { setenv("TMPDIR", folder_.path().c_str(), 1); }

  private:
    TempFolder folder_;
};
inline const auto* const ownTemporaryFolder = ::testing::AddGlobalTestEnvironment(new OwnTemporaryFolder);

struct Clip {
    int frames = 50;
    int width = 320;
    int height = 240;
    double frameRate = 25;
    int gop = 15;
    int fastStart = 1;
    int videoKbps = -1;  // the panel's own
    // The host's audio: channels (all of them encoded), what they carry, and how many samples
    // each frame's block falls short (the plug-in pads them with silence).
    int audioChannels = 2;
    double audioSampleRate = 48000;
    export_host::AudioSignal audioSignal = export_host::AudioSignal::kSines;
    int64_t audioShortfall = 0;
    int audioQuality = -1;  // panel index (64, 128, 164, 192, 256 kbps, Maximum); -1: the panel's own
};

class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        plugin_ = PluginLibrary::load(buildFolder() + "/lib/KplLh264.so", error);
        ASSERT_NE(plugin_, nullptr) << error;
    }
    void TearDown() override {
        hosts_.clear();  // in the order of creation: the last, which serves the suites, goes last
    }

    static HostOptions options(const Clip& clip) {
        HostOptions options;
        options.rootFolder = rootFolder();
        options.activeNodeFrames = clip.frames;
        options.maxAudioChannels = std::max(2, clip.audioChannels);
        options.audio.channels = clip.audioChannels;
        options.audio.sampleRate = clip.audioSampleRate;
        options.audio.signal = clip.audioSignal;
        options.audio.shortfall = clip.audioShortfall;
        return options;
    }
    // A created instance with the clip's settings. Several may live at once; the host created
    // last serves the suites of all of them, so they share one clip's settings and log.
    Host& instance(const Clip& clip) {
        hosts_.push_back(std::make_unique<Host>(*plugin_, options(clip)));
        Host& host = *hosts_.back();
        EXPECT_TRUE(host.create());
        export_host::ExportSettings settings;
        settings.gopSize = clip.gop;
        settings.fastStart = clip.fastStart;
        settings.videoKbps = clip.videoKbps;
        settings.audioQuality = clip.audioQuality;
        if (clip.audioChannels != 2) {
            for (int channel = 1; channel <= clip.audioChannels; ++channel)
                settings.channels.push_back(channel);
        }
        std::string error;
        EXPECT_TRUE(export_host::applySettings(host, settings, error)) << error;
        return host;
    }
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    static bool sendFrame(Host& host, const Clip& clip, int index, const std::string& output) {
        return host.sendFrame(export_host::testPattern(clip.width, clip.height, index), index, output,
                              clip.frameRate);
    }
    // Sends the clip's frames, then an empty name. False at the first refusal.
    static bool export_(Host& host, const Clip& clip, const std::string& output) {
        for (int index = 0; index < clip.frames; ++index) {
            if (!sendFrame(host, clip, index, output)) return false;
        }
        return host.endOutput();
    }
    // The clip's frames as raw I420, to compare the decoded video with.
    std::string reference(const Clip& clip) const {
        const std::string file = path("reference.yuv");
        std::ofstream out(file, std::ios::binary);
        for (int index = 0; index < clip.frames; ++index) {
            const HostPicture picture = export_host::testPattern(clip.width, clip.height, index);
            out.write(reinterpret_cast<const char*>(picture.pixels.data()),
                      static_cast<std::streamsize>(picture.pixels.size()));
        }
        return file;
    }
    // One H.264 and one AAC stream that the readers (ffmpeg's, MediaInfo's, mkvmerge's) take
    // without complaint, as long as the clip.
    static void expectValidClip(const std::string& file, const Clip& clip, int videoFrames = -1) {
        EXPECT_EQ(e2e::readerErrors(file), "") << file;
        EXPECT_EQ(e2e::mkvmergeComplaints(file), "") << file;
        EXPECT_EQ(e2e::mediainfoField(file, "Video", "Format"), "AVC") << file;
        EXPECT_EQ(e2e::mediainfoField(file, "Audio", "Format"), "AAC") << file;
        const auto streams = e2e::streams(file);
        ASSERT_EQ(streams.size(), 2u) << file;
        const e2e::Stream& audio = streams[0].type == "audio" ? streams[0] : streams[1];
        const e2e::Stream& video = streams[0].type == "video" ? streams[0] : streams[1];
        EXPECT_EQ(video.codec, "h264");
        EXPECT_EQ(audio.codec, "aac");
        const int frames = videoFrames < 0 ? clip.frames : videoFrames;
        EXPECT_EQ(video.packets, frames);
        const double seconds = frames / clip.frameRate;
        EXPECT_NEAR(video.duration, seconds, 0.5 / clip.frameRate);
        EXPECT_NEAR(audio.duration, seconds, 1024.0 / clip.audioSampleRate) << "within one AAC frame";
    }
    // Whether `host` logged `text` as a whole line at `level` ("error", "warn", ...).
    static bool logged(const Host& host, const std::string& level, const std::string& text) {
        const auto lines = host.logTexts(level);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // Makes the next file of slot 0 use `library` (built into the tests folder) as its module
    // copy. A first file creates the module factory, which clears stale copies (without the
    // real module that file cannot start, which serves as well); then the library is put where
    // the factory looks for its copy of slot 0. The factory deletes it when that file closes.
    void useModuleForNextFile(Host& host, const std::string& library) {
        host.sendFrame(export_host::testPattern(64, 48, 0), 0, path("warm-up.mp4"), 25);
        host.endOutput();
        char temporary[260];
        ASSERT_GT(qvrv_get_temp_path(temporary, sizeof temporary), 0);
        const std::string copy = std::string(temporary) + "QvH2640.cod";
        if (void* loaded = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(loaded);
            GTEST_SKIP() << "the real module's copy stayed loaded under the name " << copy;
        }
        std::filesystem::copy_file(buildFolder() + "/tests/" + library, copy,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    TempFolder folder_;
    std::unique_ptr<PluginLibrary> plugin_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace plugin_test
