// export_host: exports a clip through a KPL export plug-in, as the host application would.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export_host.h"
#include "option_values.h"

namespace {

using namespace export_host;

// Printed by --help. The ranges listed here are the ones takeOption checks.
constexpr const char* kUsage = R"(Usage: export_host [options]

Exports a clip through a KPL export plug-in, as the host application would: loads the
plug-in, creates an instance, sets its panel, sends every frame (a moving test pattern, or raw
frames from --input) with sine-tone audio (channel k at 500 x k Hz) or white noise, then an
empty output name, which closes the file.

Output and material:
  --output FILE           output file (default: export.mp4)
  --frames N              frames to send, 1 to 1000000 (default: 50; with --input, every
                          frame of the file)
  --size WxH              picture size, each side 1 to 8192 (default: 320x240)
  --input FILE            raw 8-bit YUV 4:2:0 (I420) frames of --size instead of the pattern
  --fps RATE              frames per second, above 0 (default: 25)
  --interlaced            mark the material as interlaced

Plug-in settings (default: the panel's own):
  --quality best|normal|fast       video quality
  --video-kbps N                   video bit rate in kbit/s, 0 to 18000
  --bitrate-mode cbr|vbr           video bit-rate mode
  --gop N                          GOP size, 1 to 50
  --fast-start on|off              write the index at the front of the file
  --channels LIST                  audio channels to encode, 1 to 16, e.g. 1,2 or 1,2,3,4,5,6
  --stereo                         encode the first two channels only
  --audio-quality 64|128|164|192|256|max   audio bit rate in kbit/s, or the best quality

Host:
  --audio-channels N      channels of the host's audio, 0 to 32, 0 for none (default: 2)
  --sample-rate HZ        audio sample rate, 8000 to 192000 (default: 48000)
  --audio sines|noise     the host's audio: sine tones, or white noise at full scale
                          (default: sines)
  --audio-shortfall N     deliver N samples fewer than asked for each frame, 0 to 1000000;
                          the plug-in pads them with silence (default: 0)
  --max-channels N        the host's audio channel limit, 0 to 64: boxes on the panel
                          (default: 16)
  --plugin PATH           plug-in library (default: ../lib/KplLh264.so beside this program)
  --root DIR              host installation folder, holding bin64/libfaac.so
                          (default: the folder above this program's)
  --quiet                 do not print the plug-in's log lines
  --help                  show this text

Exit status: 0 when the file was written, 1 when the export failed, 2 for wrong options.
)";

struct Options {
    // framesGiven tells an explicit --frames apart from the default, so that --input can count the
    // frames itself.
    ExportJob job;
    HostOptions host;
    std::string plugin;
    bool framesGiven = false;
};

constexpr const char* kProgram = "export_host";

// The line that refuses an option's value; answers false.
bool refuseValue(const std::string& option, const std::string& value, const std::string& takes) {
    // Adds a note when option_values flags the value as a non-finite number. Answers false so that
    // callers can return the result directly.
    const std::string finite =
        option_values::non_finite_number(value) ? "; \"" + value + "\" is not a finite number" : "";
    std::fprintf(stderr, "%s: bad value \"%s\" for %s, which takes %s%s (see --help)\n", kProgram,
                 value.c_str(), option.c_str(), takes.c_str(), finite.c_str());
    return false;
}

bool takeInt(const std::string& option, const std::string& value, int minimum, int maximum, int& target) {
    const std::optional<long long> number = option_values::whole_number(value, minimum, maximum);
    if (!number) return refuseValue(option, value, option_values::whole_number_range(minimum, maximum));
    // The target is written only on success, so a refused value leaves the default in place.
    target = static_cast<int>(*number);
    return true;
}

bool takeChoice(const std::string& option, const std::string& value,
                const std::vector<std::string_view>& names, int& index) {
    const auto chosen = std::find(names.begin(), names.end(), value);
    if (chosen == names.end()) return refuseValue(option, value, option_values::listed(names, "or"));
    // The stored index is the position in `names`: "--fast-start on" gives 1 because the list is
    // {"off", "on"}.
    index = static_cast<int>(chosen - names.begin());
    return true;
}

std::string programFolder() {
    std::error_code error;
    // Resolves the running binary through /proc. If that fails, "." is used and the defaults
    // become relative to the working directory.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Reads the value of `option` (null for a flag) into `options`; false after the line that
// refuses it.
bool takeOption(Options& options, const std::string& option, const char* text) {
    auto flag = [&](const char* name) { return option == name; };
    // Flags arrive with a null text, so their value is empty.
    const std::string value = text ? text : "";
    ExportSettings& settings = options.job.settings;
    if (flag("--interlaced")) {
        options.job.interlaced = true;
    } else if (flag("--stereo")) {
        settings.stereo = 1;
    } else if (flag("--quiet")) {
        options.host.echoLog = false;
    } else if (flag("--output")) {
        options.job.output = value;
    } else if (flag("--frames")) {
        // Set even when the value is refused; parsing stops at that point anyway.
        options.framesGiven = true;
        return takeInt(option, value, 1, 1000000, options.job.frames);
    } else if (flag("--size")) {
        const auto size = option_values::picture_size_value(value, 8192, 8192);
        if (!size) return refuseValue(option, value, option_values::picture_size_range(8192, 8192));
        options.job.width = static_cast<int>(size->width);
        options.job.height = static_cast<int>(size->height);
    } else if (flag("--input")) {
        options.job.input = value;
    } else if (flag("--fps")) {
        const std::optional<double> rate = option_values::finite_double(value);
        // The negated comparison rejects zero and negatives.
        if (!rate || !(*rate > 0)) return refuseValue(option, value, "a positive number");
        options.job.frameRate = *rate;
    } else if (flag("--quality")) {
        return takeChoice(option, value, {"best", "normal", "fast"}, settings.videoQuality);
    } else if (flag("--video-kbps")) {
        return takeInt(option, value, 0, 18000, settings.videoKbps);
    } else if (flag("--bitrate-mode")) {
        return takeChoice(option, value, {"cbr", "vbr"}, settings.bitrateMode);
    } else if (flag("--gop")) {
        return takeInt(option, value, 1, 50, settings.gopSize);
    } else if (flag("--fast-start")) {
        return takeChoice(option, value, {"off", "on"}, settings.fastStart);
    } else if (flag("--channels")) {
        std::stringstream list(value);
        std::string item;
        bool numbers = true;
        // Reads items such as "1,2,6" until the first one that is not a whole number from 1 to 16.
        // The list is not cleared first, so a second --channels adds to it.
        while (numbers && std::getline(list, item, ',')) {
            const std::optional<long long> channel = option_values::whole_number(item, 1, 16);
            numbers = channel.has_value();
            if (numbers) settings.channels.push_back(static_cast<int>(*channel));
        }
        // An empty value yields no items and is refused as well.
        if (!numbers || settings.channels.empty())
            return refuseValue(option, value, "channels from 1 to 16 separated by commas, such as 1,2");
    } else if (flag("--audio-quality")) {
        // "max" is stored as index 5.
        return takeChoice(option, value, {"64", "128", "164", "192", "256", "max"}, settings.audioQuality);
    } else if (flag("--audio-channels")) {
        if (!takeInt(option, value, 0, 32, options.host.audio.channels)) return false;
        // Zero channels mark the audio unavailable, so getAudioFormat answers false.
        options.host.audio.available = options.host.audio.channels > 0;
    } else if (flag("--sample-rate")) {
        int rate = 0;
        if (!takeInt(option, value, 8000, 192000, rate)) return false;
        options.host.audio.sampleRate = rate;
    } else if (flag("--audio")) {
        int signal = 0;
        if (!takeChoice(option, value, {"sines", "noise"}, signal)) return false;
        options.host.audio.signal = signal == 0 ? AudioSignal::kSines : AudioSignal::kWhiteNoise;
    } else if (flag("--audio-shortfall")) {
        int shortfall = 0;
        if (!takeInt(option, value, 0, 1000000, shortfall)) return false;
        options.host.audio.shortfall = shortfall;
    } else if (flag("--max-channels")) {
        return takeInt(option, value, 0, 64, options.host.maxAudioChannels);
    } else if (flag("--plugin")) {
        options.plugin = value;
    } else if (flag("--root")) {
        // Adds a trailing '/' so that file names can be appended. An empty value stays empty,
        // which the Utils suite reports as null.
        options.host.rootFolder = value.empty() || value.back() == '/' ? value : value + "/";
    } else {
        // Reports any option that read_command_line passed on but no branch here handles.
        return option_values::unhandled_option(kProgram, option);
    }
    return true;
}

// Fills `options`; false after the line that says what is wrong. --help prints the usage and ends
// the program.
bool parse(int argc, char** argv, Options& options) {
    // The parent of the program's folder: for a binary in build/bin this is build. The plug-in is
    // then build/lib/KplLh264.so, and the root is build/.
    const std::filesystem::path buildFolder = std::filesystem::path(programFolder()).parent_path();
    options.plugin = (buildFolder / "lib" / "KplLh264.so").string();
    options.host.rootFolder = buildFolder.string() + "/";
    options.host.maxAudioChannels = 16;
    options.host.echoLog = true;
    options.job.output = "export.mp4";
    const option_values::command_line_syntax syntax{
        .with_value = {"--output", "--frames", "--size", "--input", "--fps", "--quality", "--video-kbps",
                       "--bitrate-mode", "--gop", "--fast-start", "--channels", "--audio-quality",
                       "--audio-channels", "--sample-rate", "--audio", "--audio-shortfall", "--max-channels",
                       "--plugin", "--root"},
        .flags = {"--interlaced", "--stereo", "--quiet"}};
    // read_command_line uses the syntax lists to tell value options from flags and hands each
    // option to takeOption. The first lambda prints the usage for --help.
    if (!option_values::read_command_line(
            kProgram, argc, argv, syntax, [] { std::fputs(kUsage, stdout); },
            std::bind_front(takeOption, std::ref(options)))) {
        return false;
    }
    // Without --frames, the count of whole frames in the input is used. With 115200-byte frames, a
    // 1000000-byte file gives 8, and the remaining bytes are ignored.
    if (!options.job.input.empty() && !options.framesGiven) {
        // A HostPicture of the job's size supplies the byte count of one raw frame.
        const HostPicture frame(options.job.width, options.job.height);
        std::error_code error;
        const auto bytes = std::filesystem::file_size(options.job.input, error);
        const int frames = error ? 0 : static_cast<int>(bytes / frame.pixels.size());
        // An unreadable file and a file shorter than one frame are both refused here.
        if (error || frames == 0) {
            std::fprintf(stderr, "%s: %s\n", kProgram,
                         (error ? "cannot read the input file " + options.job.input + ": " + error.message()
                                : "the input file " + options.job.input + " holds no whole frame")
                             .c_str());
            return false;
        }
        options.job.frames = frames;
    }
    // Set after the frame count is final, because the Host constructor passes it on to the core
    // library.
    options.host.activeNodeFrames = options.job.frames;
    return true;
}

void showProgress(int sent, int total, bool terminal) {
    if (terminal) {
        constexpr int kWidth = 40;
        // At 25 of 50 frames, 20 of the 40 cells are filled.
        const int filled = sent * kWidth / total;
        std::printf("\r[%s%s] %d/%d frames", std::string(filled, '#').c_str(),
                    std::string(kWidth - filled, ' ').c_str(), sent, total);
        if (sent == total) std::printf("\n");
    } else if (sent == total || sent % std::max(1, total / 10) == 0) {
        std::printf("sent %d/%d frames\n", sent, total);
    }
    // Flushing makes the progress appear at once even when stdout is piped.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Exit status 2 is reserved for bad options, and 1 for every failure after that.
    if (!parse(argc, argv, options)) return 2;
    std::string error;
    // The library must outlive the Host, which keeps a reference to it; declaring it first makes
    // it destroyed last.
    auto plugin = PluginLibrary::load(options.plugin, error);
    if (!plugin) {
        std::fprintf(stderr, "export_host: cannot load the plug-in: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s (%s): exporting %d frames of %dx%d at %.3f fps to %s\n", plugin->info().displayName,
                plugin->info().description, options.job.frames, options.job.width, options.job.height,
                options.job.frameRate, options.job.output.c_str());
    // Constructing the Host installs the suites and makes it active, which must happen before the
    // first plug-in call.
    Host host(*plugin, options.host);
    if (!host.create()) {
        std::fprintf(stderr, "export_host: the plug-in could not create an instance\n");
        return 1;
    }
    // Settings are applied after create, because the plug-in registers its controls during
    // creation.
    if (!applySettings(host, options.job.settings, error)) {
        std::fprintf(stderr, "export_host: %s\n", error.c_str());
        return 1;
    }
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const int total = options.job.frames;
    const bool exported = exportClip(
        host, options.job, [&](int sent) { showProgress(sent, total, terminal); }, error);
    // Ends the partly drawn progress bar before the error line.
    if (terminal && !exported) std::printf("\n");
    // The instance is destroyed before the result is reported, on both success and failure.
    host.destroy();
    if (!exported) {
        std::fprintf(stderr, "export_host: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", options.job.output.c_str());
    return 0;
}
