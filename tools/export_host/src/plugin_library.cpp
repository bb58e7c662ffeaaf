/*
 * Loads a plug-in with dlopen, resolving its symbols at once and keeping them local. It checks for
 * the info record and the action entry point, and keeps the handle so that the destructor can
 * unload the library.
 */
#include <dlfcn.h>

#include "export_host.h"

namespace export_host {

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = dlerror();
        return nullptr;
    }
    auto* info = static_cast<const KPL_InfoRecord*>(dlsym(handle, "KPL_Info"));
    auto action = reinterpret_cast<KPL_ActionFn>(dlsym(handle, "KPL_LumenraAction"));
    // Both symbols are required. The library is closed when either is missing, so a rejected file
    // stays unloaded.
    if (!info || !action) {
        error = path + " is not a KPL plug-in: KPL_Info or KPL_LumenraAction is missing";
        dlclose(handle);
        return nullptr;
    }
    auto library = std::make_unique<PluginLibrary>(info, action);
    library->handle_ = handle;
    return library;
}

PluginLibrary::~PluginLibrary() {
    if (handle_) dlclose(handle_);
}

}  // namespace export_host
