// export_host: exports a clip through a KPL export plug-in, as the host application would.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "export_host.h"

namespace {

using namespace export_host;

constexpr const char* kUsage = R"(Usage: export_host [options]

Exports a clip through a KPL export plug-in, as the host application would: loads the
plug-in, creates an instance, sets its panel, sends every frame (a moving test pattern, or raw
frames from --input) with sine-tone audio (channel k at 500 x k Hz) or white noise, then an
empty output name, which closes the file.

Output and material:
  --output FILE           output file (default: export.mp4)
  --frames N              frames to send (default: 50; with --input, every frame of the file)
  --size WxH              picture size (default: 320x240)
  --input FILE            raw 8-bit YUV 4:2:0 (I420) frames of --size instead of the pattern
  --fps RATE              frames per second (default: 25)
  --interlaced            mark the material as interlaced

Plug-in settings (default: the panel's own):
  --quality best|normal|fast       video quality
  --video-kbps N                   video bit rate in kbit/s, 0 to 18000
  --bitrate-mode cbr|vbr           video bit-rate mode
  --gop N                          GOP size, 1 to 50
  --fast-start on|off              write the index at the front of the file
  --channels LIST                  audio channels to encode, e.g. 1,2 or 1,2,3,4,5,6
  --stereo                         encode the first two channels only
  --audio-quality 64|128|164|192|256|max   audio bit rate in kbit/s, or the best quality

Host:
  --audio-channels N      channels of the host's audio, 0 for none (default: 2)
  --sample-rate HZ        audio sample rate (default: 48000)
  --audio sines|noise     the host's audio: sine tones, or white noise at full scale
                          (default: sines)
  --audio-shortfall N     deliver N samples fewer than asked for each frame; the plug-in
                          pads them with silence (default: 0)
  --max-channels N        the host's audio channel limit: boxes on the panel (default: 16)
  --plugin PATH           plug-in library (default: ../lib/KplLh264.so beside this program)
  --root DIR              host installation folder, holding bin64/libfaac.so
                          (default: the folder above this program's)
  --quiet                 do not print the plug-in's log lines
  --help                  show this text

Exit status: 0 when the file was written, 1 when the export failed, 2 for wrong options.
)";

struct Options {
    ExportJob job;
    HostOptions host;
    std::string plugin;
    bool framesGiven = false;
};

bool parseInt(const std::string& text, int minimum, int maximum, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseChoice(const std::string& text, std::initializer_list<const char*> names, int& index) {
    int i = 0;
    for (const char* name : names) {
        if (text == name) {
            index = i;
            return true;
        }
        ++i;
    }
    return false;
}

std::string programFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Fills `options`; answers an error text, or nothing when the options are good.
std::optional<std::string> parse(int argc, char** argv, Options& options, bool& help) {
    const std::filesystem::path buildFolder = std::filesystem::path(programFolder()).parent_path();
    options.plugin = (buildFolder / "lib" / "KplLh264.so").string();
    options.host.rootFolder = buildFolder.string() + "/";
    options.host.maxAudioChannels = 16;
    options.host.echoLog = true;
    options.job.output = "export.mp4";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            help = true;
            return std::nullopt;
        }
        auto flag = [&](const char* name) { return option == name; };
        if (flag("--interlaced")) {
            options.job.interlaced = true;
            continue;
        }
        if (flag("--stereo")) {
            options.job.settings.stereo = 1;
            continue;
        }
        if (flag("--quiet")) {
            options.host.echoLog = false;
            continue;
        }
        if (i + 1 >= argc) return "option " + option + " needs a value (see --help)";
        const std::string value = argv[++i];
        const std::string bad = "bad value \"" + value + "\" for " + option + " (see --help)";
        ExportSettings& settings = options.job.settings;
        if (flag("--output")) {
            options.job.output = value;
        } else if (flag("--frames")) {
            if (!parseInt(value, 1, 1000000, options.job.frames)) return bad;
            options.framesGiven = true;
        } else if (flag("--size")) {
            const size_t x = value.find('x');
            if (x == std::string::npos || !parseInt(value.substr(0, x), 1, 8192, options.job.width) ||
                !parseInt(value.substr(x + 1), 1, 8192, options.job.height)) {
                return bad;
            }
        } else if (flag("--input")) {
            options.job.input = value;
        } else if (flag("--fps")) {
            char* end = nullptr;
            options.job.frameRate = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.job.frameRate > 0)) return bad;
        } else if (flag("--quality")) {
            if (!parseChoice(value, {"best", "normal", "fast"}, settings.videoQuality)) return bad;
        } else if (flag("--video-kbps")) {
            if (!parseInt(value, 0, 18000, settings.videoKbps)) return bad;
        } else if (flag("--bitrate-mode")) {
            if (!parseChoice(value, {"cbr", "vbr"}, settings.bitrateMode)) return bad;
        } else if (flag("--gop")) {
            if (!parseInt(value, 1, 50, settings.gopSize)) return bad;
        } else if (flag("--fast-start")) {
            if (!parseChoice(value, {"off", "on"}, settings.fastStart)) return bad;
        } else if (flag("--channels")) {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                int channel = 0;
                if (!parseInt(item, 1, 16, channel)) return bad;
                settings.channels.push_back(channel);
            }
            if (settings.channels.empty()) return bad;
        } else if (flag("--audio-quality")) {
            if (!parseChoice(value, {"64", "128", "164", "192", "256", "max"}, settings.audioQuality))
                return bad;
        } else if (flag("--audio-channels")) {
            if (!parseInt(value, 0, 32, options.host.audio.channels)) return bad;
            options.host.audio.available = options.host.audio.channels > 0;
        } else if (flag("--sample-rate")) {
            int rate = 0;
            if (!parseInt(value, 8000, 192000, rate)) return bad;
            options.host.audio.sampleRate = rate;
        } else if (flag("--audio")) {
            int signal = 0;
            if (!parseChoice(value, {"sines", "noise"}, signal)) return bad;
            options.host.audio.signal = signal == 0 ? AudioSignal::kSines : AudioSignal::kWhiteNoise;
        } else if (flag("--audio-shortfall")) {
            int shortfall = 0;
            if (!parseInt(value, 0, 1000000, shortfall)) return bad;
            options.host.audio.shortfall = shortfall;
        } else if (flag("--max-channels")) {
            if (!parseInt(value, 0, 64, options.host.maxAudioChannels)) return bad;
        } else if (flag("--plugin")) {
            options.plugin = value;
        } else if (flag("--root")) {
            options.host.rootFolder = value.empty() || value.back() == '/' ? value : value + "/";
        } else {
            return "unknown option " + option + " (see --help)";
        }
    }
    if (!options.job.input.empty() && !options.framesGiven) {
        const HostPicture frame(options.job.width, options.job.height);
        std::error_code error;
        const auto bytes = std::filesystem::file_size(options.job.input, error);
        if (error) return "cannot read the input file " + options.job.input;
        options.job.frames = static_cast<int>(bytes / frame.pixels.size());
        if (options.job.frames == 0) return "the input file " + options.job.input + " holds no whole frame";
    }
    options.host.activeNodeFrames = options.job.frames;
    return std::nullopt;
}

