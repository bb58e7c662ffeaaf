// The plug-in's description record, as the host reads it from the exported `KPL_Info`.
#pragma once

#include "kpl_host.h"

constexpr KPL_InfoRecord pluginInfo() {
    KPL_InfoRecord info{};
    info.category = "KPL Plugins";
    info.displayName = "Davudireriz H.264 Encoder";
    info.description = "H.264/AAC MP4 Encoder";
    info.vendor = "Lumenra";
    info.copyright = "Copyright (c) Lumenra. All rights reserved.";
    info.identifier = "D8513A19-A454-4b37-B383-91EC0DAC1D90";
    info.field30 = 0;
    info.field34 = 1;
    info.field38 = 32;
    info.field3c = 0;
    info.text40 = "";
    info.field48 = 1;
    info.field4c = 1;
    info.text50 = "None";
    info.field58 = 6;
    info.field80 = 2;
    return info;
}
