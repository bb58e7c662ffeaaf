// The host's suite tables, looked up by name when the first plug-in instance is created.
#pragma once

#include "kpl_host.h"

struct HostSuites {
    const KPL_LogSuite* log = nullptr;
    const KPL_CtrlSuite* ctrl = nullptr;
    const KPL_MultiProcSuite* multiProc = nullptr;
    const KPL_NodeSuite* node = nullptr;
    const KPL_ImageSuite* image = nullptr;
    const KPL_ImageConversionSuite* imageConversion = nullptr;
    const KPL_OpenGLv1Suite* openGL = nullptr;
    const KPL_SuiteDialogSuite* dialog = nullptr;
    const KPL_UtilsSuite* utils = nullptr;
};

// Looks the suites up in the host's order ("Log" first, "Utils" last), stopping at the first
// that the host does not offer. True when all nine were found.
bool lookUpSuites(const KPL_Context& context, HostSuites& suites);
