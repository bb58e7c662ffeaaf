// export_speed_bench: exports the same clip through the plug-in (the export_host program), through
// ffmpeg (libx264 with the x264 settings the encoder module uses, its AAC encoder, fast start) and
// encodes its video with the x264 program alone at those settings; prints the median frame rate and
// peak resident memory of each over --runs runs, their ratios and the memory bound of the plug-in.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "export_host.h"
#include "module_settings.h"
#include "option_values.h"

namespace {

constexpr const char* kUsage =
    R"(Usage: export_speed_bench [--frames N] [--size WxH] [--fps RATE] [--runs N] [--work DIR] [--keep]

Writes N frames of the host's test pattern (default 300 of 1920x1080 at 25 fps) and their stereo
sine tones to raw files, then --runs times (default 3), in turn:
  - exports them through the plug-in with build/bin/export_host;
  - exports them with ffmpeg: -c:v libx264 with the x264 settings the encoder module uses for the
    plug-in's settings (-preset, -profile:v, -x264-params), -c:a aac, -movflags +faststart;
  - encodes the video alone with the x264 program at the same settings.
Checks the files with ffprobe and prints each one's median frame rate and peak resident memory,
the speed ratios, and the plug-in's memory bound: ffmpeg's peak + the full picture queue
(2 x GOP + 1 pictures of width x height x 3 bytes) + 10 % of ffmpeg's peak.
The raw files go to a temporary folder (or --work DIR), removed afterwards unless --keep.
  --frames N    frames, 1 to 1000000 (default 300)
  --size WxH    picture size, even sides, W from 2 to 4096 and H from 2 to 2304 (default 1920x1080)
  --fps RATE    frame rate, above 0 (default 25)
  --runs N      runs of each program, 1 to 1000 (default 3)
)";

// The plug-in's settings; ffmpeg and the x264 program get what the module makes of them.
constexpr int kGop = 15;           // "GOP size"
constexpr int kVideoKbps = 10000;  // "kBit/s", constant bit rate
constexpr int kQuality = 1;        // "Normal"
constexpr int kAudioKbps = 192;    // audio quality "192kbps", which FAAC takes per channel
constexpr int kSampleRate = 48000;

// The outcome of one child process. ok holds only when the child exited normally with status 0.
// seconds is wall-clock time that includes fork and exec.
struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKilobytes = 0;
};

// Forks and, in the child, sends standard output to /dev/null and runs the program found through
// PATH. The parent waits for that one child with wait4 to get its own resource usage. A failed
// fork or wait returns ok false with zero figures, and a failed exec ends the child with 127,
// which also counts as a failure.
Run runProgram(const std::vector<std::string>& arguments) {
    Run run;
    std::vector<char*> argv;
    // The argument array is built in the parent, so after fork the child only redirects and calls
    // exec. execvp takes char* pointers but does not change the strings.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        // Progress lines would bury the figures; errors still go to standard error.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        // _exit skips the atexit handlers and the flush of stdio buffers that the child inherited
        // from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // On Linux ru_maxrss is in kilobytes and covers only the process that was waited for.
    run.peakKilobytes = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// One program's runs and their medians.
struct Program {
    std::string name;
    std::vector<std::string> command;
    std::string output;
    std::vector<Run> runs;

    // Requires at least one run, with every run having succeeded.
    bool ok() const {
        return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.ok; });
    }
    // The medians cover all runs, including failed ones, so they mean something only when ok()
    // holds.
    double medianSeconds() const {
        return median([](const Run& run) { return run.seconds; });
    }
    double medianPeakMiB() const {
        return median([](const Run& run) { return run.peakKilobytes / 1024.0; });
    }

  private:
    template <typename Value>
    double median(Value value) const {
        std::vector<double> values;
        for (const Run& run : runs) values.push_back(value(run));
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        // With an odd count this is the middle value; with an even count, the mean of the two
        // middle values; with no runs, 0. Examples: {3, 1, 2} gives 2, and {4, 1, 3, 2} gives 2.5.
        return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
};

// Counts the packets of the first video stream with ffprobe through the shell, with the file name
// in single quotes. Returns -1 when the pipe cannot be opened or nothing is printed, and atoi
// gives 0 for text that is not a number.
int videoPackets(const std::string& file) {
    const std::string command =
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
        file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[64] = "";
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? std::atoi(line) : -1;
}

