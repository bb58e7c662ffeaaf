// export_speed_bench: exports the same clip through the plug-in (the export_host program) and
// through ffmpeg (libx264 + its AAC encoder, fast start) at matching settings, and prints the
// frame rate and peak resident memory of each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "export_host.h"

namespace {

constexpr const char* kUsage =
    R"(Usage: export_speed_bench [--frames N] [--size WxH] [--fps RATE] [--work DIR] [--keep]

Writes N frames of the host's test pattern (default 300 of 1920x1080 at 25 fps) and their stereo
sine tones to raw files, exports them through the plug-in with build/bin/export_host and with
ffmpeg -c:v libx264 -c:a aac -movflags +faststart at matching settings, checks both files with
ffprobe and prints each encoder's frame rate, their ratio and each one's peak resident memory.
The raw files go to a temporary folder (or --work DIR), removed afterwards unless --keep.
)";

// The plug-in's settings and what the module makes of them for x264; ffmpeg gets the same.
constexpr int kGop = 15;                 // "GOP size": a key picture every 15, no scene cuts
constexpr int kVideoKbps = 10000;        // "kBit/s", constant bit rate
constexpr const char* kPreset = "fast";  // video quality "Normal": speed 1 with fast macroblocks
constexpr int kBFrames = 3;              // the module's cap on B pictures
constexpr int kSlices = 4;
constexpr int kThreads = 4;      // the module's x264 threads
constexpr int kAudioKbps = 192;  // audio quality "192kbps", which FAAC takes per channel
constexpr int kSampleRate = 48000;

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKilobytes = 0;
};

Run runProgram(const std::vector<std::string>& arguments) {
    Run run;
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.peakKilobytes = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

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

std::string programFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300, width = 1920, height = 1080;
    double fps = 25;
    std::string work;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--frames" && hasValue) {
            frames = std::atoi(argv[++i]);
        } else if (option == "--size" && hasValue && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) {
        } else if (option == "--fps" && hasValue) {
            fps = std::atof(argv[++i]);
        } else if (option == "--work" && hasValue) {
            work = argv[++i];
        } else if (option == "--keep") {
            keep = true;
        } else {
            std::fputs(kUsage, option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 2;
        }
    }
    if (frames < 1 || width < 1 || height < 1 || !(fps > 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (work.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "export_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        work = pattern;
    }
    std::filesystem::create_directories(work);
    const std::string frameFile = work + "/frames.yuv", audioFile = work + "/audio.s16le";
    const std::string pluginFile = work + "/plugin.mp4", ffmpegFile = work + "/ffmpeg.mp4";

    std::printf("writing %d frames of %dx%d and their audio to %s\n", frames, width, height, work.c_str());
    {
        std::ofstream video(frameFile, std::ios::binary);
        for (int index = 0; index < frames; ++index) {
            const export_host::HostPicture picture = export_host::testPattern(width, height, index);
            video.write(reinterpret_cast<const char*>(picture.pixels.data()),
                        static_cast<std::streamsize>(picture.pixels.size()));
        }
        // The host's tones: channel j at sineFrequency(j), a quarter of full scale.
        std::ofstream audio(audioFile, std::ios::binary);
        const long samples = std::lround(frames * kSampleRate / fps);
        for (long n = 0; n < samples; ++n) {
            for (int channel = 0; channel < 2; ++channel) {
                const double phase =
                    2 * std::numbers::pi * export_host::sineFrequency(channel) * n / kSampleRate;
                const auto value =
                    static_cast<int16_t>(std::lround(export_host::kSineAmplitude * std::sin(phase)));
                audio.write(reinterpret_cast<const char*>(&value), sizeof value);
            }
        }
    }

    std::printf(
        "plug-in: quality normal, GOP %d, %d kbit/s CBR, audio %d kbit/s; ffmpeg: -preset %s -g %d -bf %d "
        "-slices %d -b:v %dk -threads %d, aac %d kbit/s\n",
        kGop, kVideoKbps, kAudioKbps, kPreset, kGop, kBFrames, kSlices, kVideoKbps, kThreads, 2 * kAudioKbps);
    std::fflush(stdout);  // before the children write to the same output
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rate = std::to_string(fps);
    // clang-format off
    const Run plugin = runProgram({
        programFolder() + "/../bin/export_host", "--input", frameFile, "--frames", std::to_string(frames),
        "--size", size, "--fps", rate, "--audio-channels", "2", "--sample-rate", std::to_string(kSampleRate),
        "--gop", std::to_string(kGop), "--video-kbps", std::to_string(kVideoKbps), "--bitrate-mode", "cbr",
        "--quality", "normal", "--audio-quality", std::to_string(kAudioKbps), "--fast-start", "on",
        "--quiet", "--output", pluginFile});
    const std::string kbps = std::to_string(kVideoKbps) + "k";
    const Run ffmpeg = runProgram({
        "ffmpeg", "-y", "-v", "error",
        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r", rate, "-i", frameFile,
        "-f", "s16le", "-ar", std::to_string(kSampleRate), "-ac", "2", "-i", audioFile,
        "-c:v", "libx264", "-preset", kPreset, "-g", std::to_string(kGop), "-keyint_min", std::to_string(kGop),
        "-sc_threshold", "0", "-bf", std::to_string(kBFrames), "-slices", std::to_string(kSlices),
        "-b:v", kbps, "-maxrate", kbps, "-bufsize", kbps, "-threads", std::to_string(kThreads),
        "-c:a", "aac", "-b:a", std::to_string(2 * kAudioKbps) + "k", "-movflags", "+faststart", ffmpegFile});
    // clang-format on

    const int pluginFrames = videoPackets(pluginFile), ffmpegFrames = videoPackets(ffmpegFile);
    std::printf("\n%-34s %12s %12s %16s\n", "encoder", "frames", "frames/s", "peak RSS (MiB)");
    auto row = [&](const char* name, const Run& run, int written) {
        std::printf("%-34s %12d %12.2f %16.1f%s\n", name, written, run.ok ? frames / run.seconds : 0.0,
                    run.peakKilobytes / 1024.0, run.ok ? "" : "  (failed)");
    };
    row("plug-in via export_host", plugin, pluginFrames);
    row("ffmpeg libx264 + aac", ffmpeg, ffmpegFrames);
    if (plugin.ok && ffmpeg.ok) {
        std::printf("\nspeed ratio plug-in / ffmpeg: %.2f\n", ffmpeg.seconds / plugin.seconds);
        std::printf("memory ratio plug-in / ffmpeg: %.2f\n",
                    static_cast<double>(plugin.peakKilobytes) / static_cast<double>(ffmpeg.peakKilobytes));
    }
    if (!keep) std::filesystem::remove_all(work);
    return plugin.ok && ffmpeg.ok && pluginFrames == frames && ffmpegFrames == frames ? 0 : 1;
}
