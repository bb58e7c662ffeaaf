// The suite tables the host hands out, filled for the active Host.
#pragma once

#include "export_host.h"

namespace export_host {

// Refills every table: each slot first traps (logs the suite and slot, then aborts), then the
// slots the plug-in uses get their operations.
void installSuites();
// KPL_Context.getSuite: the table of `name`, or null when the active host leaves it out.
const void* getSuite(const char* name);

}  // namespace export_host