// The settings x264 writes into every stream it codes ("options: ..."), or empty.
std::string codedOptions(const std::string& file) {
    // Reads the whole file into memory and takes the first "options: " text up to the first byte
    // outside the printable range from space to '~'. A missing file gives an empty string.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t start = bytes.find("options: ");
    if (start == std::string::npos) return {};
    size_t end = start;
    while (end < bytes.size() && bytes[end] >= ' ' && bytes[end] <= '~') ++end;
    return bytes.substr(start, end - start);
}

std::string programFolder() {
    // The running program's own folder, found through /proc/self/exe. export_host is looked for in
    // ../bin relative to it.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        // Only for display: the commands are run from the vector. A word containing a space, colon
        // or comma is single-quoted, so the -x264-params value shows as 'a=1:b=2'.
        const bool quote = word.find_first_of(" :,") != std::string::npos;
        line += (line.empty() ? "" : " ") + (quote ? "'" + word + "'" : word);
    }
    return line;
}

// Writes the frames of testPattern back to back as raw pixels; the commands below read them as
// yuv420p/i420. The audio is interleaved stereo 16-bit samples in native byte order.
void writeMaterial(const std::string& frameFile, const std::string& audioFile, int frames, int width,
                   int height, double fps) {
    std::ofstream video(frameFile, std::ios::binary);
    for (int index = 0; index < frames; ++index) {
        const export_host::HostPicture picture = export_host::testPattern(width, height, index);
        video.write(reinterpret_cast<const char*>(picture.pixels.data()),
                    static_cast<std::streamsize>(picture.pixels.size()));
    }
    // The host's tones: channel j at sineFrequency(j), a quarter of full scale.
    std::ofstream audio(audioFile, std::ios::binary);
    // Samples per channel for the clip's duration. Example: 300 frames at 25 fps gives 300 × 48000
    // / 25 = 576000.
    const long samples = std::lround(frames * kSampleRate / fps);
    for (long n = 0; n < samples; ++n) {
        for (int channel = 0; channel < 2; ++channel) {
            // The phase is computed from n for each sample rather than accumulated, so rounding
            // errors do not add up over a long clip.
            const double phase = 2 * std::numbers::pi * export_host::sineFrequency(channel) * n / kSampleRate;
            const auto value =
                static_cast<int16_t>(std::lround(export_host::kSineAmplitude * std::sin(phase)));
            audio.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
}

constexpr const char* kProgram = "export_speed_bench";

struct Options {
    // The defaults are the ones the usage text states.
    int frames = 300, width = 1920, height = 1080, runs = 3;
    double fps = 25;
    std::string work;
    bool keep = false;
};

// Reads the value of `option` (null for a flag) into the options; false after the line that
// refuses it.
bool takeOption(Options& options, const std::string& option, const char* value) {
    if (option == "--keep") {
        options.keep = true;
    } else if (option == "--work") {
        options.work = value;
    } else if (option == "--size") {
        // x264 and ffmpeg code 4:2:0 pictures of even sides only.
        const auto size = option_values::picture_size_option(kProgram, option, value, 4096, 2304,
                                                             option_values::picture_sides::even);
        if (!size) return false;
        options.width = static_cast<int>(size->width);
        options.height = static_cast<int>(size->height);
    } else if (option == "--fps") {
        const std::optional<double> fps = option_values::finite_double(value);
        // Zero and negative rates are refused, as is any value finite_double does not accept.
        if (!fps || !(*fps > 0))
            return option_values::refuse_value(kProgram, option, "a positive number", value);
        options.fps = *fps;
    } else if (option == "--frames" || option == "--runs") {
        const bool frames = option == "--frames";
        const auto count =
            option_values::whole_number_option(kProgram, option, value, 1, frames ? 1000000 : 1000);
        if (!count) return false;
        (frames ? options.frames : options.runs) = static_cast<int>(*count);
    } else {
        // Any other option goes to unhandled_option, and its result is what is returned.
        return option_values::unhandled_option(kProgram, option);
    }
    return true;
}

}  // namespace

// Reads the options and gets the module's x264 settings before any file is written. It then writes
// the raw clip, builds the three commands and runs them in turn. Finally it checks the outputs and
// prints the figures.
int main(int argc, char** argv) {
    Options options;
    if (!option_values::read_command_line(
            kProgram, argc, argv,
            {.with_value = {"--frames", "--size", "--fps", "--runs", "--work"}, .flags = {"--keep"}},
            [] { std::fputs(kUsage, stdout); }, std::bind_front(takeOption, std::ref(options)))) {
        // Status 2 means the command line was refused, 1 means the settings could not be got or
        // any run or output fell short, and 0 is returned only when everything is complete.
        return 2;
    }
    const int frames = options.frames, width = options.width, height = options.height, runs = options.runs;
    const double fps = options.fps;
    const bool keep = options.keep;
    std::string work = options.work;

    // What the plug-in starts the file with (the entry point's StartParams for these settings).
    StartParams params;
    params.frameCount = frames;
    params.width = width;
    params.height = height;
    params.frameRate = fps;
    params.videoBitRate = kVideoKbps * 1000;
    params.quality = kQuality;
    params.gopSize = kGop;
    X264Settings settings;
    std::vector<std::string> ffmpegVideo;
    std::string error;
    // Both must succeed. A pulldown setting, for example, stops the bench here because ffmpeg
    // cannot reproduce it.
    if (!moduleX264Settings(params, settings, error) || !ffmpegVideoOptions(settings, ffmpegVideo, error)) {
        std::fprintf(stderr, "export_speed_bench: %s\n", error.c_str());
        return 1;
    }

    if (work.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "export_bench_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the writable buffer in place; on failure the program ends
        // with status 1 and no message.
        if (!mkdtemp(pattern.data())) return 1;
        work = pattern;
    }
    // Needed when --work names a folder that does not exist yet, and harmless for the folder
    // mkdtemp made.
    std::filesystem::create_directories(work);
    const std::string frameFile = work + "/frames.yuv", audioFile = work + "/audio.s16le";
    std::printf("writing %d frames of %dx%d and their audio to %s\n", frames, width, height, work.c_str());
    writeMaterial(frameFile, audioFile, frames, width, height, fps);

    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // std::to_string gives six decimals, so 25 becomes "25.000000", and that same text goes to all
    // three programs.
    const std::string rate = std::to_string(fps);
    Program plugin{"plug-in via export_host", {}, work + "/plugin.mp4", {}};
    plugin.command = {programFolder() + "/../bin/export_host",
                      "--input",
                      frameFile,
                      "--frames",
                      std::to_string(frames),
                      "--size",
                      size,
                      "--fps",
                      rate,
                      "--audio-channels",
                      "2",
                      "--sample-rate",
                      std::to_string(kSampleRate),
                      "--gop",
                      std::to_string(kGop),
                      "--video-kbps",
                      std::to_string(kVideoKbps),
                      "--bitrate-mode",
                      "cbr",
                      "--quality",
                      "normal",
                      "--audio-quality",
                      std::to_string(kAudioKbps),
                      "--fast-start",
                      "on",
                      "--quiet",
                      "--output",
                      plugin.output};
    Program ffmpeg{"ffmpeg libx264 + aac", {}, work + "/ffmpeg.mp4", {}};
    ffmpeg.command = {"ffmpeg",   "-y",      "-v", "error",  "-f",  "rawvideo",
                      "-pix_fmt", "yuv420p", "-s", size,     "-r",  rate,
                      "-i",       frameFile, "-f", "s16le",  "-ar", std::to_string(kSampleRate),
                      "-ac",      "2",       "-i", audioFile};
    ffmpeg.command.insert(ffmpeg.command.end(), ffmpegVideo.begin(), ffmpegVideo.end());
    // ffmpeg's -b:a is the total for the stream, so the plug-in's 192 kbit/s for each channel
    // becomes 2 × 192 = 384k for stereo.
    ffmpeg.command.insert(ffmpeg.command.end(), {"-c:a", "aac", "-b:a", std::to_string(2 * kAudioKbps) + "k",
                                                 "-movflags", "+faststart", ffmpeg.output});
    // The x264 program encodes the video alone to a raw H.264 file. With the raw demuxer it needs
    // the colour space and picture size given explicitly.
    Program x264{"x264 program (video only)", {"x264", "--quiet", "--no-progress"}, work + "/x264.264", {}};
    const std::vector<std::string> x264Options = x264ProgramOptions(settings);
    x264.command.insert(x264.command.end(), x264Options.begin(), x264Options.end());
    x264.command.insert(x264.command.end(), {"--demuxer", "raw", "--input-csp", "i420", "--input-res", size,
                                             "-o", x264.output, frameFile});

    std::printf("plug-in: quality normal, GOP %d, %d kbit/s CBR, audio %d kbit/s a channel\n", kGop,
                kVideoKbps, kAudioKbps);
    std::printf("x264 settings the module uses: %s\n", settings.commandLine.c_str());
    for (const Program* program : {&plugin, &ffmpeg, &x264}) {
        std::printf("%s:\n  %s\n", program->name.c_str(), joined(program->command).c_str());
    }
    std::fflush(stdout);  // before the children write to the same output
    // Turn by turn, so that a change in the machine's load falls on all three alike.
    for (int run = 0; run < runs; ++run) {
        for (Program* program : {&plugin, &ffmpeg, &x264})
            program->runs.push_back(runProgram(program->command));
    }

    const std::string heading = "median of " + std::to_string(runs) + " runs";
    std::printf("\n%-28s %8s %14s %18s\n", heading.c_str(), "frames", "frames/s", "peak RSS (MiB)");
    bool complete = true;
    for (const Program* program : {&plugin, &ffmpeg, &x264}) {
        const int written = videoPackets(program->output);
        // Complete only when every run of every program succeeded and each output has exactly as
        // many video packets as frames were written. The file checked is the one the last run
        // left.
        complete = complete && program->ok() && written == frames;
        std::printf("%-28s %8d %14.2f %18.1f%s\n", program->name.c_str(), written,
                    program->ok() ? frames / program->medianSeconds() : 0.0, program->medianPeakMiB(),
                    program->ok() ? "" : "  (failed)");
    }
    if (complete) {
        const double ffmpegPeak = ffmpeg.medianPeakMiB();
        // Example: GOP 15 gives 31 pictures, each 1920 × 1080 × 3 = 6220800 bytes, for 192844800
        // bytes, about 183.9 MiB.
        const double queue = (2.0 * kGop + 1) * width * height * 3 / 1048576.0;
        const double bound = ffmpegPeak + queue + 0.1 * ffmpegPeak;
        // Each ratio is the other program's median time over the plug-in's, so a value above 1
        // means the plug-in was faster.
        std::printf("\nspeed plug-in / ffmpeg:       %.2f\n",
                    ffmpeg.medianSeconds() / plugin.medianSeconds());
        std::printf("speed plug-in / x264 program: %.2f\n", x264.medianSeconds() / plugin.medianSeconds());
        std::printf("memory plug-in / ffmpeg:      %.2f\n", plugin.medianPeakMiB() / ffmpegPeak);
        std::printf(
            "memory bound: %.1f MiB = ffmpeg %.1f + picture queue %.1f (%d pictures of %dx%dx3) + 10 %% %.1f"
            "; plug-in %.1f MiB: %s\n",
            bound, ffmpegPeak, queue, 2 * kGop + 1, width, height, 0.1 * ffmpegPeak, plugin.medianPeakMiB(),
            plugin.medianPeakMiB() <= bound ? "within" : "OVER");
        const std::string coded = codedOptions(plugin.output);
        // An empty string from the plug-in's file counts as a mismatch, so a stream without traced
        // options never reports "yes".
        const bool same =
            !coded.empty() && coded == codedOptions(ffmpeg.output) && coded == codedOptions(x264.output);
        std::printf("same coded settings in the three streams: %s\n", same ? "yes" : "NO");
        if (!same) {
            for (const Program* program : {&plugin, &ffmpeg, &x264}) {
                std::printf("  %s: %s\n", program->name.c_str(), codedOptions(program->output).c_str());
            }
        }
    }
    // Also removes a folder given with --work, including the folder itself. This happens after
    // failed runs too, unless --keep was given.
    if (!keep) std::filesystem::remove_all(work);
    return complete ? 0 : 1;
}
