/*
 * Fills HostSuites by asking the host's context for each suite by name and casting the untyped
 * result to that suite's table type.
 */
#include "host_suites.h"

namespace {

template <typename Table>
bool lookUp(const KPL_Context& context, const char* name, const Table*& table) {
    table = static_cast<const Table*>(context.getSuite(name));
    return table != nullptr;
}

}  // namespace

bool lookUpSuites(const KPL_Context& context, HostSuites& suites) {
    if (!context.getSuite) return false;
    // && stops at the first missing suite: earlier tables stay filled, that one is set to null,
    // and later ones keep their values.
    return lookUp(context, "Log", suites.log) && lookUp(context, "Ctrl", suites.ctrl) &&
           lookUp(context, "MultiProc", suites.multiProc) && lookUp(context, "Node", suites.node) &&
           lookUp(context, "Image", suites.image) &&
           lookUp(context, "ImageConversion", suites.imageConversion) &&
           lookUp(context, "OpenGLv1", suites.openGL) && lookUp(context, "SuiteDialog", suites.dialog) &&
           lookUp(context, "Utils", suites.utils);
}
