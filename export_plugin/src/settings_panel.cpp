/*
 * Declares the panel's controls through the host's Ctrl suite and reads their current values back.
 * build must run first: it stores the id of each control it adds, and read and channelChecked pass
 * those ids to the suite's getters. Until then every id is 0. The video controls are placed in
 * group row 4 and the audio controls in row 5. There is one check box per host audio channel,
 * keyed lh264audioChan1, lh264audioChan2 and so on.
 */
#include "settings_panel.h"

#include <algorithm>
#include <string>

#include "veltservices.h"

// Only keeps the suite pointer; no control exists until build runs.
Controls::Controls(const KPL_CtrlSuite* ctrl) : ctrl_(ctrl) {}

void Controls::build() {
    videoGroup_ = ctrl_->addGroup("Video options");
    ctrl_->place(videoGroup_, 4, 0, 1, 1);
    audioGroup_ = ctrl_->addGroup("Audio options");
    ctrl_->place(audioGroup_, 5, 0, 1, 1);

    videoQuality_ = ctrl_->addChoice("lh264quality", "Quality: %s", "Best,Normal,Fast", 1);
    ctrl_->place(videoQuality_, 4, 1.0f, 0.8f, 1);
    fastStart_ = ctrl_->addCheck("lh264faststart", "F", true, true);
    ctrl_->place(fastStart_, 4, 1.8f, 0.2f, 1);
    gopSize_ = ctrl_->addNumber("lh264keyframes", "GOP size", 15, 1, 50, 1, false);
    ctrl_->place(gopSize_, 4, 2.0f, 0.7f, 1);
    videoBitRate_ = ctrl_->addNumber("lh264vidbitrate", "kBit/s", 10000, 0, 18000, 1, false);
    ctrl_->place(videoBitRate_, 4, 2.7f, 0.7f, 1);
    bitrateMode_ = ctrl_->addChoice("lh264bitratemode", "Bitrate mode: %s", "CBR,VBR", 0);
    ctrl_->place(bitrateMode_, 4, 3.4f, 0.8f, 1);

    // The boxes sit side by side; the column advances in single precision, as the host's grid does.
    const int channels = std::clamp(qv_max_audio_channels(), 0, kMaxAudioChannels);
    float column = 1.0f;
    // Keys and labels count from 1 while the array index is k - 1, and only boxes 1 and 2 start
    // checked. A host limit of 20 is clamped to 16 boxes; a negative limit gives none, leaving
    // column at 1.0.
    for (int k = 1; k <= channels; ++k) {
        const std::string key = "lh264audioChan" + std::to_string(k);
        const std::string label = std::to_string(k);
        audioChannels_[k - 1] = ctrl_->addCheck(key.c_str(), label.c_str(), k <= 2, false);
        ctrl_->place(audioChannels_[k - 1], 5, column, 0.2f, 1);
        column += 0.2f;
    }
    // Stereo follows the last box: after six boxes column has advanced six times to about 2.2, so
    // stereo spans 2.2 to 2.7 and the quality choice starts near 2.7.
    stereo_ = ctrl_->addCheck("lh264stereo", "Stereo", false, false);
    ctrl_->place(stereo_, 5, column, 0.5f, 1);
    audioQuality_ = ctrl_->addChoice("lh264audbitrate", "Quality: %s",
                                     "64kbps,128kbps,164kbps,192kbps,256kbps,Maximum", 3);
    ctrl_->place(audioQuality_, 5, column + 0.5f, 0.8f, 1);
}

int Controls::onChange(int controlId) const {
    // The answer depends on the id alone, not on the control's value.
    return controlId == videoBitRate_ ? 2 : 0;
}

// Each call asks the host for the values again, so the result reflects the panel at the moment of
// the call.
PanelSettings Controls::read() const {
    PanelSettings settings;
    settings.videoQuality = ctrl_->getInt(videoQuality_);
    settings.fastStart = ctrl_->getBool(fastStart_);
    settings.gopSize = ctrl_->getInt(gopSize_);
    settings.videoKbps = ctrl_->getInt(videoBitRate_);
    settings.bitrateMode = ctrl_->getInt(bitrateMode_);
    settings.stereo = ctrl_->getBool(stereo_);
    settings.audioQuality = ctrl_->getInt(audioQuality_);
    return settings;
}

bool Controls::channelChecked(int channel) const {
    // Channel 0 is the box keyed lh264audioChan1. Channels past the host's limit have id 0 and
    // answer false without asking the host.
    if (channel < 0 || channel >= kMaxAudioChannels || audioChannels_[channel] == 0) return false;
    return ctrl_->getBool(audioChannels_[channel]);
}
