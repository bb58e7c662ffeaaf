// QvH264: the H.264 encoder module ("QvH264.cod") and its whole contract.
//
// A client registers callbacks, fills an avc_e_param record, starts the module's three worker
// pools and runs encode sessions. During a session the module pulls pictures through
// avc_e_imp_load / avc_e_imp_free on its import thread, encodes them on its own threads and hands
// the coded stream back, one access unit at a time, through avc_e_stm_allocate / avc_e_stm_commit
// on its first encoding thread. The output is an H.264 Annex B byte stream in which every access
// unit starts with an access unit delimiter behind the start code 00 00 00 01.
//
// One loaded copy is one encoder: every piece of state (callbacks, pools, session, stop state)
// is static. A process that needs two encoders at once loads two copies of the file under
// different names. Nothing here throws; failures are negative results with a reason in a
// caller-owned text buffer of AVC_E_ERRBUF_SIZE characters, or a stop of the session that is
// reported to the host log ("H264: ...") and to the client through notify_session_leave.
//
// Calling order (one client thread, no two calls overlapping):
//   1. avc_register_opaqueptr and the avc_register__ setters (before avc_e_session_start);
//   2. avc_e_param_def, the client's edits, avc_e_param_chk (avc_e_is_SD gives the first argument);
//   3. avc_e_create once, before the first session;
//   4. avc_e_session_init; only on success avc_e_session_start;
//   5. wait for notify_session_leave, or end early with avc_e_session_stop / _stop_sync (in encode
//      mode 6 nothing runs and nothing is called: there is nothing to wait for);
//   6. avc_e_session_stop_sync, then avc_e_session_done (then back to 2 or 4 for another session);
//   7. avc_e_terminate after the last session (avc_e_create may follow again).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AVC_E_EXPORT __attribute__((visibility("default")))

// Size of every error text buffer that crosses the interface.
#define AVC_E_ERRBUF_SIZE 2048

// ---- Frame-rate codes (frame_rate_code; second argument of avc_e_param_def) ----------------------
// Signalled timing: num_units_in_tick 1001 and time_scale 2 x 1000 x nominal rate for the 1001-based
// rates, 1000 and 2 x 1000 x rate for the others.
enum {
    AVC_E_FPS_60I_NDF = 0,    // "60i NDF", 30000/1001, interlaced, time codes non-drop
    AVC_E_FPS_60I_DF = 1,     // "60i DF", 30000/1001, interlaced, time codes drop-frame
    AVC_E_FPS_50I = 2,        // "50i", 25, interlaced
    AVC_E_FPS_23_976P = 3,    // "23.976p", 24000/1001
    AVC_E_FPS_24P = 4,        // "24p", 24
    AVC_E_FPS_25P = 5,        // "25p", 25
    AVC_E_FPS_30P = 6,        // "30p", 30000/1001, non-drop
    AVC_E_FPS_29_970P = 7,    // "29.970p", 30000/1001, drop-frame
    AVC_E_FPS_59_940P = 8,    // "59.940p", 60000/1001, drop-frame (refused with compliance_mode 0)
    AVC_E_FPS_60_000P = 9,    // "60.000p", 60000/1001, non-drop (refused with compliance_mode 0)
    AVC_E_FPS_50_000P = 10,   // "50.000p", 50 (refused with compliance_mode 0)
};

// ---- Encode modes (encode_mode) -------------------------------------------------------------------
enum {
    AVC_E_MODE_CBR = 1,  // constant bit rate: bit_rate alone
    AVC_E_MODE_VBR = 2,  // variable bit rate between bit_rate_min and bit_rate_max
    AVC_E_MODE_VBR_PLAIN = 3,
    AVC_E_MODE_CBR_VINFO = 4,  // two-pass modes reading a video information file: refused here
    AVC_E_MODE_VBR_VINFO = 5,
    AVC_E_MODE_NONE = 6,         // the session does nothing
    AVC_E_MODE_I32_ANALYZE = 7,  // inverse 3:2 analysis pass: refused here
};

// ---- Input formats (input_format); all carry 4:2:2 video interleaved in one buffer ------------------
enum {
    AVC_E_INPUT_NONE = 0,
    AVC_E_INPUT_10BIT_SPLIT = 4,  // groups of 40 bytes: upper 8 bits of 32 samples, then their low 2 bits
    AVC_E_INPUT_UYVY = 6,         // 8-bit Cb Y Cr Y per pixel pair
    AVC_E_INPUT_YUY2 = 7,         // 8-bit Y Cb Y Cr per pixel pair
    AVC_E_INPUT_V210 = 9,         // 10-bit v210: Cb Y Cr Y ..., six pixels in every 16 bytes
};

