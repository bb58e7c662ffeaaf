#include "entry_point.h"

#include <new>

#include "faac_library.h"
#include "host_suites.h"
#include "plugin_instance.h"

namespace {

// Shared by all instances of the loaded plug-in. Only create and destroy change it; the host
// does not run those for two instances at the same time.
struct ProcessState {
    HostSuites suites;
    int instances = 0;
    FaacLibrary faac;
};
ProcessState process;

bool create(KPL_Context& context) {
    if (context.instance) return true;  // this context has its instance already
    if (process.instances == 0) {
        if (!lookUpSuites(context, process.suites)) return false;
        if (!process.faac.load(process.suites.utils->rootFolder())) {
            process.suites.log->error("H.264 Encoder: Failed to load the libfaac library");
            return false;
        }
    }
    ++process.instances;
    SessionServices services;
    services.log = process.suites.log;
    services.multiProc = process.suites.multiProc;
    services.faac = &process.faac.api();
    std::unique_ptr<EncodeSession> session = makeEncodeSession(services);
    auto controls = std::unique_ptr<Controls>(new (std::nothrow) Controls(process.suites.ctrl));
    PluginInstance* instance = nullptr;
    if (session && controls) {
        instance = new (std::nothrow) PluginInstance(process.suites, std::move(session), std::move(controls));
    }
    if (!instance) {
        process.suites.log->error("H.264 Encoder: Can't instantiate object Controls()");
        if (--process.instances == 0) process.faac.unload();
        return false;
    }
    context.instance = instance;
    instance->buildPanel();
    return true;
}

bool destroy(KPL_Context& context) {
    auto* instance = static_cast<PluginInstance*>(context.instance);
    if (!instance) return true;
    delete instance;  // finishes an open file first
    context.instance = nullptr;
    if (--process.instances == 0) process.faac.unload();
    return true;
}

bool dispatch(KPL_Context& context, unsigned action, void* argument) {
    auto* instance = static_cast<PluginInstance*>(context.instance);
    switch (action) {
        case KPL_ACTION_CREATE:
            return create(context);
        case KPL_ACTION_DESTROY:
            return destroy(context);
        case KPL_ACTION_FRAME:
            return instance && argument && instance->frame(*static_cast<const KPL_Frame*>(argument));
        case KPL_ACTION_CONTROL_CHANGED:
            return instance && instance->controlChanged(static_cast<const KPL_CtrlAction*>(argument));
        case KPL_ACTION_OUTPUT_INFO:
            if (!instance || !argument) return false;
            instance->describeOutput(*static_cast<KPL_OutputInfo*>(argument));
            return true;
        case 34:
        case 99:
            return true;  // acknowledged, nothing to do
        default:
            return false;
    }
}

}  // namespace

bool kplAction(KPL_Context* context, unsigned action, void* argument) noexcept {
    if (!context) return false;
    try {
        return dispatch(*context, action, argument);
    } catch (...) {
        // Nothing may reach the host; an allocation that failed deep inside refuses the action.
        return false;
    }
}
