/*
 * Wraps one loaded plug-in and gives it a context whose getSuite hands out the suite tables. Suite
 * callbacks get no host pointer, so the constructor makes this Host the active one for
 * Host::active() and refills the suite tables. It also passes the frame count and channel limit
 * through to the core library. The expected order is: construct, create (the plug-in registers
 * controls through Ctrl), setSetting, sendFrame for each frame, endOutput, destroy. Log lines from
 * the plug-in collect in log_ under logMutex_.
 */
#include <cstdio>

#include "export_host.h"
#include "host_suites.h"
#include "veltservices.h"

namespace export_host {

namespace {
Host* activeHost = nullptr;
}

Host::Host(const PluginLibrary& plugin, HostOptions options) : plugin_(plugin), options_(std::move(options)) {
    // A newer Host takes over from an older one; the destructor clears the pointer only while it
    // still names this Host.
    activeHost = this;
    installSuites();
    context_.getSuite = getSuite;
    kpl_set_active_node_frames(options_.activeNodeFrames);
    qv_set_max_audio_channels(options_.maxAudioChannels);
}

Host::~Host() {
    // Sends the destroy action only while hasInstance() reports a live instance.
    if (hasInstance()) destroy();
    if (activeHost == this) activeHost = nullptr;
}

Host& Host::active() {
    // Suite functions have no way to fail politely, so a call with no host stops the program here
    // instead of dereferencing null.
    if (!activeHost) {
        std::fprintf(stderr, "export_host: a suite was called while no host is active\n");
        std::abort();
    }
    return *activeHost;
}

bool Host::call(unsigned action, void* argument) {
    return plugin_.call(&context_, action, argument);
}

bool Host::create() {
    // Ids restart at 1 for each new instance because addControl numbers controls from the list
    // size.
    controls_.clear();
    return call(KPL_ACTION_CREATE, nullptr);
}

bool Host::destroy() {
    return call(KPL_ACTION_DESTROY, nullptr);
}

bool Host::sendFrame(const HostPicture& picture, double position, const std::string& fileName,
                     double frameRate, bool interlaced) {
    KPL_Frame frame{};
    frame.position = position;
    frame.image = reinterpret_cast<KPL_ImageHandle>(const_cast<HostPicture*>(&picture));
    frame.width = picture.width;
    frame.height = picture.height;
    frame.convertSrcA = picture.bottomUp ? kSourceI420BottomUp : kSourceI420;
    frame.convertSrcB = picture.width;
    frame.fileName = fileName.c_str();
    frame.reelId = "";
    frame.frameRate = frameRate;
    frame.interlaced = interlaced ? 1 : 0;
    return call(KPL_ACTION_FRAME, &frame);
}

// A zeroed frame with an empty file name is the end-of-output signal that closes the file.
bool Host::endOutput() {
    KPL_Frame frame{};
    frame.fileName = "";
    frame.reelId = "";
    return call(KPL_ACTION_FRAME, &frame);
}

bool Host::setSetting(const std::string& key, double value) {
    // The first control with a matching key wins. The plug-in is told by control id, and the
    // answer of that call does not change the result. False means the panel has no such key.
    for (Control& control : controls_) {
        if (control.key != key) continue;
        control.value = value;
        KPL_CtrlAction action{control.id};
        call(KPL_ACTION_CONTROL_CHANGED, &action);
        return true;
    }
    return false;
}

const Control* Host::control(const std::string& key) const {
    for (const Control& control : controls_) {
        if (control.key == key) return &control;
    }
    return nullptr;
}

Control* Host::controlById(int id) {
    // Ids are 1-based positions: id 3 is controls_[2], and 0 or anything past the end gives null.
    if (id < 1 || static_cast<size_t>(id) > controls_.size()) return nullptr;
    return &controls_[id - 1];
}

int Host::addControl(Control control) {
    // The id is size()+1 before the push, so the first control gets 1, which is what controlById
    // expects.
    control.id = static_cast<int>(controls_.size()) + 1;
    controls_.push_back(control);
    return control.id;
}

void Host::addLog(const char* level, const char* format, va_list arguments) {
    // Longer messages are cut to 4095 characters by vsnprintf. A null format logs an empty line.
    char text[4096];
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    // Formatting happens before the lock, which only guards the append against log() and
    // logTexts() readers.
    std::lock_guard lock(logMutex_);
    log_.push_back({level, text});
    if (options_.echoLog) std::fprintf(stderr, "%-6s %s\n", level, text);
}

std::vector<LogLine> Host::log() const {
    std::lock_guard lock(logMutex_);
    // Returns a copy taken under the lock, so callers can read it while the plug-in keeps logging.
    return log_;
}

std::vector<std::string> Host::logTexts(const std::string& level) const {
    std::lock_guard lock(logMutex_);
    std::vector<std::string> texts;
    for (const LogLine& line : log_) {
        // Levels are the log function names, such as "warn" or "error", and must match exactly.
        if (line.level == level) texts.push_back(line.text);
    }
    return texts;
}

}  // namespace export_host
