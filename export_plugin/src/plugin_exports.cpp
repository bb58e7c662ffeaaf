// The plug-in library's only exports: the description record and the entry function.
#include "entry_point.h"
#include "plugin_info.h"

#define KPL_EXPORT extern "C" __attribute__((visibility("default")))

KPL_EXPORT const KPL_InfoRecord KPL_Info = pluginInfo();

KPL_EXPORT bool KPL_LumenraAction(KPL_Context* context, unsigned action, void* argument) {
    return kplAction(context, action, argument);
}