// ---- Stop reasons (avc_e_stop_info.reason) ----------------------------------------------------------
enum {
    AVC_E_STOPPED_NONE = -1,
    AVC_E_STOPPED_NORMAL_END = 0,  // end of input reached, everything encoded; code 0
    AVC_E_STOPPED_ABORT_USER = 1,  // avc_e_session_stop / _stop_sync; code -1
    AVC_E_STOPPED_ERROR = 2,       // a callback or the encoder failed; code = the failing status
};

// What notify_session_leave receives (valid only during the call).
typedef struct avc_e_stop_info {
    int32_t reason;
    int32_t code;
    uint8_t reserved[8];
    const char* message;  // "EOF reached, normal end", "Abort caused by user interrupt" or the error
} avc_e_stop_info;

// What the client tells avc_e_create about the machine.
typedef struct avc_e_sysinfo {
    uint64_t mem_limit;        // bytes the client allows the encoder (traced only)
    int32_t numcpu_logical;    // not used
    int32_t numcpu_physical;   // not used
} avc_e_sysinfo;

typedef struct avc_e_param avc_e_param;

// ---- Callbacks registered with avc_register__... ----------------------------------------------------
// `opaque` is the pointer given to avc_register_opaqueptr; `errbuf` is the calling worker's buffer of
// AVC_E_ERRBUF_SIZE characters: a callback that fails writes its reason there before it returns a
// negative value, and that text becomes the session's stop message. `param` is the module's own
// read-only copy of the record.

// Import worker 0, frames 0, 1, 2, ... in display order, one call at a time. On success (>= 0) set
// *picture to the first byte of the picture (laid out as input_format, width, height, pitch, pitch2
// say), *id to a value of the client's choice and the four time-code bytes (frames, seconds, minutes,
// hours). The picture stays valid until avc_e_imp_free is called for it. -1 = end of input; any other
// negative value stops the session with an error. The call may block as long as the client needs.
typedef int (*avc_e_imp_load)(void* opaque, char* errbuf, const avc_e_param* param, int view, int frame,
                              int* id, void** picture, uint8_t* timecode);
// Same worker, once per loaded picture, in loading order, as soon as the module has copied it.
typedef int (*avc_e_imp_free)(void* opaque, char* errbuf, const avc_e_param* param, int view, int frame,
                              int id);
// Encoding worker 0, once per access unit in decoding order: a buffer of exactly `size` bytes that
// becomes the client's. Null stops the session with an error.
typedef void* (*avc_e_stm_allocate)(void* opaque, char* errbuf, int view, int size);
// Same worker, right after the access unit was copied into the buffer just allocated.
typedef int (*avc_e_stm_commit)(void* opaque, char* errbuf, int view, int size);
// Reconstructed and filtered picture outputs (decode_output, filt_output). This encoder offers
// neither: avc_e_session_init refuses records that ask for them, so these are never called.
typedef void* (*avc_e_decode_allocate)(void* opaque, char* errbuf, int view, int frame, int, int);
typedef int (*avc_e_decode_commit)(void* opaque, char* errbuf, int view, int frame, int, int);
typedef void* (*avc_e_filt_allocate)(void* opaque, char* errbuf, int view, int frame, int, int);
typedef int (*avc_e_filt_commit)(void* opaque, char* errbuf, int view, int frame, int, int);
// Stored and never called.
typedef void (*avc_e_notify_gop)(void* opaque, const void* info);
typedef void (*avc_e_notify_i32_analyze)(void* opaque, const void* info);

// ---- Notifications carried in the record (called only when not null) -------------------------------
// Twice per running session (none in encode mode 6), by import worker 0 and pre-processing worker 0,
// when their session work begins.
typedef void (*avc_e_notify_session_enter)(void* opaque, int zero);
// Once per session that avc_e_session_start set running, by encoding worker 0, once every stage has
// finished (whatever ended it). Never in encode mode 6 (AVC_E_MODE_NONE), which starts nothing.
typedef void (*avc_e_notify_session_leave)(void* opaque, const avc_e_stop_info* info);
// After each coded picture, with a statistics record of the module's own (not part of the interface).
typedef void (*avc_e_notify_picture)(void* opaque, const void* stats);
// Progress of the inverse 3:2 analysis pass (never: that mode is refused).
typedef void (*avc_e_notify_i32a)(void* opaque, int frame);
// One zero-terminated trace line, from whichever thread runs the module's code.
typedef void (*avc_e_trace)(void* opaque, const char* line);

