// VeltServices: the services platform library of the publisher and the export plug-in (Linux form).
//
// One shared instance (libVeltServices.so): the values the host registers here (active node's
// frame count, audio channel limit) are read by the plug-in through the same library.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The per-user temporary folder ($TMPDIR or /tmp, plus "lumenra-<uid>"), created with mode
// 0700 and accepted only when it is a real directory owned by the caller with mode 0700.
// Writes the folder, ending in "/", into buffer. Returns its length (above 0), or 0 when
// the folder cannot be had or does not fit into size bytes.
int qvrv_get_temp_path(char* buffer, int size);

// ---- Host images ------------------------------------------------------------------
typedef int MEM_HEAP_ID;
// A heap image: `height` rows of `row_bytes` bytes at `pixels`. Rows are padded to 64 bytes,
// so a row always holds at least max(width x depth, 16 x ceil(width / 6)) bytes.
typedef struct _image_str {
    void* pixels;
    int32_t width;
    int32_t height;
    int32_t depth;      // bytes per pixel as allocated
    int32_t row_bytes;
    uint64_t size;      // row_bytes x height
} _image_str;
_image_str* mem_alloc_image(int width, int height, int depth, int flags, MEM_HEAP_ID heap);
void img_delete(_image_str* image);

// ---- HTTP transport rules ---------------------------------------------------------
// Every HTTP client of the installation (the socket below, the publisher's request object
// and its video clients) applies these rules to each libcurl handle it makes.
typedef void CURL;
// HTTP/1.1 only; http and https only, for requests and redirects alike; the peer's
// certificate and host name verified against the system's authorities plus the CA file
// set below; 30 s to connect; a transfer that moves under 1 byte/s for the stall time
// (120 s) ends with an error. Returns 0, or the libcurl code of the option refused.
int qv_http_apply_transport_rules(CURL* handle);
// A further authority (PEM file) to trust, from the installation's settings; null or
// empty: the system's authorities only. Nothing turns verification off.
void qv_http_set_ca_file(const char* path);
// For tests: the stall time in seconds (0 restores 120).
void qv_http_set_stall_seconds(long seconds);

// ---- Host registration (what the host sets before it creates a plug-in instance) -----
void kpl_set_active_node_frames(int frames);
void qv_set_max_audio_channels(int channels);
int qv_max_audio_channels(void);

}  // extern "C"

// The host's active node, as far as the plug-in reads it.
class FXNode {
public:
    int NumFrames() const;
};
extern "C" FXNode* kpl_get_active_node(void);

// A time code from a frame index and a frame rate (frames counted at the rounded rate).
class TimeCode {
public:
    TimeCode(int frame, float frame_rate, bool drop_frame);
    int Hours() const { return hours_; }
    int Minutes() const { return minutes_; }
    int Seconds() const { return seconds_; }
    int Frames() const { return frames_; }

private:
    int hours_ = 0, minutes_ = 0, seconds_ = 0, frames_ = 0;
};

// The POST client of the maker's web service. One request at a time; the transport rules
// above apply, and redirects are not followed.
class qv_http_socket {
public:
    qv_http_socket();
    virtual ~qv_http_socket();
    qv_http_socket(const qv_http_socket&) = delete;
    qv_http_socket& operator=(const qv_http_socket&) = delete;

    // Posts exactly body_length bytes of body (as text/xml) to address and returns the
    // reply body, NUL-terminated and owned by the socket until its next request; an empty
    // text for a reply without body; null when no complete reply was received (see
    // LastErrorString). reply_length, when given, receives the body's length. `post` is
    // the callers' flag for a post; the request is a POST either way.
    char* GetHttpData(const char* address, bool post, const char* body, int body_length, uint64_t* reply_length);
    // The HTTP status of the last request; 0 when no status line arrived.
    int GetStatusCode() const;
    // The text of the last transport failure; empty after a request that completed.
    const char* LastErrorString() const;

private:
    struct State;
    State* state_;
};
