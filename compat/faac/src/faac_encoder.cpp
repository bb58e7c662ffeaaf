// FAAC's entry points over FFmpeg's native AAC encoder.
//
// FAAC takes interleaved PCM in AAC's channel element order (centre first from three channels
// on) and a bit rate per channel; FFmpeg's encoder takes planar floats in its own channel order
// and a total bit rate. The encoder opens on the first encode call, so the configuration may
// change until then.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "aac_stream_headers.h"
#include "faac.h"

#define FAAC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace faac_compat;

constexpr unsigned kFrameLength = 1024;             // samples per channel of one AAC-LC frame
constexpr unsigned kMaxBitsPerChannelFrame = 6144;  // the standard's limit for one channel's frame
// FFmpeg's encoder codes each frame into a packet of this many bytes per channel. Its rate
// control lets a dense frame pass the standard's limit above, so this bound, not that one,
// is the largest frame it can hand out.
constexpr unsigned kMaxCodedBytesPerChannel = 8192;
constexpr unsigned long kDefaultBitRate = 64000;  // per channel
constexpr unsigned long kDefaultQuality = 100;

char kName[] = "1.29 (FAAC-compatible, FFmpeg AAC encoder)";
char kCopyright[] = "FAAC-compatible interface over FFmpeg's native AAC encoder (LGPL)";
char kPsyModelName[] = "FFmpeg two-loop search";
psymodellist_t kPsyModels[] = {{nullptr, kPsyModelName}, {nullptr, nullptr}};

struct ChannelSetup {
    uint64_t ffmpegMask;
    std::array<int, 8> planeOfAacChannel;  // AAC element order -> FFmpeg plane
    int configuration;                     // channel configuration; 0: described by a program config element
};

// The layout of FAAC's input channels, which come in its element order: the centre first (from
// three channels on), then pairs, then the one channel left over, which carries low frequencies
// only with useLfe. FFmpeg's encoder writes the standard layouts without a program config element,
// so that their elements are those their channel configuration names; for six and eight full-band
// channels, which no configuration names, it writes one into its decoder configuration.
bool channelSetup(unsigned channels, bool lfe, ChannelSetup& setup) {
    switch (channels) {
        case 1:
            setup = {AV_CH_LAYOUT_MONO, {0}, 1};
            return true;
        case 2:
            setup = {AV_CH_LAYOUT_STEREO, {0, 1}, 2};
            return true;
        case 3:
            setup = {AV_CH_LAYOUT_SURROUND, {2, 0, 1}, 3};
            return true;
        case 4:
            setup = {AV_CH_LAYOUT_4POINT0, {2, 0, 1, 3}, 4};
            return true;
        case 5:
            setup = {AV_CH_LAYOUT_5POINT0_BACK, {2, 0, 1, 3, 4}, 5};
            return true;
        // Centre, front pair, surround pair, and low-frequency effects or back centre.
        case 6:
            setup = lfe ? ChannelSetup{AV_CH_LAYOUT_5POINT1_BACK, {2, 0, 1, 4, 5, 3}, 6}
                        : ChannelSetup{AV_CH_LAYOUT_HEXAGONAL, {2, 0, 1, 3, 4, 5}, 0};
            return true;
        // Centre, front pair, side pair, back pair, and low-frequency effects (channel
        // configuration 7, which FFmpeg codes in exactly these elements) or back centre.
        case 8:
            setup = lfe ? ChannelSetup{AV_CH_LAYOUT_7POINT1, {2, 0, 1, 6, 7, 4, 5, 3}, 7}
                        : ChannelSetup{AV_CH_LAYOUT_OCTAGONAL, {2, 0, 1, 6, 7, 3, 4, 5}, 0};
            return true;
        default:
            return false;
    }
}

