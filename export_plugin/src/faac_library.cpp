/*
 * Loads the FAAC shared library once per process and fills the FaacApi table with its seven entry
 * points. load records that it has been tried, so a library that fails to open keeps failing until
 * unload. A missing symbol makes load call unload, which also clears the tried flag, so the next
 * load starts over. unload resets the handle, the table and both flags together.
 */
#include "faac_library.h"

#include <string>

#include "veltcore.h"

namespace {

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(qv_resolve_symbol(library, name));
    return function != nullptr;
}

}  // namespace

bool FaacLibrary::load(const char* rootFolder) {
    if (tried_) return loaded_;
    tried_ = true;
    if (!rootFolder) return false;
    // No separator is added, so rootFolder is joined exactly as given.
    const std::string path = std::string(rootFolder) + "bin64/libfaac.so";
    handle_ = qv_open_library(path.c_str(), 1);
    if (!handle_) return false;
    const bool complete = resolve(handle_, "faacEncGetVersion", api_.getVersion) &&
                          resolve(handle_, "faacEncGetCurrentConfiguration", api_.getCurrentConfiguration) &&
                          resolve(handle_, "faacEncSetConfiguration", api_.setConfiguration) &&
                          resolve(handle_, "faacEncOpen", api_.open) &&
                          resolve(handle_, "faacEncGetDecoderSpecificInfo", api_.getDecoderSpecificInfo) &&
                          resolve(handle_, "faacEncEncode", api_.encode) &&
                          resolve(handle_, "faacEncClose", api_.close);
    if (!complete) {
        unload();
        return false;
    }
    loaded_ = true;
    return true;
}

void FaacLibrary::unload() {
    if (handle_) qv_close_library(handle_, false);
    handle_ = nullptr;
    api_ = FaacApi{};
    tried_ = false;
    loaded_ = false;
}
