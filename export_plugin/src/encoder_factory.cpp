/*
 * Hands out up to two loaded copies of the encoder module, one per slot, under one process-wide
 * mutex. acquire takes the lowest free slot, makes sure its copy exists in the temporary folder,
 * loads it and resolves every entry point into the slot. release unloads the copy and frees the
 * slot. After either call, copies belonging to free slots are deleted, so only copies of loaded
 * slots are meant to remain.
 */
#include "encoder_factory.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "veltservices.h"

namespace {

constexpr int kSlots = 2;

// "<temporary folder>QvH264<slot>.cod", or false when the temporary folder cannot be had.
bool copy_path(int slot, std::string& path) {
    char folder[260];
    // Example: slot 1 gives the folder followed by QvH2641.cod; the name is appended to the folder
    // exactly as returned.
    if (qvrv_get_temp_path(folder, sizeof folder) <= 0) return false;
    path = std::string(folder) + "QvH264" + std::to_string(slot) + ".cod";
    return true;
}

class MutexLock {
  public:
    // Held for a whole acquire or release, so two threads cannot pick the same free slot or unload
    // a slot that is being taken.
    explicit MutexLock(__mutex_str* mutex) : mutex_(mutex) { mp_get_mutex(mutex_); }
    ~MutexLock() { mp_release_mutex(mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    __mutex_str* mutex_;
};

template <typename Entry>
bool resolve(void* handle, const char* name, Entry& entry) {
    // Looked up by exported name and cast to the field's own pointer type; false when the module
    // lacks it.
    entry = reinterpret_cast<Entry>(qv_resolve_symbol(handle, name));
    return entry != nullptr;
}

}  // namespace

LH264encoderFactory* LH264encoderFactory::instance() {
    // A static object, so that unloading the plug-in frees the factory and its lock with it.
    static LH264encoderFactory factory;
    return &factory;
}

// Copies from an earlier run are removed once, before any slot can be in use.
LH264encoderFactory::LH264encoderFactory() : mutex_(mp_new_mutex(0, 0)) { deleteUnusedCopies(); }

LH264encoderFactory::~LH264encoderFactory() { mp_delete_mutex(mutex_); }

LH264encoderReg* LH264encoderFactory::acquire(std::string* failure) {
    MutexLock lock(mutex_);
    int slot = 0;
    while (slot < kSlots && slots_[slot].handle) ++slot;
    // Both slots hold a module, so a third encoder cannot start in this process.
    if (slot == kSlots) return nullptr;
    if (!prepareModuleCopy(slot, failure)) return nullptr;
    if (!loadModule(slot)) {
        deleteModuleCopy(slot);
        deleteUnusedCopies();
        return nullptr;
    }
    // The reg points into slots_, which lives as long as the factory.
    auto* reg = new LH264encoderReg(&slots_[slot]);
    deleteUnusedCopies();
    return reg;
}

void LH264encoderFactory::release(LH264encoderReg* reg) {
    if (!reg) return;
    MutexLock lock(mutex_);
    for (EncoderSlot& slot : slots_) {
        // Only the slot reg was given is reset; resetting it to a default EncoderSlot nulls the
        // handle, which frees the slot for acquire and lets its copy be deleted below.
        if (slot.handle && &slot == reg->slot()) {
            qv_close_library(slot.handle, true);
            slot = EncoderSlot{};
        }
    }
    deleteUnusedCopies();
    delete reg;
}

bool LH264encoderFactory::prepareModuleCopy(int slot, std::string* failure) {
    std::string path;
    if (slots_[slot].handle || !copy_path(slot, path)) return false;
    // A copy left by an earlier run (or still loaded by another process) is used as it is.
    if (file_exists(path.c_str())) return true;
    char shipped[PATH_MAX];
    if (!file_find("QvH264.cod", shipped)) return false;
    // file_copy writes a temporary name and renames it: a reader never sees a half-written copy.
    uint64_t bytes = 0;
    // A negative result means the copy failed, and the reason is then read from errno.
    if (file_copy(shipped, path.c_str(), true, bytes, nullptr, nullptr, true) >= 0) return true;
    if (failure) *failure = path + ": " + std::strerror(errno);
    return false;
}

bool LH264encoderFactory::loadModule(int slot) {
    std::string path;
    EncoderSlot& entry = slots_[slot];
    // The copy must exist before loading, whether prepareModuleCopy found it or made it.
    if (entry.handle || !copy_path(slot, path) || !file_find(path.c_str(), nullptr)) return false;
    // Entry points resolve into a local slot, so a module lacking one is closed and slots_ never
    // holds a half-filled table.
    EncoderSlot loaded;
    loaded.handle = qv_open_library(path.c_str(), 0);
    if (!loaded.handle) return false;
    const bool complete = resolve(loaded.handle, "avc_register_opaqueptr", loaded.avc_register_opaqueptr) &&
        resolve(loaded.handle, "avc_register__avc_e_notify_i32_analyze", loaded.avc_register__avc_e_notify_i32_analyze) &&
        resolve(loaded.handle, "avc_register__avc_e_notify_gop", loaded.avc_register__avc_e_notify_gop) &&
        resolve(loaded.handle, "avc_register__avc_e_imp_load", loaded.avc_register__avc_e_imp_load) &&
        resolve(loaded.handle, "avc_register__avc_e_imp_free", loaded.avc_register__avc_e_imp_free) &&
        resolve(loaded.handle, "avc_register__avc_e_stm_allocate", loaded.avc_register__avc_e_stm_allocate) &&
        resolve(loaded.handle, "avc_register__avc_e_stm_commit", loaded.avc_register__avc_e_stm_commit) &&
        resolve(loaded.handle, "avc_register__avc_e_decode_allocate", loaded.avc_register__avc_e_decode_allocate) &&
        resolve(loaded.handle, "avc_register__avc_e_decode_commit", loaded.avc_register__avc_e_decode_commit) &&
        resolve(loaded.handle, "avc_register__avc_e_filt_allocate", loaded.avc_register__avc_e_filt_allocate) &&
        resolve(loaded.handle, "avc_register__avc_e_filt_commit", loaded.avc_register__avc_e_filt_commit) &&
        resolve(loaded.handle, "avc_e_session_init", loaded.avc_e_session_init) &&
        resolve(loaded.handle, "avc_e_session_done", loaded.avc_e_session_done) &&
        resolve(loaded.handle, "avc_e_session_start", loaded.avc_e_session_start) &&
        resolve(loaded.handle, "avc_e_session_stop", loaded.avc_e_session_stop) &&
        resolve(loaded.handle, "avc_e_session_stop_sync", loaded.avc_e_session_stop_sync) &&
        resolve(loaded.handle, "avc_e_param_def", loaded.avc_e_param_def) &&
        resolve(loaded.handle, "avc_e_create", loaded.avc_e_create) &&
        resolve(loaded.handle, "avc_e_terminate", loaded.avc_e_terminate) &&
        resolve(loaded.handle, "avc_e_param_chk", loaded.avc_e_param_chk) &&
        resolve(loaded.handle, "avc_e_is_SD", loaded.avc_e_is_SD);
    if (!complete) {
        qv_close_library(loaded.handle, false);
        return false;
    }
    entry = loaded;
    return true;
}

void LH264encoderFactory::deleteModuleCopy(int slot) {
    std::string path;
    // A slot whose copy is loaded keeps its file; only free slots lose theirs.
    if (!slots_[slot].handle && copy_path(slot, path)) file_delete(path.c_str());
}

void LH264encoderFactory::deleteUnusedCopies() {
    for (int slot = 0; slot < kSlots; ++slot) deleteModuleCopy(slot);
}