struct Encoder {
    faacEncConfiguration config{};
    unsigned long sampleRate = 0;
    unsigned channels = 0;
    int frequencyIndex = 0;
    ChannelSetup layout{};  // fixed when the encoder opens
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t nextPts = 0;
    bool draining = false;
    bool failed = false;
    std::deque<std::vector<uint8_t>> ready;  // coded frames not handed out yet

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }

    unsigned long maxBitRatePerChannel() const { return kMaxBitsPerChannelFrame * sampleRate / kFrameLength; }

    // Quality mode gives 64 kbit/s per channel at the default quality 100, in proportion.
    unsigned long totalBitRate() const {
        unsigned long perChannel = config.bitRate;
        if (perChannel == 0) perChannel = kDefaultBitRate * config.quantqual / kDefaultQuality;
        return std::min(perChannel, maxBitRatePerChannel()) * channels;
    }

    // The layout the configuration asks for.
    ChannelSetup wantedLayout() const {
        ChannelSetup setup{};
        channelSetup(channels, config.useLfe != 0, setup);
        return setup;
    }

    // Opens FFmpeg's encoder once; the configuration is fixed from then on.
    bool ensureOpen() {
        if (!codec && !failed && !open()) failed = true;
        return !failed;
    }

    bool open() {
        layout = wantedLayout();
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) return false;
        codec = avcodec_alloc_context3(aac);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!codec || !frame || !packet) return false;
        // The encoder's closing statistics are not the host's business; warnings still show.
        codec->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = static_cast<int>(sampleRate);
        codec->time_base = AVRational{1, static_cast<int>(sampleRate)};
        if (av_channel_layout_from_mask(&codec->ch_layout, layout.ffmpegMask) < 0) return false;
        codec->bit_rate = static_cast<int64_t>(totalBitRate());
        codec->profile = FF_PROFILE_AAC_LOW;
        if (config.bandWidth > 0) codec->cutoff = static_cast<int>(config.bandWidth);
        if (avcodec_open2(codec, aac, nullptr) < 0) return false;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = kFrameLength;
        frame->sample_rate = codec->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0) return false;
        return av_frame_get_buffer(frame, 0) >= 0;
    }

    float sampleAt(const int32_t* input, unsigned index) const {
        switch (config.inputFormat) {
            case FAAC_INPUT_16BIT:
                return reinterpret_cast<const int16_t*>(input)[index] / 32768.0f;
            case FAAC_INPUT_32BIT:
                return static_cast<float>(input[index]) / 8388608.0f;
            default:
                return reinterpret_cast<const float*>(input)[index] / 32768.0f;
        }
    }

    // De-interleaves one frame (zero-padded) into the planes.
    bool fill(const int32_t* input, unsigned samplesInput) {
        if (av_frame_make_writable(frame) < 0) return false;
        const unsigned perChannel = samplesInput / channels;
        for (unsigned aacChannel = 0; aacChannel < channels; ++aacChannel) {
            auto* plane =
                reinterpret_cast<float*>(frame->extended_data[layout.planeOfAacChannel[aacChannel]]);
            const unsigned source = static_cast<unsigned>(config.channel_map[aacChannel]);
            for (unsigned i = 0; i < perChannel; ++i) plane[i] = sampleAt(input, i * channels + source);
            std::fill(plane + perChannel, plane + kFrameLength, 0.0f);
        }
        frame->pts = nextPts;
        nextPts += kFrameLength;
        return true;
    }

    bool collect() {
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return false;
            ready.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }

    int encode(const int32_t* input, unsigned samplesInput, unsigned char* output, unsigned bufferSize) {
        if (!ensureOpen()) return -1;
        if (samplesInput > 0) {
            if (draining || !input || samplesInput > kFrameLength * channels) return -1;
            if (!fill(input, samplesInput) || avcodec_send_frame(codec, frame) < 0 || !collect()) {
                failed = true;
                return -1;
            }
        } else if (!draining) {
            draining = true;
            if (avcodec_send_frame(codec, nullptr) < 0 || !collect()) {
                failed = true;
                return -1;
            }
        }
        if (ready.empty()) return 0;
        const std::vector<uint8_t>& coded = ready.front();
        const bool adts = config.outputFormat == ADTS_STREAM;
        const size_t bytes = coded.size() + (adts ? kAdtsHeaderBytes : 0);
        if (!output || bytes > bufferSize) {
            // Kept, the frame would block every later one: it is lost, and this call fails.
            ready.pop_front();
            return -1;
        }
        if (adts) {
            writeAdtsHeader(output, config.mpegVersion == MPEG2, LOW, frequencyIndex, layout.configuration,
                            coded.size());
        }
        std::memcpy(output + (adts ? kAdtsHeaderBytes : 0), coded.data(), coded.size());
        ready.pop_front();
        return static_cast<int>(bytes);
    }
};

void setDefaults(faacEncConfiguration& config) {
    config.version = FAAC_CFG_VERSION;
    config.name = kName;
    config.copyright = kCopyright;
    config.mpegVersion = MPEG4;
    config.aacObjectType = LOW;
    config.allowMidside = JOINT_MS;
    config.useLfe = 1;
    config.useTns = 0;
    config.bitRate = kDefaultBitRate;
    config.bandWidth = 0;
    config.quantqual = kDefaultQuality;
    config.outputFormat = ADTS_STREAM;
    config.psymodellist = kPsyModels;
    config.psymodelidx = 0;
    config.inputFormat = FAAC_INPUT_32BIT;
    config.shortctl = SHORTCTL_NORMAL;
    for (int i = 0; i < 64; ++i) config.channel_map[i] = i;
    config.pnslevel = 4;
}

}  // namespace

FAAC_EXPORT int faacEncGetVersion(char** faac_id_string, char** faac_copyright_string) {
    if (faac_id_string) *faac_id_string = kName;
    if (faac_copyright_string) *faac_copyright_string = kCopyright;
    return FAAC_CFG_VERSION;
}

