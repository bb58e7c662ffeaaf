/*
 * Builds the fixed parts of AAC stream headers. samplingFrequencyIndex maps a sample rate to its
 * code, or -1 when the rate has no code. That code then goes, with the object type and channel
 * configuration, into either the two-byte AudioSpecificConfig or the seven-byte ADTS header that
 * precedes each frame.
 */
#include "aac_stream_headers.h"

#include <array>

namespace faac_compat {

int samplingFrequencyIndex(unsigned long sampleRate) {
    // 7350 Hz (index 12) has a code but no encoder support.
    static constexpr std::array<unsigned long, 12> rates = {96000, 88200, 64000, 48000, 44100, 32000,
                                                            24000, 22050, 16000, 12000, 11025, 8000};
    for (size_t i = 0; i < rates.size(); ++i) {
        // The index is the position in the table. For example, 48000 Hz gives 3, and any rate not
        // listed gives -1.
        if (rates[i] == sampleRate) return static_cast<int>(i);
    }
    return -1;
}

void writeAudioSpecificConfig(uint8_t out[2], int objectType, int frequencyIndex, int channelConfig) {
    // Packs 5 bits of object type, 4 of frequency index and 4 of channel configuration, leaving 3
    // zero bits. Example: LOW (2), 48000 Hz (3), stereo (2) gives 4096 | 384 | 16 = 0x1190, so the
    // bytes are 0x11 and 0x90.
    unsigned bits = (static_cast<unsigned>(objectType) << 11) | (static_cast<unsigned>(frequencyIndex) << 7) |
                    (static_cast<unsigned>(channelConfig) << 3);
    out[0] = static_cast<uint8_t>(bits >> 8);
    out[1] = static_cast<uint8_t>(bits);
}

void writeAdtsHeader(uint8_t out[kAdtsHeaderBytes], bool mpeg2, int objectType, int frequencyIndex,
                     int channelConfig, size_t payloadBytes) {
    // ADTS counts the header's own seven bytes in the frame length, which is split over bytes 3 to
    // 5.
    const size_t frameLength = payloadBytes + kAdtsHeaderBytes;
    // ADTS stores the object type minus one, so LOW (2) is written as 1.
    const unsigned profile = static_cast<unsigned>(objectType - 1) & 3;
    const unsigned frequency = static_cast<unsigned>(frequencyIndex) & 15;
    const unsigned channels = static_cast<unsigned>(channelConfig) & 7;
    constexpr unsigned fullness = 0x7ff;  // variable rate
    out[0] = 0xff;
    out[1] = static_cast<uint8_t>(0xf0 | (mpeg2 ? 0x08 : 0) | 0x01);  // layer 0, no CRC
    out[2] = static_cast<uint8_t>((profile << 6) | (frequency << 2) | (channels >> 2));
    // Example: a 300-byte payload gives length 307. That places 0 in the top bits here, 38 in byte
    // 4, and 3 in the top three bits of byte 5.
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frameLength >> 11) & 3));
    out[4] = static_cast<uint8_t>((frameLength >> 3) & 0xff);
    out[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | (fullness >> 6));
    out[6] = static_cast<uint8_t>((fullness & 0x3f) << 2);
}

}  // namespace faac_compat
