// The host's plug-in interface as a KPL plug-in sees it (Linux form).
//
// The host loads a plug-in library, reads its exported description record `KPL_Info` and drives
// it through one exported entry function `KPL_LumenraAction`. Everything the plug-in needs from
// the host comes from suites: tables of plain function pointers that the host hands out by name
// and that are called without a table or instance argument. Records and tables are declared here
// at the byte offsets the host uses; the layout checks at the end keep them there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltcore.h"

extern "C" {

// ---- Description record -----------------------------------------------------------
// Exported by the plug-in under the name `KPL_Info`, read by the host. The numeric fields carry
// the values the host expects from an export plug-in; their meaning is the host's.
struct KPL_InfoRecord {
    const char* category;  // "KPL Plugins"
    const char* displayName;
    const char* description;
    const char* vendor;
    const char* copyright;
    const char* identifier;  // the plug-in's GUID text
    int32_t field30;
    int32_t field34;
    int32_t field38;
    int32_t field3c;
    const char* text40;
    int32_t field48;
    int32_t field4c;
    const char* text50;
    int32_t field58;
    uint8_t zero5c[36];
    int32_t field80;
    uint8_t zero84[4];
};

// ---- Action codes (second argument of the entry function) ------------------------
enum KPL_Action : unsigned {
    KPL_ACTION_CREATE = 0,            // argument unused; true when the instance exists
    KPL_ACTION_DESTROY = 1,           // argument unused; true
    KPL_ACTION_FRAME = 7,             // KPL_Frame*; true when the frame was taken
    KPL_ACTION_CONTROL_CHANGED = 15,  // KPL_CtrlAction*
    KPL_ACTION_OUTPUT_INFO = 40,      // KPL_OutputInfo*
};

// ---- Records the host passes -------------------------------------------------------
struct KPL_HostImage;  // the host's picture; reached only through the "Image" suite
typedef KPL_HostImage* KPL_ImageHandle;

// One output frame.
struct KPL_Frame {
    double position;  // frame number within the output, as a real number
    KPL_ImageHandle image;
    int32_t width;
    int32_t height;
    int32_t convertSrcA;  // host descriptors of the picture, passed on to the conversion
    int32_t convertSrcB;
    const char* fileName;  // output file; empty or a new name ends the current file
    uint64_t unused28;
    const char* reelId;
    double frameRate;
    int32_t interlaced;
};

// Filled by the plug-in on KPL_ACTION_OUTPUT_INFO.
struct KPL_OutputInfo {
    const char* extension;
    uint64_t field08;
    int32_t field10;
    int32_t field14;
    uint64_t field18;
    int16_t field20;
};

// Argument of KPL_ACTION_CONTROL_CHANGED.
struct KPL_CtrlAction {
    int32_t controlId;  // as returned by the "Ctrl" suite when the control was added
};

// ---- Suites ------------------------------------------------------------------------
typedef void (*KPL_UnusedSlot)(void);  // slots the plug-in never calls
typedef void (*KPL_LogFn)(const char* format, ...);

struct KPL_LogSuite {
    KPL_LogFn cont;  // continuation line of the message before
    KPL_LogFn warn;
    KPL_LogFn info;
    KPL_LogFn notice;
    KPL_LogFn error;
};

// Settings controls. place() takes row, column, width and height on the host's grid.
struct KPL_CtrlSuite {
    KPL_UnusedSlot slot00;
    int (*addGroup)(const char* title);
    KPL_UnusedSlot slots10[7];
    int (*addChoice)(const char* key, const char* labelFormat, const char* choices, int defaultIndex);
    int (*addCheck)(const char* key, const char* label, bool defaultValue, bool flag);
    int (*addNumber)(const char* key, const char* label, double defaultValue, double minimum, double maximum,
                     double step, bool flag);
    KPL_UnusedSlot slots60[8];
    void (*place)(int controlId, float row, float column, float width, float height);
    KPL_UnusedSlot slotsA8[12];
    bool (*getBool)(int controlId);
    KPL_UnusedSlot slot110;
    int (*getInt)(int controlId);
};

// Mutexes and conditions: the VeltCore objects of mp_new_mutex / mp_new_cond.
struct KPL_MultiProcSuite {
    KPL_UnusedSlot slots00[4];
    __mutex_str* (*newMutex)(int kind);
    void (*deleteMutex)(__mutex_str* mutex);
    void (*lock)(__mutex_str* mutex);
    void (*unlock)(__mutex_str* mutex);
    KPL_UnusedSlot slots40[2];
    __cond_str* (*newCond)(void);
    void (*deleteCond)(__cond_str* cond);
    KPL_UnusedSlot slot60;
    void (*signal)(__cond_str* cond);
};

// The active node's audio.
struct KPL_NodeSuite {
    KPL_UnusedSlot slots00[6];
    bool (*getAudioFormat)(double* sampleRate, int* bitsPerSample, int* bytesPerSample, int* channels,
                           int* flags);
    KPL_UnusedSlot slots38[4];
    // Delivers up to sampleCount samples per channel from startSeconds on, 16-bit interleaved,
    // the channels of channelMask only. Returns the samples per channel delivered.
    int64_t (*getAudio)(double sampleRate, int bitsPerSample, int bytesPerSample, int flags,
                        uint32_t channelMask, double startSeconds, int64_t sampleCount, void* buffer,
                        int64_t bufferBytes);
};

struct KPL_ImageSuite {
    void* (*pixels)(KPL_ImageHandle image);
    KPL_UnusedSlot slots08[4];
    bool (*orientation)(KPL_ImageHandle image);  // false when the rows must be reversed
};

// Converts the host's picture src (described by convertSrcA/B) into dst, one line every
// dstStride bytes; a negative dstStride writes the lines in reverse order from dst on.
struct KPL_ImageConversionSuite {
    KPL_UnusedSlot slot00;
    void (*convert)(int width, int height, int dstStride, int dstFormatA, int dstFormatB, void* dst,
                    int convertSrcB, int convertSrcA, const void* src);
};

struct KPL_UtilsSuite {
    KPL_UnusedSlot slots00[3];
    const char* (*rootFolder)(void);  // the host's installation folder, ending in a separator
};

// Looked up by the plug-in, never called.
struct KPL_OpenGLv1Suite;
struct KPL_SuiteDialogSuite;

// Destination codes of ImageConversion.convert for 10-bit 4:2:2 lines in the v210 arrangement.
enum { KPL_CONVERT_V210_A = 3, KPL_CONVERT_V210_B = 2 };

// ---- Instance context --------------------------------------------------------------
// One per plug-in instance, first argument of every call. getSuite answers a suite's table by
// name ("Log", "Ctrl", "MultiProc", "Node", "Image", "ImageConversion", "OpenGLv1",
// "SuiteDialog", "Utils") or null. `instance` belongs to the plug-in.
struct KPL_Context {
    uint8_t hostPrivate00[0x60];
    const void* (*getSuite)(const char* name);
    uint8_t hostPrivate68[8];
    void* instance;
};

typedef bool (*KPL_ActionFn)(KPL_Context* context, unsigned action, void* argument);

}  // extern "C"

