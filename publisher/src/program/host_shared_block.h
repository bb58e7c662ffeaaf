// The shared block through which the host hands the publisher its commands and reads back
// the publisher's progress.
//
// The host creates the mapping "/ShMem_<name>" (Linux form of "Local\ShMem_<name>") and
// the publisher creates or opens two auto-reset events "/ShMem_<name>_Start" and
// "/ShMem_<name>_Done", where <name> is "LumenraPublish" followed by the installation's
// `ipc_namespace` suffix (empty by default). The host writes a PublishCommand at offset 0
// and sets Start; the publisher answers in the status word and sets Done. While it works,
// the publisher writes PublishProgress records over the command record; no event is set
// for them, the host polls.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "win32ipc.h"

// ---- Codes --------------------------------------------------------------------------
inline constexpr int32_t PUBLISH_CMD_GO = 1;    // publish with the data received
inline constexpr int32_t PUBLISH_CMD_DATA = 2;  // user, password, render_dir, new_publication are valid
// First word of a PublishProgress; as a command word it means the block still holds the
// publisher's own progress record, and it is ignored.
inline constexpr int32_t PUBLISH_PROGRESS_MARKER = 0x13243546;

inline constexpr int32_t PUBLISH_STATUS_OK = 0;           // command handled; progress without error
inline constexpr int32_t PUBLISH_STATUS_FAULT = 2;        // the command record could not be read
inline constexpr int32_t PUBLISH_STATUS_BAD_COMMAND = 3;  // the command word is none of the above
inline constexpr int32_t PUBLISH_STATUS_ERROR = 4;        // progress only: the text is an error message

// ---- Records (wire format shared with the host; little-endian, no padding) -----------
static_assert(std::endian::native == std::endian::little, "the block's records are little-endian");

#pragma pack(push, 1)
// Written by the host at offset 0 before it sets Start.
struct PublishCommand {
    int32_t command;          // PUBLISH_CMD_GO or PUBLISH_CMD_DATA
    int32_t status;           // the publisher's answer, written before it sets Done
    int32_t reserved;         // not read
    char user[2048];          // no terminator needed when all 2048 characters are used
    char password[2048];      // same rule as user
    char render_dir[261];     // NUL-terminated; at most 260 characters are taken
    uint8_t new_publication;  // nonzero: a new publication
};

// Written by the publisher at offset 0, over the command record.
struct PublishProgress {
    int32_t marker;        // PUBLISH_PROGRESS_MARKER
    int32_t status;        // PUBLISH_STATUS_OK or PUBLISH_STATUS_ERROR
    int32_t reserved;      // 0
    uint8_t untouched[4];  // never written: keeps what the host left there
    double progress;       // fraction 0..1 of the upload, or 0 / 100 on the video paths
    char text[520];        // at most 519 characters, zero-filled
    char title[3826];      // at most 3825 characters, NUL-terminated; ends with the command record
};
#pragma pack(pop)

static_assert(sizeof(PublishCommand) == 4370);
static_assert(offsetof(PublishCommand, command) == 0);
static_assert(offsetof(PublishCommand, status) == 4);
static_assert(offsetof(PublishCommand, reserved) == 8);
static_assert(offsetof(PublishCommand, user) == 12);
static_assert(offsetof(PublishCommand, password) == 2060);
static_assert(offsetof(PublishCommand, render_dir) == 4108);
static_assert(offsetof(PublishCommand, new_publication) == 4369);

static_assert(sizeof(PublishProgress) == sizeof(PublishCommand));
static_assert(offsetof(PublishProgress, marker) == 0);
static_assert(offsetof(PublishProgress, status) == 4);
static_assert(offsetof(PublishProgress, reserved) == 8);
static_assert(offsetof(PublishProgress, untouched) == 12);
static_assert(offsetof(PublishProgress, progress) == 16);
static_assert(offsetof(PublishProgress, text) == 24);
static_assert(offsetof(PublishProgress, title) == 544);

inline constexpr size_t PUBLISH_USER_CHARS = 2048;
inline constexpr size_t PUBLISH_RENDER_DIR_CHARS = 260;
inline constexpr size_t PUBLISH_TEXT_CHARS = 519;
inline constexpr size_t PUBLISH_TITLE_CHARS = 3825;

