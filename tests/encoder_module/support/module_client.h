// A client of the encoder module for tests and benchmarks: loads a copy of QvH264.cod under its own
// name, serves pictures from memory through the callbacks and keeps every access unit it receives.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv_h264.h"

namespace module_test {

// Takes the folder from LUMENRA_BUILD_DIR when set; otherwise goes two levels up from the running
// program, so /x/build/tests/prog gives /x/build. If /proc/self/exe cannot be read, it falls back
// to the relative folder "build".
inline std::string build_folder() {
    if (const char* folder = std::getenv("LUMENRA_BUILD_DIR")) return folder;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("build") : program.parent_path().parent_path().string();
}

inline std::string shipped_module() { return build_folder() + "/lib/QvH264.cod"; }

// Every export of the module, resolved from one loaded copy.
struct ModuleApi {
// Each export becomes a member typed as a pointer to the function qv_h264.h declares, null until
// resolved. The same MODULE_EXPORTS list is expanded again in LoadedModule with a dlsym
// definition, so one name added to the list gives both the field and its lookup.
#define MODULE_EXPORT(name) decltype(&::name) name = nullptr;
#define MODULE_EXPORTS                                                                                              \
    MODULE_EXPORT(avc_register_opaqueptr) MODULE_EXPORT(avc_register__avc_e_notify_i32_analyze)                     \
    MODULE_EXPORT(avc_register__avc_e_notify_gop) MODULE_EXPORT(avc_register__avc_e_imp_load)                       \
    MODULE_EXPORT(avc_register__avc_e_imp_free) MODULE_EXPORT(avc_register__avc_e_stm_allocate)                     \
    MODULE_EXPORT(avc_register__avc_e_stm_commit) MODULE_EXPORT(avc_register__avc_e_decode_allocate)                \
    MODULE_EXPORT(avc_register__avc_e_decode_commit) MODULE_EXPORT(avc_register__avc_e_filt_allocate)               \
    MODULE_EXPORT(avc_register__avc_e_filt_commit) MODULE_EXPORT(avc_e_is_SD) MODULE_EXPORT(avc_e_param_def)        \
    MODULE_EXPORT(avc_e_param_chk) MODULE_EXPORT(avc_e_create) MODULE_EXPORT(avc_e_terminate)                       \
    MODULE_EXPORT(avc_e_session_init) MODULE_EXPORT(avc_e_session_start) MODULE_EXPORT(avc_e_session_stop)          \
    MODULE_EXPORT(avc_e_session_stop_sync) MODULE_EXPORT(avc_e_session_done)
    // Only MODULE_EXPORT is undefined after this; MODULE_EXPORTS stays defined so LoadedModule can
    // expand it.
    MODULE_EXPORTS
#undef MODULE_EXPORT
};

// A copy of the module file loaded under a name of its own (separate static state); removed with the object.
class LoadedModule {
  public:
    // The copy is named after the process id and the tag, so pid 4242 with tag "segment_refusal"
    // gives QvH264_test_4242_segment_refusal.cod. dlopen of a path already open returns the same
    // handle, so each distinct file is what gives a separate copy of the module's static state.
    explicit LoadedModule(const std::string& tag) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("QvH264_test_" + std::to_string(getpid()) + "_" + tag + ".cod"))
                    .string();
        // The overload without an error_code throws if the shipped module is missing.
        // overwrite_existing replaces a file left over with the same pid and tag.
        std::filesystem::copy_file(shipped_module(), path_, std::filesystem::copy_options::overwrite_existing);
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        // On a failed load every api_ pointer stays null; callers check loaded(), as
        // ModuleTest::serve_source asserts.
        if (!handle_) return;
// A symbol that is not found leaves its pointer null; nothing here checks it.
#define MODULE_EXPORT(name) api_.name = reinterpret_cast<decltype(api_.name)>(dlsym(handle_, #name));
        MODULE_EXPORTS
#undef MODULE_EXPORT
    }
    // The library is closed before its file is removed. Removal runs even when the load failed,
    // and its error is ignored so the destructor cannot throw.
    ~LoadedModule() {
        if (handle_) dlclose(handle_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    // A copy would dlclose the handle and remove the file a second time.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    // EncodeClient keeps this reference, so the LoadedModule must outlive any client built on it.
    const ModuleApi& api() const { return api_; }

  private:
    std::string path_;
    void* handle_ = nullptr;
    ModuleApi api_;
};

// Serves `pictures` (one buffer per frame, laid out as the record says) and collects the stream.
// Every callback records what a test may want to check; hooks change single answers.
class EncodeClient {
  public:
    explicit EncodeClient(const ModuleApi& api) : api_(api) {}

    // Indexed by frame number; a frame past the end makes on_load answer -1.
    std::vector<std::vector<uint8_t>> pictures;
    // Serves pictures instead of `pictures` when set: the picture of a frame, or null at the end.
    std::function<uint8_t*(int frame)> serve;
    // Hooks: the answer of a load (return true to answer with *status instead), a buffer request.
    std::function<bool(int frame, char* errbuf, int* status)> load_hook;
    // Returning true answers that allocation with null.
    std::function<bool(int size)> refuse_buffer;
    // Loads wait here while held (the client "blocks in a load").
    std::atomic<bool> hold_loads{false};

    // What the module did.
    std::mutex lock;
    // Only on_leave notifies it; wait_for_leave sleeps on it.
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> units;
    std::vector<int> loads, frees;
    // Raised by each successful on_load and lowered by each accepted on_free.
    int outstanding = 0;        // pictures lent and not handed back
    int enters = 0, leaves = 0;
    int picture_notices = 0;  // notify_picture calls
    avc_e_stop_info leave_info{};
    std::string leave_message;
    std::vector<std::string> trace;

    // Registers only the load, free, stream-allocate and stream-commit callbacks, with this as the
    // opaque pointer, so the client must stay at one address while registered.
    void register_all() {
        api_.avc_register_opaqueptr(this);
        api_.avc_register__avc_e_imp_load(&EncodeClient::on_load);
        api_.avc_register__avc_e_imp_free(&EncodeClient::on_free);
        api_.avc_register__avc_e_stm_allocate(&EncodeClient::on_allocate);
        api_.avc_register__avc_e_stm_commit(&EncodeClient::on_commit);
    }

    // The record notifications of this client.
    void attach(avc_e_param& param) {
        param.notify_opaque = this;
        param.notify_session_enter = &EncodeClient::on_enter;
        param.notify_session_leave = &EncodeClient::on_leave;
        param.notify_picture = &EncodeClient::on_picture;
        param.trace = &EncodeClient::on_trace;
    }

    // Returns false when no leave arrives within limit. The predicate reads the counter, so a
    // leave that came before the wait began is still seen.
    bool wait_for_leave(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [this] { return leaves > 0; });
    }

    std::vector<uint8_t> stream() {
        std::lock_guard guard(lock);
        std::vector<uint8_t> all;
        for (const auto& unit : units) all.insert(all.end(), unit.begin(), unit.end());
        return all;
    }

    // rfind at position 0 is a prefix test. Returns the first matching trace line, or an empty
    // string when none matches.
    std::string trace_with(const std::string& start) {
        std::lock_guard guard(lock);
        for (const auto& line : trace) {
            if (line.rfind(start, 0) == 0) return line;
        }
        return {};
    }

  private:
    static EncodeClient& self(void* opaque) { return *static_cast<EncodeClient*>(opaque); }

    static int on_load(void* opaque, char* errbuf, const avc_e_param*, int view, int frame, int* id, void** picture,
                       uint8_t* timecode) {
        EncodeClient& client = self(opaque);
        while (client.hold_loads.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int status = 0;
        // When the hook returns true, its status is the answer: nothing is recorded and
        // outstanding is unchanged.
        if (client.load_hook && client.load_hook(frame, errbuf, &status)) return status;
        uint8_t* pixels = nullptr;
        if (client.serve) {
            pixels = client.serve(frame);
        } else if (frame < static_cast<int>(client.pictures.size())) {
            pixels = client.pictures[frame].data();
        }
        // A null picture, from serve or from a frame past pictures, answers -1. The lookup runs
        // before the view check, so serve is called even for another view.
        if (view != 0 || !pixels) return -1;
        std::lock_guard guard(client.lock);
        client.loads.push_back(frame);
        ++client.outstanding;
        *id = 1000 + frame;
        *picture = pixels;
        // Writes four bytes, so timecode must point to at least four.
        std::memset(timecode, 0, 4);
        return 0;
    }

    static int on_free(void* opaque, char* errbuf, const avc_e_param*, int, int frame, int id) {
        EncodeClient& client = self(opaque);
        std::lock_guard guard(client.lock);
        // The id must be the one on_load handed out (frame 5 gives 1005). On a mismatch it writes
        // the message and returns -3, and the picture still counts as outstanding.
        if (id != 1000 + frame) {
            std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "picture %d came back with id %d", frame, id);
            return -3;
        }
        client.frees.push_back(frame);
        --client.outstanding;
        return 0;
    }

    static void* on_allocate(void* opaque, char*, int view, int size) {
        EncodeClient& client = self(opaque);
        if (view != 0 || size <= 0) return nullptr;
        if (client.refuse_buffer && client.refuse_buffer(size)) return nullptr;
        std::lock_guard guard(client.lock);
        // One buffer is reused. A new allocation zero-fills it at the requested size and discards
        // anything allocated and not yet committed.
        client.buffer_.assign(static_cast<size_t>(size), 0);
        return client.buffer_.data();
    }

    static int on_commit(void* opaque, char*, int view, int size) {
        EncodeClient& client = self(opaque);
        std::lock_guard guard(client.lock);
        // The committed size must equal the allocated size exactly; otherwise it answers -1 and
        // the buffer is kept.
        if (view != 0 || size != static_cast<int>(client.buffer_.size())) return -1;
        client.units.push_back(std::move(client.buffer_));
        // A moved-from vector is only valid, not known to be empty; clearing it keeps the size
        // check of the next commit meaningful.
        client.buffer_.clear();
        return 0;
    }

    static void on_enter(void* opaque, int) {
        EncodeClient& client = self(opaque);
        std::lock_guard guard(client.lock);
        ++client.enters;
    }

    static void on_leave(void* opaque, const avc_e_stop_info* info) {
        EncodeClient& client = self(opaque);
        {
            std::lock_guard guard(client.lock);
            ++client.leaves;
            client.leave_info = *info;
            // A null message is stored as an empty string.
            client.leave_message = info->message ? info->message : "";
        }
        // Notifies after the lock is released, so a woken waiter can take it at once.
        client.changed.notify_all();
    }

    // The payload is ignored; only the number of calls is counted.
    static void on_picture(void* opaque, const void*) {
        EncodeClient& client = self(opaque);
        std::lock_guard guard(client.lock);
        ++client.picture_notices;
    }

    static void on_trace(void* opaque, const char* line) {
        EncodeClient& client = self(opaque);
        std::lock_guard guard(client.lock);
        client.trace.emplace_back(line);
    }

    const ModuleApi& api_;
    std::vector<uint8_t> buffer_;
};

}  // namespace module_test