// ---- Segment settings (avc_e_seg, 256 bytes) --------------------------------------------------------
// A picture uses the last segment whose start_frame is not after it.
typedef struct avc_e_seg {
    int32_t start_frame;                    // -1: from the start
    int32_t start_field;                    // 0
    int8_t chroma_qp_index_offset;          // Cb offset, clamped to -12..12 by avc_e_seg_chk
    int8_t second_chroma_qp_index_offset;   // Cr offset; avc_e_seg_chk makes it equal to the Cb offset
    uint8_t deblock_custom;                 // not 0: the two offsets below apply
    int8_t deblock_alpha_offset;            // 2 x slice_alpha_c0_offset_div2 (made even by avc_e_seg_chk)
    int8_t deblock_beta_offset;             // 2 x slice_beta_offset_div2 (made even by avc_e_seg_chk)
    int8_t gop_min_length;                  // recomputed by avc_e_seg_chk from gop_length
    int8_t gop_length;                      // pictures per GOP (default 30)
    int8_t b_frames;                        // consecutive B pictures (default 2)
    uint8_t reserved_after_b_frames;
    uint8_t closed_gop;                     // not 0: every GOP starts with an IDR picture
    uint8_t reserved_after_closed_gop;
    uint8_t b_option;                       // reserved B-picture option (default 1)
    uint8_t reserved_after_b_option[4];
    int32_t interval_s;                     // 300; in force with interval_on
    uint8_t interval_on;
    uint8_t reserved_after_interval_on[3];  // 32, 8, 8
    uint8_t qm4x4[4][16];                   // scaling lists (avc_e_seg_def_qm writes the module's own)
    uint8_t qm8x8[2][64];
    uint8_t reserved_tail[32];
} avc_e_seg;

// ---- Picture-filter settings (avc_e_flt, 752 bytes) -------------------------------------------------
typedef struct avc_e_flt {
    int32_t start_frame;                    // -1
    int32_t start_field;                    // 0
    uint8_t interlaced;                     // not 0: pictures are processed as two fields
    uint8_t reserved_after_interlaced[2];   // 32, 32
    uint8_t reserved_before_conv_mode;
    int8_t conv_mode;                       // 0 also allows pictures to pass unfiltered
    uint8_t filter_params[739];             // the module's own; clients leave them as avc_e_flt_def wrote them
} avc_e_flt;

// ---- Effect settings (avc_e_efc, 64 bytes) ----------------------------------------------------------
typedef struct avc_e_efc {
    int32_t start_frame;   // -1
    int32_t start_field;   // 0
    int32_t reserved0;     // 131072
    uint8_t reserved[52];
} avc_e_efc;

