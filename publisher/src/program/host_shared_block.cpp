// The publisher's side of the shared block: command loop and progress records.
#include "program/host_shared_block.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// wait_host_command uses this for each wait on the Start event until set_host_command_timeout
// replaces it. It is held in an atomic and read anew before every wait.
constexpr std::chrono::milliseconds default_host_command_timeout{10000};
constexpr size_t max_namespace_chars = 64;

// The one block of the process: create_publish_shmem makes it, the command and progress calls use
// it, and destroy_publish_shmem drops it.
std::unique_ptr<LumenraPublishShMem> process_block;
std::atomic<int64_t> host_command_timeout_ms{default_host_command_timeout.count()};
std::atomic<ProgressTitleSource> title_source{nullptr};

// Writes into the block without touching a byte at or past `limit`, so that a block the
// host made (or made again) too small is never written past its end.
class BoundedWriter {
  public:
    BoundedWriter(unsigned char* view, size_t limit) : view_(view), limit_(limit) {}
    // Clips each write at limit_: with limit 104, an 8-byte write at offset 100 copies 4 bytes,
    // and one at offset 104 copies none.
    void bytes(size_t offset, const void* data, size_t size) const {
        if (offset >= limit_) return;
        std::memcpy(view_ + offset, data, std::min(size, limit_ - offset));
    }
    void int32(size_t offset, int32_t value) const { bytes(offset, &value, sizeof value); }

  private:
    unsigned char* view_;
    size_t limit_;
};

// memcpy reads the four bytes whatever their alignment in the block.
int32_t read_int32(const unsigned char* view, size_t offset) {
    int32_t value;
    std::memcpy(&value, view + offset, sizeof value);
    return value;
}

// Copies at most `chars` characters of a field that need not be terminated, zero-filling
// the destination up to and including index `chars`.
void take_text(char* destination, const unsigned char* field, size_t chars) {
    // destination needs chars + 1 bytes. With chars 4, "ab" copies 2 bytes and zeroes indices 2 to
    // 4, while "abcdef" copies "abcd" and zeroes index 4 only.
    size_t length = strnlen(reinterpret_cast<const char*>(field), chars);
    std::memcpy(destination, field, length);
    std::memset(destination + length, 0, chars + 1 - length);
}

}  // namespace

bool answer_host_command(unsigned char* view, size_t size, char* render_dir, char* user, char* password,
                         bool* new_publication) {
    // A block shorter than the offset of reserved gets no status at all. One shorter than a whole
    // PublishCommand is answered FAULT before its command is read.
    if (!view || size < offsetof(PublishCommand, reserved)) return false;
    auto write_status = [&](int32_t status) {
        std::memcpy(view + offsetof(PublishCommand, status), &status, sizeof status);
    };
    if (size < sizeof(PublishCommand)) {
        write_status(PUBLISH_STATUS_FAULT);
        return false;
    }
    // OK goes in first, and only an unknown command overwrites it. Only GO returns true, so after
    // DATA the caller waits for the host's next command.
    write_status(PUBLISH_STATUS_OK);
    switch (read_int32(view, offsetof(PublishCommand, command))) {
        case PUBLISH_CMD_GO:
            return true;
        case PUBLISH_CMD_DATA:
            take_text(user, view + offsetof(PublishCommand, user), PUBLISH_USER_CHARS);
            take_text(password, view + offsetof(PublishCommand, password), PUBLISH_USER_CHARS);
            take_text(render_dir, view + offsetof(PublishCommand, render_dir), PUBLISH_RENDER_DIR_CHARS);
            *new_publication = view[offsetof(PublishCommand, new_publication)] != 0;
            return false;
        case PUBLISH_PROGRESS_MARKER:
            return false;
        default:
            write_status(PUBLISH_STATUS_BAD_COMMAND);
            return false;
    }
}

ShMem::ShMem(std::string_view name)
    : start_event_(win32ipc::NamedEvent::create_or_open(start_event_name(name))),
      done_event_(win32ipc::NamedEvent::create_or_open(done_event_name(name))),
      name_(name) {}

ShMem::~ShMem() = default;

// The name "abc" gives the mapping "/ShMem_abc" and the events "/ShMem_abc_Start" and
// "/ShMem_abc_Done".
std::string ShMem::mapping_name(std::string_view name) {
    return "/ShMem_" + std::string(name);
}
std::string ShMem::start_event_name(std::string_view name) {
    return mapping_name(name) + "_Start";
}
std::string ShMem::done_event_name(std::string_view name) {
    return mapping_name(name) + "_Done";
}

