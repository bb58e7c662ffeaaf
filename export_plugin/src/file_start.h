// What the entry point decides when an output file starts: which audio it carries and the
// parameters the encode session starts with.
#pragma once

#include "encode_session.h"
#include "kpl_host.h"
#include "settings_panel.h"

// The frame rate the whole file uses: the host's, or 24 when it is below 0.1 or not a number.
double usableFrameRate(double hostFrameRate);

// Asks the host for its audio and selects the channels whose boxes are checked (only the first
// two with "Stereo" on). Without a usable format or with no channel selected: no audio, all 0.
AudioFormat selectAudio(const KPL_NodeSuite& node, const Controls& controls, bool stereo);

StartParams buildStartParams(const KPL_Frame& frame, const AudioFormat& audio, const PanelSettings& settings);

// The start report: one info line and its continuation lines.
void reportStart(const KPL_LogSuite& log, const StartParams& params, bool withAudio);
