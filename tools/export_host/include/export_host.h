// The host's side of the KPL plug-in interface, as a library: loads a plug-in, offers it the
// suites it uses (every other slot traps), and drives its instances frame by frame.
//
// The suites are plain function tables called without a host argument, so one Host is active
// in a process at a time: constructing a Host makes it the one the tables serve.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kpl_host.h"

namespace export_host {

// ---- The plug-in library --------------------------------------------------------------
class PluginLibrary {
  public:
    // dlopen()s the library and resolves KPL_Info and KPL_LumenraAction; null with `error` set.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);
    // A plug-in linked into this program.
    PluginLibrary(const KPL_InfoRecord* info, KPL_ActionFn action) : info_(info), action_(action) {}
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const KPL_InfoRecord& info() const { return *info_; }
    bool call(KPL_Context* context, unsigned action, void* argument) const {
        return action_(context, action, argument);
    }

  private:
    void* handle_ = nullptr;
    const KPL_InfoRecord* info_;
    KPL_ActionFn action_;
};

// ---- Pictures ---------------------------------------------------------------------------
// Source descriptors (KPL_Frame.convertSrcA) of 8-bit YUV 4:2:0 planar pictures stored top or
// bottom line first; convertSrcB carries the luma line pitch.
constexpr int kSourceI420 = 1;
constexpr int kSourceI420BottomUp = 2;

// A picture as the host holds it: 8-bit Y, then Cb and Cr planes of ceil(w/2) x ceil(h/2).
struct HostPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    bool bottomUp = false;  // lines stored bottom first (Image.orientation answers false)

    HostPicture() = default;
    HostPicture(int width, int height);
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    uint8_t* plane(int index);  // 0 = Y, 1 = Cb, 2 = Cr
    const uint8_t* plane(int index) const;
    // Sample of plane `index` at (x, y) of the upright picture, whatever the storage order.
    uint8_t sample(int index, int x, int y) const;
};

// Colour bars with a box moving across them and a moving luma ramp: frame `index` of a clip.
HostPicture testPattern(int width, int height, int index);

// Packs a 4:2:0 picture into 10-bit 4:2:2 v210 lines, dstStride bytes apart; a negative stride
// writes the stored lines in reverse order from destination on.
void convertI420ToV210(const uint8_t* source, int width, int height, int lumaPitch, bool bottomUp,
                       int dstStride, uint8_t* destination);

// ---- Audio -----------------------------------------------------------------------------
// The host's audio: a sine on every channel, channel j at sineFrequency(j), amplitude 1/4 of
// full scale, sample n at time n / sampleRate; or white noise at full scale, the same for
// every run.
enum class AudioSignal { kSines, kWhiteNoise };
struct AudioSource {
    bool available = true;  // Node.getAudioFormat answers true
    double sampleRate = 48000;
    int bitsPerSample = 16;
    int bytesPerSample = 2;
    int channels = 2;
    int flags = 1;
    int64_t shortfall = 0;  // samples per call fewer than asked for
    AudioSignal signal = AudioSignal::kSines;
};
double sineFrequency(int channel);
constexpr double kSineAmplitude = 8192;
// Sample n of channel j of the white noise.
int16_t whiteNoise(int64_t n, int channel);

struct AudioRequest {
    double sampleRate;
    int bitsPerSample;
    int bytesPerSample;
    int flags;
    uint32_t channelMask;
    double startSeconds;
    int64_t sampleCount;
    int64_t bufferBytes;
};

// ---- Settings panel as the host keeps it --------------------------------------------------
struct Control {
    int id = 0;
    std::string kind;  // "group", "choice", "check", "number"
    std::string key;
    std::string label;
    std::string choices;
    double value = 0;  // the current value: index, 0/1, or number
    double minimum = 0, maximum = 0, step = 0;
    bool flag = false;
    bool placed = false;
    float row = 0, column = 0, width = 0, height = 0;
};

struct LogLine {
    std::string level;  // "cont", "warn", "info", "notice", "error"
    std::string text;
};

// ---- The host -------------------------------------------------------------------------------
struct HostOptions {
    std::string rootFolder;  // ends in "/"; empty: Utils.rootFolder answers null
    int activeNodeFrames = 0;
    int maxAudioChannels = 2;
    AudioSource audio;
    std::set<std::string> missingSuites;  // suite names getSuite does not offer
    bool echoLog = false;                 // print the plug-in's log lines to standard error
};

class Host {
  public:
    Host(const PluginLibrary& plugin, HostOptions options);
    ~Host();  // destroys an instance still alive
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool create();
    bool destroy();
    bool hasInstance() const { return context_.instance != nullptr; }
    bool call(unsigned action, void* argument);
    KPL_Context& context() { return context_; }

    // One frame of the output `fileName`; an empty name ends the output.
    bool sendFrame(const HostPicture& picture, double position, const std::string& fileName, double frameRate,
                   bool interlaced = false);
    bool endOutput();

    // Sets a control's value by key and tells the plug-in (action 15). False for an unknown key.
    bool setSetting(const std::string& key, double value);
    const std::vector<Control>& controls() const { return controls_; }
    const Control* control(const std::string& key) const;

    // The plug-in's log lines so far; the plug-in may also log from its worker threads.
    std::vector<LogLine> log() const;
    std::vector<std::string> logTexts(const std::string& level) const;
    const std::vector<AudioRequest>& audioRequests() const { return audioRequests_; }
    HostOptions& options() { return options_; }

    // The suites' implementations reach the active host here.
    static Host& active();
    void addLog(const char* level, const char* format, va_list arguments);
    int addControl(Control control);
    Control* controlById(int id);
    void recordAudioRequest(const AudioRequest& request) { audioRequests_.push_back(request); }

  private:
    const PluginLibrary& plugin_;
    HostOptions options_;
    KPL_Context context_{};
    std::vector<Control> controls_;
    mutable std::mutex logMutex_;
    std::vector<LogLine> log_;
    std::vector<AudioRequest> audioRequests_;
};

}  // namespace export_host

namespace export_host {

// ---- A whole export -----------------------------------------------------------------------
// Panel values to set before the first frame; unset ones keep the panel's defaults.
struct ExportSettings {
    int videoQuality = -1;  // 0 best, 1 normal, 2 fast
    int videoKbps = -1;
    int bitrateMode = -1;  // 0 CBR, 1 VBR
    int gopSize = -1;
    int fastStart = -1;         // 0 off, 1 on
    std::vector<int> channels;  // channel boxes to check (from 1); empty: keep the defaults
    int stereo = -1;
    int audioQuality = -1;  // index: 64, 128, 164, 192, 256 kbps, Maximum
};

struct ExportJob {
    std::string output;
    int frames = 50;
    int width = 320;
    int height = 240;
    double frameRate = 25;
    bool interlaced = false;
    std::string input;  // raw I420 frames of width x height; empty: the test pattern
    ExportSettings settings;
};

// Applies the settings to a created instance. False (with `error`) for a value the panel lacks.
bool applySettings(Host& host, const ExportSettings& settings, std::string& error);

// Sends the job's frames and then an empty name, which closes the file. `progress` is called
// after each frame with the frames sent. False (with `error`) when the plug-in refused a frame
// or the close, or the input could not be read.
bool exportClip(Host& host, const ExportJob& job, const std::function<void(int)>& progress,
                std::string& error);

}  // namespace export_host