// ---- The encoder parameter record (avc_e_param, 905632 bytes) ---------------------------------------
// Shared byte for byte with separately built clients: little-endian, pointers 64 bits, every field
// aligned to its own width (the layout is checked field by field where the module is built).
// Defaults are those avc_e_param_def writes; reserved fields are carried unchanged.
struct avc_e_param {
    // -- session kind and input --
    int32_t encode_mode;            // AVC_E_MODE_*, default 1
    int32_t compliance_mode;        // level, peak rate and buffer size; 1, or 2 for SD at codes 3, 4, 6, 7
    int32_t reserved0;              // 1
    int32_t frame_first;            // first frame number (0)
    int32_t frame_last;             // last input frame, -1 = unknown
    int32_t input_format;           // AVC_E_INPUT_*; 0 cannot be encoded
    int32_t frame_rate_code;        // AVC_E_FPS_*
    int32_t coded_frame_rate_code;  // set by avc_e_session_init in its copy
    int32_t reserved_at_32[3];
    int32_t reserved1;
    int32_t reserved_at_48;
    // -- outputs --
    int32_t end_nal_enable;         // not 0: end the stream with the units asked for below
    int32_t filt_output;            // filtered pictures to avc_e_filt_* (refused by this encoder)
    int32_t decode_output;          // reconstructed pictures to avc_e_decode_* (refused by this encoder)
    int32_t vinfo_write;            // write the video information file (refused by this encoder)
    int32_t reserved_at_68;
    int32_t reserved2;
    int32_t reserved3;
    int32_t reserved4;
    int32_t mvc_single_stream;      // with mvc: both views in one buffer
    const char* vinfo_name;         // video information file (pass log)
    const char* vinfo_segre_name;   // video information file of segment re-encoding
    const char* i32_info_name;      // inverse 3:2 information file
    const char* vinfo_label;
    uint8_t reserved_at_120[8];
    // -- picture --
    int32_t mvc;                    // stereo coding of two views (refused by this encoder)
    int32_t qm_builtin;             // not 0: built-in scaling lists instead of each segment's own
    int32_t width;                  // pixels
    int32_t height;                 // lines; 720 sets lines720, 486 is coded as 480 lines
    int32_t pitch;                  // bytes from one picture line to the next
    int32_t pitch2;                 // half the byte distance between two lines of one field
    int32_t src_width;              // not read
    int32_t src_height;             // not read
    int32_t line486_start;          // 486-line input: 1 codes from line 1, 0 from line 2 (1)
    int32_t reserved_at_164;
    // -- rates (bit/s) --
    int32_t bit_rate;               // average; HD 18,000,000, SD 6,000,000
    int32_t bit_rate_min;           // HD 4,000,000, SD 2,000,000
    int32_t bit_rate_max;           // HD 40,000,000, SD 8,000,000
    int32_t reserved5;              // 36,000,000
    int32_t reserved6;              // 30
    int32_t vbr_factor;             // 30 (tenths)
    int32_t mvc_bit_rate;           // view 1 counterparts
    int32_t mvc_bit_rate_min;
    int32_t mvc_bit_rate_max;
    int32_t reserved7;              // 30
    int32_t mvc_vbr_factor;         // 30
    int32_t reserved_at_212;
    int32_t reserved8;              // 50
    // -- coding tools --
    int32_t slice_count;            // slices per picture, 1..8 (4)
    int32_t speed;                  // 0 best, 1 normal, 2 fastest (1)
    int32_t speed_fast_slice;       // not 0: faster slice coding
    int32_t speed_fast_mb;          // not 0: faster macroblock analysis
    int32_t cbr;                    // the client's flag; encode_mode decides
    int32_t end_of_seq_nal;         // 1
    int32_t end_of_stream_nal;      // 1 (never with compliance_mode 0)
    int32_t reserved_at_248;
    int32_t i32_info_use;           // map the inverse 3:2 information file (refused by this encoder)
    int32_t reserved9;
    int32_t lines720;               // set by avc_e_session_init when height is 720
    int32_t reserved10;
    int32_t reserved_at_268;
    int32_t reserved11;
    int32_t reserved_at_276;
    int32_t no_b_pictures;          // not 0: no B pictures
    int32_t reserved_at_284[2];
    int32_t reserved12;             // 1
    int32_t reserved_at_296[2];
    // -- segment re-encoding (refused by this encoder) --
    int32_t segre;
    int32_t segre_frame_start;
    int32_t segre_frame_end;
    int32_t segre_field_start;      // clients write -1
    int32_t segre_field_end;        // clients write -1
    int32_t reserved_at_324[2];
    int32_t reserved13;
    // -- settings records --
    int32_t seg_count;              // 1..255
    int32_t flt_count;              // 1..255
    int32_t efc_count;              // 1..255
    int32_t reserved_at_348[2];
    avc_e_seg seg[256];
    avc_e_flt flt[1024];
    avc_e_efc efc[1088];
    uint8_t reserved_at_905572[4];
    // -- notifications --
    avc_e_notify_session_enter notify_session_enter;
    avc_e_notify_session_leave notify_session_leave;
    avc_e_notify_picture notify_picture;
    avc_e_notify_i32a notify_i32a;
    avc_e_trace trace;
    void* notify_opaque;            // first argument of the five notifications
    int32_t field_coding;           // 1: picture structure follows the frame-rate code; 0: progressive frames
    uint8_t reserved_at_905628[4];
};