void showProgress(int sent, int total, bool terminal) {
    if (terminal) {
        constexpr int kWidth = 40;
        const int filled = sent * kWidth / total;
        std::printf("\r[%s%s] %d/%d frames", std::string(filled, '#').c_str(),
                    std::string(kWidth - filled, ' ').c_str(), sent, total);
        if (sent == total) std::printf("\n");
    } else if (sent == total || sent % std::max(1, total / 10) == 0) {
        std::printf("sent %d/%d frames\n", sent, total);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (auto error = parse(argc, argv, options, help)) {
        std::fprintf(stderr, "export_host: %s\n", error->c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    auto plugin = PluginLibrary::load(options.plugin, error);
    if (!plugin) {
        std::fprintf(stderr, "export_host: cannot load the plug-in: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s (%s): exporting %d frames of %dx%d at %.3f fps to %s\n", plugin->info().displayName,
                plugin->info().description, options.job.frames, options.job.width, options.job.height,
                options.job.frameRate, options.job.output.c_str());
    Host host(*plugin, options.host);
    if (!host.create()) {
        std::fprintf(stderr, "export_host: the plug-in could not create an instance\n");
        return 1;
    }
    if (!applySettings(host, options.job.settings, error)) {
        std::fprintf(stderr, "export_host: %s\n", error.c_str());
        return 1;
    }
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const int total = options.job.frames;
    const bool exported = exportClip(
        host, options.job, [&](int sent) { showProgress(sent, total, terminal); }, error);
    if (terminal && !exported) std::printf("\n");
    host.destroy();
    if (!exported) {
        std::fprintf(stderr, "export_host: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", options.job.output.c_str());
    return 0;
}
