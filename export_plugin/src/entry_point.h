// The plug-in's entry function: what it does for each action code of the host.
#pragma once

#include "kpl_host.h"

// Create (0), destroy (1), frame (7), control changed (15) and output info (40); 34 and 99 are
// acknowledged; every other action is refused. Never throws.
bool kplAction(KPL_Context* context, unsigned action, void* argument) noexcept;
