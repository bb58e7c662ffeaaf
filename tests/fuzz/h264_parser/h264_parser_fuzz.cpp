// libFuzzer target: any bytes as an Annex B stream through the H.264 stream parser. Each NAL unit
// is copied into a buffer of its own exact size, so a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "h264_stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const auto length = static_cast<int32_t>(size);
    H264DecodeState state{};
    int32_t start = 0;
    while (start < length) {
        const int32_t next = findStartCode(data + start, length - start);
        const int32_t end = next > 0 ? start + next : length;
        const std::vector<uint8_t> nal(data + start, data + end);
        const auto nalLength = static_cast<int32_t>(nal.size());

        detectBoundary(nal.data(), nalLength, state);
        H264DecodeState scratch = state;
        parseSps(nal.data(), nalLength, scratch);
        scratch = state;
        if (parseSliceHeader(nal.data(), nalLength, scratch) == 0) computePoc(scratch);

        if (next <= 0) break;
        start = end;
    }
    return 0;
}