// ---- Block objects ------------------------------------------------------------------
// The lock of the progress writers: served first come, first served.
using ShMemWaitQueue = win32ipc::FifoLock;

// One named block: its mapping (opened by shmem_map, not by the constructor) and its events.
class ShMem {
  public:
    // `name` already carries the namespace suffix. The events are created or opened here;
    // when that fails the object still exists and every wait on it fails.
    explicit ShMem(std::string_view name);
    virtual ~ShMem();
    ShMem(const ShMem&) = delete;
    ShMem& operator=(const ShMem&) = delete;

    // Object names of a block name: "/ShMem_<name>", "/ShMem_<name>_Start", "/ShMem_<name>_Done".
    static std::string mapping_name(std::string_view name);
    static std::string start_event_name(std::string_view name);
    static std::string done_event_name(std::string_view name);

    // Opens and maps the whole mapping; true when the view is mapped.
    bool map();

    const std::string& name() const { return name_; }
    const win32ipc::SharedBlock& mapping() const { return mapping_; }
    const win32ipc::NamedEvent& start_event() const { return start_event_; }
    const win32ipc::NamedEvent& done_event() const { return done_event_; }
    ShMemWaitQueue& queue() { return queue_; }

  private:
    win32ipc::SharedBlock mapping_;
    win32ipc::NamedEvent start_event_;
    win32ipc::NamedEvent done_event_;
    std::string name_;
    ShMemWaitQueue queue_;
};

// The publisher's block: "LumenraPublish" followed by the namespace suffix.
class LumenraPublishShMem : public ShMem {
  public:
    static constexpr std::string_view block_name = "LumenraPublish";
    explicit LumenraPublishShMem(std::string_view ipc_namespace);
    ~LumenraPublishShMem() override;
};

// Holds the writer lock of one block for its lifetime; nothing is held without an owner.
class ShMemWriteLock {
  public:
    explicit ShMemWriteLock(ShMem* owner);
    ~ShMemWriteLock();
    ShMemWriteLock(const ShMemWriteLock&) = delete;
    ShMemWriteLock& operator=(const ShMemWriteLock&) = delete;
    bool held() const { return held_; }

  private:
    ShMem* owner_;
    bool held_ = false;
};

// A namespace suffix is at most 64 characters of letters, digits, '.', '_' and '-', so
// that every object name stays a valid POSIX name.
bool is_valid_ipc_namespace(std::string_view ipc_namespace);

// ---- The process-wide block object ---------------------------------------------------
// Creates the object when none exists and returns it (an existing one is returned as it
// is). Null when the namespace suffix is not valid.
LumenraPublishShMem* create_publish_shmem(std::string_view ipc_namespace);
// The object, or null before create_publish_shmem.
LumenraPublishShMem* publish_shmem();

// Opens and maps the block of the process-wide object; true when the view is mapped.
bool shmem_map();

// Answers host commands until PUBLISH_CMD_GO. Buffers of 261, 2049 and 2049 bytes receive
// the data of the last DATA command (the caller zeroes them beforehand). The block's size
// is checked before each read: a block shorter than a command record is answered with
// PUBLISH_STATUS_FAULT, one too short for the status word (or not mapped yet) only gets
// Done. True when GO has been answered; false on a time-out of the wait for Start, a
// failed wait, a null argument or when no block object exists.
bool wait_host_command(char* render_dir, char* user, char* password, bool* new_publication);

// Answers the command record in a block of `size` readable bytes at `view` into the same
// buffers; true for GO. A block too short for the status word gets no answer, one shorter
// than a command record gets PUBLISH_STATUS_FAULT.
bool answer_host_command(unsigned char* view, size_t size, char* render_dir, char* user, char* password,
                         bool* new_publication);

// Writes one PublishProgress (text cut to 519 characters, the title to 3825); nothing is
// written past the block's current size. Always true.
bool report_progress(double progress, const char* text, int status);

// The publication title that every progress record carries (null or absent: an empty
// title). The post.xml reader registers the source once the texts exist.
using ProgressTitleSource = const char* (*)();
void set_progress_title_source(ProgressTitleSource source);

// ---- For tests ------------------------------------------------------------------------
// Destroys the process-wide object so that a test can create it anew.
void destroy_publish_shmem();
// The longest wait for each Start (10 s unless changed).
void set_host_command_timeout(std::chrono::milliseconds timeout);