// ---- Registration (the registered values live as long as the loaded copy) ---------------------------
AVC_E_EXPORT void avc_register_opaqueptr(void* opaque);
AVC_E_EXPORT void avc_register__avc_e_notify_i32_analyze(avc_e_notify_i32_analyze cb);
AVC_E_EXPORT void avc_register__avc_e_notify_gop(avc_e_notify_gop cb);
AVC_E_EXPORT void avc_register__avc_e_imp_load(avc_e_imp_load cb);
AVC_E_EXPORT void avc_register__avc_e_imp_free(avc_e_imp_free cb);
AVC_E_EXPORT void avc_register__avc_e_stm_allocate(avc_e_stm_allocate cb);
AVC_E_EXPORT void avc_register__avc_e_stm_commit(avc_e_stm_commit cb);
AVC_E_EXPORT void avc_register__avc_e_decode_allocate(avc_e_decode_allocate cb);
AVC_E_EXPORT void avc_register__avc_e_decode_commit(avc_e_decode_commit cb);
AVC_E_EXPORT void avc_register__avc_e_filt_allocate(avc_e_filt_allocate cb);
AVC_E_EXPORT void avc_register__avc_e_filt_commit(avc_e_filt_commit cb);

// ---- The record ---------------------------------------------------------------------------------------
// 1 when width <= 960 and height <= 640 (SD), else 0 (HD).
AVC_E_EXPORT int avc_e_is_SD(int width, int height);
// Fills the whole record with the defaults for the size class and frame-rate code.
AVC_E_EXPORT void avc_e_param_def(int isSD, int frameRateCode, avc_e_param* param);
// Applies avc_e_seg_chk to the first seg_count segments; nothing else (the first two arguments are unused).
AVC_E_EXPORT void avc_e_param_chk(int isSD, int frameRateCode, avc_e_param* param);
// One segment's defaults, then avc_e_seg_def_qm and avc_e_seg_chk on it.
AVC_E_EXPORT void avc_e_seg_def(int isSD, int frameRateCode, avc_e_param* param, avc_e_seg* seg);
AVC_E_EXPORT void avc_e_seg_def_qm(avc_e_seg* seg);
// gop_min_length from gop_length, even deblocking offsets, chroma offsets clamped and paired.
AVC_E_EXPORT void avc_e_seg_chk(int isSD, int frameRateCode, avc_e_param* param, avc_e_seg* seg);
AVC_E_EXPORT void avc_e_flt_def(int isSD, int frameRateCode, avc_e_param* param, avc_e_flt* flt);
AVC_E_EXPORT void avc_e_flt_chk(int isSD, int frameRateCode, avc_e_param* param, avc_e_flt* flt);  // nothing
AVC_E_EXPORT void avc_e_efc_def(int isSD, int frameRateCode, int view, avc_e_efc* efc);
AVC_E_EXPORT void avc_e_efc_chk(int isSD, int frameRateCode, avc_e_param* param, avc_e_efc* efc);  // nothing
// Rates rounded to a multiple of 128 (isSD) or 256: up, or toward zero. Results stay within int.
AVC_E_EXPORT int avc_e_bit_rate_round_up(int isSD, int rate);
AVC_E_EXPORT int avc_e_bit_rate_round_down(int isSD, int rate);

// ---- Worker pools -------------------------------------------------------------------------------------
// Starts min(threads, 4) workers in each of the import, pre-processing and encoding pools
// ("H264_imp_%d", "H264_pre_%d", "H264_enc_%d") and returns once all of them wait for commands.
// Only threads and sysinfo are read. Always 0.
AVC_E_EXPORT int avc_e_create(char* errbuf, int threads, int, int, int, const avc_e_sysinfo* sysinfo);
// Ends and joins every worker (waiting for a session still running). Always 0.
AVC_E_EXPORT int avc_e_terminate(void);

// ---- Sessions -----------------------------------------------------------------------------------------
// Copies the record, normalises the copy and prepares the encoder. 0, or negative with the reason
// in errbuf (the pools stay usable). openVinfo is accepted; video information files are refused.
AVC_E_EXPORT int avc_e_session_init(char* errbuf, const avc_e_param* param, int openVinfo);
// Starts the prepared session on the pools (in encode mode 6 nothing); returns once every worker
// has taken it. 0.
AVC_E_EXPORT int avc_e_session_start(void);
// Asks the running session to stop (reason AVC_E_STOPPED_ABORT_USER unless it has ended already). 0.
AVC_E_EXPORT int avc_e_session_stop(void);
// The same, then waits until every stage has left the session: no callback of it runs or follows. 0.
AVC_E_EXPORT int avc_e_session_stop_sync(void);
// Releases the session. 0, or negative with the reason in errbuf.
AVC_E_EXPORT int avc_e_session_done(char* errbuf, int keepVinfo, int keepI32File);

#ifdef __cplusplus
}  // extern "C"
#endif