bool ShMem::map() {
    // Opens only while unmapped, so a block the host has not made yet is tried again on the next
    // call, and a block already mapped is kept.
    if (!mapping_.is_mapped()) mapping_ = win32ipc::SharedBlock::open(mapping_name(name_));
    return mapping_.is_mapped();
}

LumenraPublishShMem::LumenraPublishShMem(std::string_view ipc_namespace)
    : ShMem(std::string(block_name) + std::string(ipc_namespace)) {}

LumenraPublishShMem::~LumenraPublishShMem() = default;

ShMemWriteLock::ShMemWriteLock(ShMem* owner) : owner_(owner) {
    if (owner_) {
        owner_->queue().acquire();
        held_ = true;
    }
}

ShMemWriteLock::~ShMemWriteLock() {
    if (held_) owner_->queue().release();
}

bool is_valid_ipc_namespace(std::string_view ipc_namespace) {
    // The empty namespace passes; any other may hold up to 64 letters, digits, '.', '_' or '-'.
    return ipc_namespace.size() <= max_namespace_chars &&
           std::all_of(ipc_namespace.begin(), ipc_namespace.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

LumenraPublishShMem* create_publish_shmem(std::string_view ipc_namespace) {
    // Only the first successful call checks and uses ipc_namespace; later calls return the same
    // block whatever they pass. An invalid name keeps nothing, so a later call may still create
    // the block.
    if (!process_block) {
        if (!is_valid_ipc_namespace(ipc_namespace)) return nullptr;
        process_block = std::make_unique<LumenraPublishShMem>(ipc_namespace);
    }
    return process_block.get();
}

LumenraPublishShMem* publish_shmem() {
    return process_block.get();
}

void destroy_publish_shmem() {
    process_block.reset();
}

void set_host_command_timeout(std::chrono::milliseconds timeout) {
    host_command_timeout_ms = timeout.count();
}

void set_progress_title_source(ProgressTitleSource source) {
    title_source = source;
}

bool shmem_map() {
    return process_block && process_block->map();
}

bool wait_host_command(char* render_dir, char* user, char* password, bool* new_publication) {
    ShMem* block = process_block.get();
    if (!render_dir || !user || !password || !new_publication || !block) return false;
    *new_publication = false;
    for (;;) {
        auto timeout = std::chrono::milliseconds(host_command_timeout_ms.load());
        // A timeout or a failed wait ends the loop with false.
        if (block->start_event().wait(timeout) != win32ipc::NamedEvent::WaitResult::signalled) return false;
        if (!block->map()) {
            // Nothing to answer in: let the host go on and wait for its next Start.
            block->done_event().set();
            continue;
        }
        const win32ipc::SharedBlock& mapping = block->mapping();
        bool go = answer_host_command(mapping.data(), mapping.readable_size(), render_dir, user, password,
                                      new_publication);
        // stdout is flushed before Done lets the host go on. A DATA or unknown command brings the
        // loop back to wait for the next Start.
        std::fflush(stdout);
        block->done_event().set();
        if (go) return true;
    }
}

bool report_progress(double progress, const char* text, int status) {
    ShMem* block = process_block.get();
    // Without a block nothing is written, and the result is true, as on every other path.
    if (!block) return true;
    ShMemWriteLock lock(block);
    BoundedWriter out(block->mapping().data(), block->mapping().readable_size());

    // The text field is zero-filled and the text is cut at PUBLISH_TEXT_CHARS, so the whole field
    // is written each time and no bytes of an earlier text remain.
    char text_field[sizeof PublishProgress::text] = {};
    if (text) std::memcpy(text_field, text, strnlen(text, PUBLISH_TEXT_CHARS));
    ProgressTitleSource source = title_source.load();
    const char* title = source ? source() : nullptr;
    size_t title_length = title ? strnlen(title, PUBLISH_TITLE_CHARS) : 0;

    out.int32(offsetof(PublishProgress, marker), PUBLISH_PROGRESS_MARKER);
    out.int32(offsetof(PublishProgress, reserved), 0);
    out.bytes(offsetof(PublishProgress, progress), &progress, sizeof progress);
    out.bytes(offsetof(PublishProgress, text), text_field, sizeof text_field);
    out.int32(offsetof(PublishProgress, status), status);
    if (title_length) out.bytes(offsetof(PublishProgress, title), title, title_length);
    // The title is fetched on every report and ends with a NUL written after it. With no source or
    // a null title, only that NUL is written, at the title's start.
    out.bytes(offsetof(PublishProgress, title) + title_length, "", 1);
    return true;
}