// ---- Layout checks -----------------------------------------------------------------
static_assert(sizeof(void*) == 8, "the host interface is 64-bit");
static_assert(offsetof(KPL_InfoRecord, category) == 0x00);
static_assert(offsetof(KPL_InfoRecord, displayName) == 0x08);
static_assert(offsetof(KPL_InfoRecord, description) == 0x10);
static_assert(offsetof(KPL_InfoRecord, vendor) == 0x18);
static_assert(offsetof(KPL_InfoRecord, copyright) == 0x20);
static_assert(offsetof(KPL_InfoRecord, identifier) == 0x28);
static_assert(offsetof(KPL_InfoRecord, field30) == 0x30);
static_assert(offsetof(KPL_InfoRecord, field34) == 0x34);
static_assert(offsetof(KPL_InfoRecord, field38) == 0x38);
static_assert(offsetof(KPL_InfoRecord, field3c) == 0x3c);
static_assert(offsetof(KPL_InfoRecord, text40) == 0x40);
static_assert(offsetof(KPL_InfoRecord, field48) == 0x48);
static_assert(offsetof(KPL_InfoRecord, field4c) == 0x4c);
static_assert(offsetof(KPL_InfoRecord, text50) == 0x50);
static_assert(offsetof(KPL_InfoRecord, field58) == 0x58);
static_assert(offsetof(KPL_InfoRecord, zero5c) == 0x5c);
static_assert(offsetof(KPL_InfoRecord, field80) == 0x80);
static_assert(offsetof(KPL_InfoRecord, zero84) == 0x84);
static_assert(sizeof(KPL_InfoRecord) == 136);