FAAC_EXPORT faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels,
                                      unsigned long* inputSamples, unsigned long* maxOutputBytes) {
    if (!inputSamples || !maxOutputBytes) return nullptr;
    ChannelSetup layout;
    const int frequencyIndex = samplingFrequencyIndex(sampleRate);
    if (frequencyIndex < 0 || !channelSetup(numChannels, true, layout)) return nullptr;
    auto* encoder = new (std::nothrow) Encoder;
    if (!encoder) return nullptr;
    encoder->sampleRate = sampleRate;
    encoder->channels = numChannels;
    encoder->frequencyIndex = frequencyIndex;
    setDefaults(encoder->config);
    *inputSamples = kFrameLength * numChannels;
    *maxOutputBytes = kMaxCodedBytesPerChannel * numChannels + kAdtsHeaderBytes;
    return encoder;
}

FAAC_EXPORT faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle hEncoder) {
    return hEncoder ? &static_cast<Encoder*>(hEncoder)->config : nullptr;
}

FAAC_EXPORT int faacEncSetConfiguration(faacEncHandle hEncoder, faacEncConfigurationPtr config) {
    auto* encoder = static_cast<Encoder*>(hEncoder);
    if (!encoder || !config || encoder->codec) return 0;
    if (config->aacObjectType != LOW) return 0;
    if (config->mpegVersion != MPEG4 && config->mpegVersion != MPEG2) return 0;
    if (config->inputFormat != FAAC_INPUT_16BIT && config->inputFormat != FAAC_INPUT_32BIT &&
        config->inputFormat != FAAC_INPUT_FLOAT) {
        return 0;
    }
    if (config->outputFormat != RAW_STREAM && config->outputFormat != ADTS_STREAM) return 0;
    // An ADTS header has room for a channel configuration only.
    ChannelSetup layout;
    channelSetup(encoder->channels, config->useLfe != 0, layout);
    if (config->outputFormat == ADTS_STREAM && layout.configuration == 0) return 0;
    for (unsigned i = 0; i < encoder->channels; ++i) {
        if (config->channel_map[i] < 0 ||
            static_cast<unsigned>(config->channel_map[i]) >= encoder->channels) {
            return 0;
        }
    }
    faacEncConfiguration accepted = *config;
    // The structure is packed: quantqual is read by value, as a reference to it would be misaligned.
    accepted.quantqual = std::clamp<unsigned long>(static_cast<unsigned long>(accepted.quantqual), 10, 5000);
    accepted.bitRate = std::min(accepted.bitRate, encoder->maxBitRatePerChannel());
    if (accepted.bandWidth > encoder->sampleRate / 2) accepted.bandWidth = encoder->sampleRate / 2;
    accepted.version = FAAC_CFG_VERSION;
    accepted.name = kName;
    accepted.copyright = kCopyright;
    accepted.psymodellist = kPsyModels;
    encoder->config = accepted;
    return 1;
}

FAAC_EXPORT int faacEncGetDecoderSpecificInfo(faacEncHandle hEncoder, unsigned char** ppBuffer,
                                              unsigned long* pSizeOfDecoderSpecificInfo) {
    auto* encoder = static_cast<Encoder*>(hEncoder);
    if (!encoder || !ppBuffer || !pSizeOfDecoderSpecificInfo) return -1;
    if (encoder->config.mpegVersion == MPEG2) return -2;  // MPEG-2 streams carry no such record
    const ChannelSetup layout = encoder->codec ? encoder->layout : encoder->wantedLayout();
    if (layout.configuration != 0) {
        auto* buffer = static_cast<unsigned char*>(std::malloc(2));
        if (!buffer) return -3;
        writeAudioSpecificConfig(buffer, LOW, encoder->frequencyIndex, layout.configuration);
        *ppBuffer = buffer;
        *pSizeOfDecoderSpecificInfo = 2;
        return 0;
    }
    // The program config element is the one FFmpeg's encoder writes for the elements it codes.
    if (!encoder->ensureOpen() || !encoder->codec->extradata || encoder->codec->extradata_size <= 0)
        return -4;
    const auto size = static_cast<size_t>(encoder->codec->extradata_size);
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    if (!buffer) return -3;
    std::memcpy(buffer, encoder->codec->extradata, size);
    *ppBuffer = buffer;
    *pSizeOfDecoderSpecificInfo = size;
    return 0;
}

FAAC_EXPORT int faacEncEncode(faacEncHandle hEncoder, int32_t* inputBuffer, unsigned int samplesInput,
                              unsigned char* outputBuffer, unsigned int bufferSize) {
    auto* encoder = static_cast<Encoder*>(hEncoder);
    if (!encoder) return -1;
    try {
        return encoder->encode(inputBuffer, samplesInput, outputBuffer, bufferSize);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

FAAC_EXPORT int faacEncClose(faacEncHandle hEncoder) {
    delete static_cast<Encoder*>(hEncoder);
    return 0;
}
