// FAAC 1.29 encoder interface: types, configuration record and the seven entry points.
//
// Callers may load the library at run time and resolve the entry points by these names.
// Every call reports failure through its result: a null handle or pointer, 0 from
// faacEncSetConfiguration, a negative value from the others.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAAC_CFG_VERSION 105

// MPEG versions (mpegVersion)
#define MPEG2 1
#define MPEG4 0

// AAC object types (aacObjectType)
#define MAIN 1
#define LOW 2
#define SSR 3
#define LTP 4

// PCM input formats (inputFormat)
#define FAAC_INPUT_NULL 0   // not configured
#define FAAC_INPUT_16BIT 1  // native-endian 16-bit integers
#define FAAC_INPUT_24BIT 2  // 24-bit integers in 24 bits (not implemented)
#define FAAC_INPUT_32BIT 3  // 24-bit integers in 32 bits (the default)
#define FAAC_INPUT_FLOAT 4  // 32-bit floats on the 16-bit scale (-32768 .. 32767)

// Block type control (shortctl)
#define SHORTCTL_NORMAL 0
#define SHORTCTL_NOSHORT 1
#define SHORTCTL_NOLONG 2

// Bitstream output formats (outputFormat)
enum stream_format { RAW_STREAM = 0, ADTS_STREAM = 1 };

// Joint stereo modes (allowMidside)
enum { JOINT_NONE = 0, JOINT_MS, JOINT_IS };

typedef void* faacEncHandle;

#pragma pack(push, 1)
typedef struct {
    void* ptr;
    char* name;
} psymodellist_t;

typedef struct faacEncConfiguration {
    int version;                   // FAAC_CFG_VERSION
    char* name;                    // library version text
    char* copyright;               // copyright text
    unsigned int mpegVersion;      // MPEG4 or MPEG2
    unsigned int aacObjectType;    // LOW (the only type encoded)
    unsigned int allowMidside;     // joint stereo mode
    unsigned int useLfe;           // the last of six or eight channels is low-frequency effects (5.1,
                                   // 7.1); 0: it is a full-band back centre, like every other channel
    unsigned int useTns;           // temporal noise shaping
    unsigned long bitRate;         // bits per second PER CHANNEL; 0 = quality mode (quantqual)
    unsigned int bandWidth;        // audio bandwidth in Hz; 0 = automatic
    unsigned long quantqual;       // quality in quality mode, 10 .. 5000, 100 = default
    unsigned int outputFormat;     // RAW_STREAM or ADTS_STREAM
    psymodellist_t* psymodellist;  // available psychoacoustic models
    unsigned int psymodelidx;      // the model in use
    unsigned int inputFormat;      // FAAC_INPUT_*
    int shortctl;                  // SHORTCTL_*
    int channel_map[64];           // input channel feeding each AAC channel
    int pnslevel;                  // perceptual noise substitution level, 0 .. 10
} faacEncConfiguration, *faacEncConfigurationPtr;
#pragma pack(pop)

// Returns FAAC_CFG_VERSION; the texts stay owned by the library.
int faacEncGetVersion(char** faac_id_string, char** faac_copyright_string);

// The encoder's configuration record, to be changed and handed to faacEncSetConfiguration.
faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle hEncoder);

// Takes a changed configuration before the first faacEncEncode call. Returns 1 when accepted,
// 0 when refused. A bit rate above what a channel's frame can carry is lowered to that limit.
// Six or eight full-band channels (useLfe 0) have no channel configuration of their own and so
// cannot be written as ADTS: that is refused.
int faacEncSetConfiguration(faacEncHandle hEncoder, faacEncConfigurationPtr config);

// Opens an encoder. inputSamples receives the samples (all channels together) that one
// faacEncEncode call takes; maxOutputBytes the largest output of one call. Null when the
// rate or the channel count cannot be encoded.
faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels, unsigned long* inputSamples,
                          unsigned long* maxOutputBytes);

// The AudioSpecificConfig of the stream, allocated with malloc for the caller to free: two bytes
// for a layout with a channel configuration; for six or eight full-band channels, channel
// configuration 0 followed by the program config element that names the stream's elements (the
// configuration is then fixed, as by the first faacEncEncode call). Returns 0 on success,
// negative on failure.
int faacEncGetDecoderSpecificInfo(faacEncHandle hEncoder, unsigned char** ppBuffer,
                                  unsigned long* pSizeOfDecoderSpecificInfo);

// Encodes samplesInput interleaved samples (at most inputSamples; fewer are padded with
// silence) and writes at most one AAC frame. The first calls answer 0: the encoder looks ahead.
// The stream decodes to one frame (inputSamples / channels samples per channel) of encoder
// delay before the first input sample: a reader skips it to start with the input.
// samplesInput 0 drains the frames still held, one a call, until it answers 0.
// Returns the bytes written, 0 for none, negative on failure.
int faacEncEncode(faacEncHandle hEncoder, int32_t* inputBuffer, unsigned int samplesInput,
                  unsigned char* outputBuffer, unsigned int bufferSize);

// Frees the encoder. Returns 0.
int faacEncClose(faacEncHandle hEncoder);

#ifdef __cplusplus
}
#endif