static_assert(offsetof(KPL_Frame, position) == 0x00);
static_assert(offsetof(KPL_Frame, image) == 0x08);
static_assert(offsetof(KPL_Frame, width) == 0x10);
static_assert(offsetof(KPL_Frame, height) == 0x14);
static_assert(offsetof(KPL_Frame, convertSrcA) == 0x18);
static_assert(offsetof(KPL_Frame, convertSrcB) == 0x1c);
static_assert(offsetof(KPL_Frame, fileName) == 0x20);
static_assert(offsetof(KPL_Frame, unused28) == 0x28);
static_assert(offsetof(KPL_Frame, reelId) == 0x30);
static_assert(offsetof(KPL_Frame, frameRate) == 0x38);
static_assert(offsetof(KPL_Frame, interlaced) == 0x40);
static_assert(sizeof(KPL_Frame) == 0x48);

static_assert(offsetof(KPL_OutputInfo, extension) == 0x00);
static_assert(offsetof(KPL_OutputInfo, field08) == 0x08);
static_assert(offsetof(KPL_OutputInfo, field10) == 0x10);
static_assert(offsetof(KPL_OutputInfo, field14) == 0x14);
static_assert(offsetof(KPL_OutputInfo, field18) == 0x18);
static_assert(offsetof(KPL_OutputInfo, field20) == 0x20);
static_assert(offsetof(KPL_CtrlAction, controlId) == 0x00);

static_assert(offsetof(KPL_LogSuite, cont) == 0x00);
static_assert(offsetof(KPL_LogSuite, warn) == 0x08);
static_assert(offsetof(KPL_LogSuite, info) == 0x10);
static_assert(offsetof(KPL_LogSuite, notice) == 0x18);
static_assert(offsetof(KPL_LogSuite, error) == 0x20);

static_assert(offsetof(KPL_CtrlSuite, addGroup) == 0x08);
static_assert(offsetof(KPL_CtrlSuite, addChoice) == 0x48);
static_assert(offsetof(KPL_CtrlSuite, addCheck) == 0x50);
static_assert(offsetof(KPL_CtrlSuite, addNumber) == 0x58);
static_assert(offsetof(KPL_CtrlSuite, place) == 0xa0);
static_assert(offsetof(KPL_CtrlSuite, getBool) == 0x108);
static_assert(offsetof(KPL_CtrlSuite, getInt) == 0x118);

static_assert(offsetof(KPL_MultiProcSuite, newMutex) == 0x20);
static_assert(offsetof(KPL_MultiProcSuite, deleteMutex) == 0x28);
static_assert(offsetof(KPL_MultiProcSuite, lock) == 0x30);
static_assert(offsetof(KPL_MultiProcSuite, unlock) == 0x38);
static_assert(offsetof(KPL_MultiProcSuite, newCond) == 0x50);
static_assert(offsetof(KPL_MultiProcSuite, deleteCond) == 0x58);
static_assert(offsetof(KPL_MultiProcSuite, signal) == 0x68);

static_assert(offsetof(KPL_NodeSuite, getAudioFormat) == 0x30);
static_assert(offsetof(KPL_NodeSuite, getAudio) == 0x58);
static_assert(offsetof(KPL_ImageSuite, pixels) == 0x00);
static_assert(offsetof(KPL_ImageSuite, orientation) == 0x28);
static_assert(offsetof(KPL_ImageConversionSuite, convert) == 0x08);
static_assert(offsetof(KPL_UtilsSuite, rootFolder) == 0x18);

static_assert(offsetof(KPL_Context, getSuite) == 0x60);
static_assert(offsetof(KPL_Context, instance) == 0x70);
