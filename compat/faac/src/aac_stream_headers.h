// The bit-level headers of an AAC stream: AudioSpecificConfig and ADTS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace faac_compat {

// Index of an MPEG-4 sampling frequency, or -1 for a rate the encoder cannot take.
int samplingFrequencyIndex(unsigned long sampleRate);

// Two bytes: object type, frequency index, channel configuration, GASpecificConfig zeros.
void writeAudioSpecificConfig(uint8_t out[2], int objectType, int frequencyIndex, int channelConfig);

constexpr size_t kAdtsHeaderBytes = 7;
// An ADTS header without CRC for one raw frame of payloadBytes.
void writeAdtsHeader(uint8_t out[kAdtsHeaderBytes], bool mpeg2, int objectType, int frequencyIndex,
                     int channelConfig, size_t payloadBytes);

}  // namespace faac_compat
