/*
 * Builds the function tables that the plug-in obtains by name through getSuite. They live in one
 * global Tables object that every Host shares. installSuites first gives each pointer-sized slot
 * its own trap, which prints the suite and the slot's byte offset and aborts. It then overwrites
 * the slots the host implements. These implementations reach the current Host through
 * Host::active(). Log lines go into its log, and Ctrl builds and reads its control list. Node
 * synthesises audio from its options, and Image and ImageConversion treat image handles as
 * HostPicture pointers. MultiProc forwards to the core library's mutexes and condition variables.
 */
#include "host_suites.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>

#include "veltcore.h"

namespace export_host {

namespace {

// ---- Traps for the slots the plug-in must not call ----------------------------------------
struct TrapSite {
    // Which suite and which byte offset within it the trap with the same index was installed in.
    const char* suite;
    size_t offset;
};
// The upper bound on slots across all tables filled by one installSuites run.
constexpr size_t kMaxTraps = 160;
std::array<TrapSite, kMaxTraps> trapSites;
size_t trapsInUse = 0;

// Each instantiation has a fixed Index, so a trap called through a bare function pointer still
// knows which slot it sits in.
template <size_t Index>
void trap() {
    std::fprintf(
        stderr, "export_host: the plug-in called slot 0x%zx of suite \"%s\", which the host does not offer\n",
        trapSites[Index].offset, trapSites[Index].suite);
    std::abort();
}

template <size_t... Index>
constexpr std::array<KPL_UnusedSlot, sizeof...(Index)> makeTraps(std::index_sequence<Index...>) {
    return {&trap<Index>...};
}
constexpr auto traps = makeTraps(std::make_index_sequence<kMaxTraps>());

template <typename Table>
void fillWithTraps(Table& table, const char* suite) {
    // The byte offsets only line up with slots if the table consists entirely of pointer-sized
    // entries.
    static_assert(sizeof(Table) % sizeof(KPL_UnusedSlot) == 0);
    for (size_t offset = 0; offset < sizeof(Table); offset += sizeof(KPL_UnusedSlot)) {
        // Traps are handed out in order across all tables since the last reset. If Log had 8
        // slots, the first Ctrl slot would get trap 8.
        const size_t index = trapsInUse++;
        trapSites[index] = {suite, offset};
        // memcpy stores the pointer regardless of the slot's declared function type.
        std::memcpy(reinterpret_cast<char*>(&table) + offset, &traps[index], sizeof(KPL_UnusedSlot));
    }
}

// Suites the plug-in only looks up.
struct OpaqueSuite {
    // Every slot of these suites traps, so the plug-in can look the suite up but any call aborts
    // with its offset.
    KPL_UnusedSlot slots[16];
};

struct Tables {
    KPL_LogSuite log;
    KPL_CtrlSuite ctrl;
    KPL_MultiProcSuite multiProc;
    KPL_NodeSuite node;
    KPL_ImageSuite image;
    KPL_ImageConversionSuite imageConversion;
    OpaqueSuite openGL;
    OpaqueSuite dialog;
    KPL_UtilsSuite utils;
};
// A single set of tables, rewritten each time a Host is constructed.
Tables tables;

// ---- Log ------------------------------------------------------------------------------
#define HOST_LOG_FUNCTION(name)                          \
    void log_##name(const char* format, ...) {           \
        va_list arguments;                               \
        va_start(arguments, format);                     \
        Host::active().addLog(#name, format, arguments); \
        va_end(arguments);                               \
    }
// Each expansion records its message under the level named after the function, so log_warn records
// "warn". The variadic arguments pass on as a va_list.
HOST_LOG_FUNCTION(cont)
HOST_LOG_FUNCTION(warn)
HOST_LOG_FUNCTION(info)
HOST_LOG_FUNCTION(notice)
HOST_LOG_FUNCTION(error)
#undef HOST_LOG_FUNCTION

// ---- Ctrl -----------------------------------------------------------------------------
int addGroup(const char* title) {
    Control control;
    control.kind = "group";
    control.label = title ? title : "";
    // The returned id is the control's 1-based position in the host's list.
    return Host::active().addControl(control);
}

int addChoice(const char* key, const char* labelFormat, const char* choices, int defaultIndex) {
    Control control;
    control.kind = "choice";
    control.key = key ? key : "";
    control.label = labelFormat ? labelFormat : "";
    control.choices = choices ? choices : "";
    // The default index is stored as a double; getInt rounds it back to an int.
    control.value = defaultIndex;
    return Host::active().addControl(control);
}

int addCheck(const char* key, const char* label, bool defaultValue, bool flag) {
    Control control;
    control.kind = "check";
    control.key = key ? key : "";
    control.label = label ? label : "";
    // Booleans are stored as 1 or 0, and getBool tests for non-zero.
    control.value = defaultValue ? 1 : 0;
    control.flag = flag;
    return Host::active().addControl(control);
}

int addNumber(const char* key, const char* label, double defaultValue, double minimum, double maximum,
              double step, bool flag) {
    Control control;
    control.kind = "number";
    control.key = key ? key : "";
    control.label = label ? label : "";
    control.value = defaultValue;
    control.minimum = minimum;
    control.maximum = maximum;
    control.step = step;
    control.flag = flag;
    return Host::active().addControl(control);
}

Control* existingControl(int id, const char* operation) {
    Control* control = Host::active().controlById(id);
    // An unknown id only prints a line. Callers then fall back: place does nothing, getBool
    // answers false and getInt answers 0.
    if (!control) std::fprintf(stderr, "export_host: Ctrl.%s with unknown control %d\n", operation, id);
    return control;
}

void place(int id, float row, float column, float width, float height) {
    if (Control* control = existingControl(id, "place")) {
        control->placed = true;
        control->row = row;
        control->column = column;
        control->width = width;
        control->height = height;
    }
}

bool getBool(int id) {
    const Control* control = existingControl(id, "getBool");
    return control && control->value != 0;
}

int getInt(int id) {
    const Control* control = existingControl(id, "getInt");
    // lround rounds halves away from zero, so 2.5 reads as 3.
    return control ? static_cast<int>(std::lround(control->value)) : 0;
}

// ---- MultiProc: VeltCore's objects ------------------------------------------------------
__mutex_str* newMutex(int kind) {
    // Passes the plug-in's kind through with a fixed second argument of 0.
    return mp_new_mutex(kind, 0);
}
__cond_str* newCond() {
    return mp_new_cond();
}

// ---- Node: sine tones -----------------------------------------------------------------------
bool getAudioFormat(double* sampleRate, int* bitsPerSample, int* bytesPerSample, int* channels, int* flags) {
    const AudioSource& audio = Host::active().options().audio;
    // With no host audio the answer is false and the output arguments are left untouched.
    if (!audio.available) return false;
    *sampleRate = audio.sampleRate;
    *bitsPerSample = audio.bitsPerSample;
    *bytesPerSample = audio.bytesPerSample;
    *channels = audio.channels;
    *flags = audio.flags;
    return true;
}

int64_t getAudio(double sampleRate, int bitsPerSample, int bytesPerSample, int flags, uint32_t channelMask,
                 double startSeconds, int64_t sampleCount, void* buffer, int64_t bufferBytes) {
    Host& host = Host::active();
    // The request is recorded before any check, so rejected requests appear too.
    host.recordAudioRequest({sampleRate, bitsPerSample, bytesPerSample, flags, channelMask, startSeconds,
                             sampleCount, bufferBytes});
    // The channel count is the number of set bits; mask 0x3 means 2 channels.
    const int channels = std::popcount(channelMask);
    if (channels == 0 || !buffer || sampleCount <= 0 || sampleRate <= 0) return 0;
    // The buffer takes 16-bit interleaved values. Asked for 1920 samples with shortfall 20, a
    // 7680-byte buffer and 2 channels, this delivers min(1900, 1920) = 1900.
    int64_t delivered = std::min(sampleCount - host.options().audio.shortfall, bufferBytes / (2 * channels));
    if (delivered <= 0) return 0;
    // The first sample index comes from the start time, so consecutive requests continue the
    // waveform. 0.04 s at 48000 Hz starts at sample 1920.
    const int64_t first = std::llround(startSeconds * sampleRate);
    const bool noise = host.options().audio.signal == AudioSignal::kWhiteNoise;
    auto* out = static_cast<int16_t*>(buffer);
    for (int64_t n = 0; n < delivered; ++n) {
        // Channels are written in mask-bit order, interleaved per sample. The tone follows the bit
        // number, not the output slot.
        for (int channel = 0; channel < 32; ++channel) {
            if (!(channelMask & (1u << channel))) continue;
            if (noise) {
                *out++ = whiteNoise(first + n, channel);
                continue;
            }
            // With plain sines, bit 0 plays at 500 Hz and bit 1 at 1000 Hz.
            const double phase =
                2 * std::numbers::pi * sineFrequency(channel) * static_cast<double>(first + n) / sampleRate;
            *out++ = static_cast<int16_t>(std::lround(kSineAmplitude * std::sin(phase)));
        }
    }
    return delivered;
}

// ---- Image and ImageConversion -------------------------------------------------------------
const HostPicture& pictureOf(KPL_ImageHandle image) {
    // Image handles are HostPicture pointers, as sendFrame creates them.
    return *reinterpret_cast<const HostPicture*>(image);
}

void* imagePixels(KPL_ImageHandle image) {
    // Points at the start of the whole buffer: Y, then U, then V.
    return image ? const_cast<uint8_t*>(pictureOf(image).pixels.data()) : nullptr;
}

bool imageOrientation(KPL_ImageHandle image) {
    // True for a top-down picture; false for a bottom-up one or a null handle.
    return image && !pictureOf(image).bottomUp;
}

void convert(int width, int height, int dstStride, int dstFormatA, int dstFormatB, void* dst, int convertSrcB,
             int convertSrcA, const void* src) {
    // Only I420, top-down or bottom-up, into V210 is implemented. Any other request aborts so that
    // the plug-in's use of it shows up.
    if (dstFormatA != KPL_CONVERT_V210_A || dstFormatB != KPL_CONVERT_V210_B ||
        (convertSrcA != kSourceI420 && convertSrcA != kSourceI420BottomUp)) {
        std::fprintf(stderr, "export_host: ImageConversion.convert from %d to (%d, %d) is not offered\n",
                     convertSrcA, dstFormatA, dstFormatB);
        std::abort();
    }
    // Null buffers or an empty size are ignored without writing anything.
    if (!dst || !src || width <= 0 || height <= 0) return;
    convertI420ToV210(static_cast<const uint8_t*>(src), width, height, convertSrcB,
                      convertSrcA == kSourceI420BottomUp, dstStride, static_cast<uint8_t*>(dst));
}

// ---- Utils ------------------------------------------------------------------------------
const char* rootFolder() {
    const std::string& folder = Host::active().options().rootFolder;
    // An empty root is reported as null rather than as an empty string.
    return folder.empty() ? nullptr : folder.c_str();
}

}  // namespace

double sineFrequency(int channel) {
    // Channel 0 gives 500 Hz and channel 5 gives 3000 Hz.
    return 500.0 * (channel + 1);
}

int16_t whiteNoise(int64_t n, int channel) {
    // A 64-bit mix of the sample's position: uniform over every 16-bit value.
    uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(channel) + 1;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<int16_t>(static_cast<uint16_t>((x ^ (x >> 31)) >> 48));
}

void installSuites() {
    // The reset lets each installSuites reuse trap indices from 0, so creating Hosts repeatedly
    // does not use up the traps.
    trapsInUse = 0;
    fillWithTraps(tables.log, "Log");
    tables.log.cont = log_cont;
    tables.log.warn = log_warn;
    tables.log.info = log_info;
    tables.log.notice = log_notice;
    tables.log.error = log_error;

    fillWithTraps(tables.ctrl, "Ctrl");
    tables.ctrl.addGroup = addGroup;
    tables.ctrl.addChoice = addChoice;
    tables.ctrl.addCheck = addCheck;
    tables.ctrl.addNumber = addNumber;
    tables.ctrl.place = place;
    tables.ctrl.getBool = getBool;
    tables.ctrl.getInt = getInt;

    fillWithTraps(tables.multiProc, "MultiProc");
    tables.multiProc.newMutex = newMutex;
    // These slots take the core functions directly; only creation needs a wrapper.
    tables.multiProc.deleteMutex = mp_delete_mutex;
    tables.multiProc.lock = mp_get_mutex;
    tables.multiProc.unlock = mp_release_mutex;
    tables.multiProc.newCond = newCond;
    tables.multiProc.deleteCond = mp_delete_cond;
    tables.multiProc.signal = mp_signal_cond;

    fillWithTraps(tables.node, "Node");
    tables.node.getAudioFormat = getAudioFormat;
    tables.node.getAudio = getAudio;

    fillWithTraps(tables.image, "Image");
    tables.image.pixels = imagePixels;
    tables.image.orientation = imageOrientation;

    fillWithTraps(tables.imageConversion, "ImageConversion");
    tables.imageConversion.convert = convert;

    // These two tables get traps only, so their lookups succeed but any call aborts.
    fillWithTraps(tables.openGL, "OpenGLv1");
    fillWithTraps(tables.dialog, "SuiteDialog");

    fillWithTraps(tables.utils, "Utils");
    tables.utils.rootFolder = rootFolder;
}

const void* getSuite(const char* name) {
    // The names map to the global tables, whose addresses stay fixed while installSuites rewrites
    // their contents.
    static const std::pair<const char*, const void*> suites[] = {{"Log", &tables.log},
                                                                 {"Ctrl", &tables.ctrl},
                                                                 {"MultiProc", &tables.multiProc},
                                                                 {"Node", &tables.node},
                                                                 {"Image", &tables.image},
                                                                 {"ImageConversion", &tables.imageConversion},
                                                                 {"OpenGLv1", &tables.openGL},
                                                                 {"SuiteDialog", &tables.dialog},
                                                                 {"Utils", &tables.utils}};
    // missingSuites makes a host answer null for suites it wants to hide, just as for unknown
    // names.
    if (!name || Host::active().options().missingSuites.count(name)) return nullptr;
    for (const auto& [suiteName, table] : suites) {
        if (std::strcmp(suiteName, name) == 0) return table;
    }
    return nullptr;
}

}  // namespace export_host
