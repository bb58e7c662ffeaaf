// The plug-in's settings panel: controls declared through the host's "Ctrl" suite, whose values
// the host keeps under the "lh264..." keys and the plug-in reads when a file starts.
#pragma once

#include <array>

#include "kpl_host.h"

// The values of the panel's controls, as the host holds them now.
struct PanelSettings {
    int videoQuality = 0;  // choice index: Best, Normal, Fast
    bool fastStart = false;
    int gopSize = 0;
    int videoKbps = 0;
    int bitrateMode = 0;  // choice index: CBR, VBR
    bool stereo = false;
    int audioQuality = 0;  // choice index: 64kbps .. 256kbps, Maximum
};

class Controls {
  public:
    static constexpr int kMaxAudioChannels = 16;

    explicit Controls(const KPL_CtrlSuite* ctrl);
    // Declares and places every control, one audio channel box for each channel up to the
    // host's audio channel limit (at most 16).
    void build();
    // 2 for the video bit-rate number, 0 for every other control.
    int onChange(int controlId) const;

    PanelSettings read() const;
    // Whether host channel `channel` (from 0) has a box and it is checked.
    bool channelChecked(int channel) const;

  private:
    const KPL_CtrlSuite* ctrl_;
    int audioGroup_ = 0;
    int videoGroup_ = 0;
    int videoQuality_ = 0;
    int fastStart_ = 0;
    int gopSize_ = 0;
    int videoBitRate_ = 0;
    std::array<int, kMaxAudioChannels> audioChannels_{};  // 0: no box
    int stereo_ = 0;
    int audioQuality_ = 0;
    int bitrateMode_ = 0;
};
