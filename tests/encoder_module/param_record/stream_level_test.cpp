// The level a stream declares: the one its picture class selects while the stream keeps to its
// limits, else the lowest one above whose limits it meets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "client_record.h"
#include "x264_encoder.h"

namespace {

struct LevelCase {
    const char* name;
    int width, height, code;
    int field_coding;
    int mode, bit_rate, bit_rate_max;  // 0: the record's defaults
    int level;
};
void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.name;
}
class StreamLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(StreamLevel, LowestWhoseLimitsTheStreamMeets) {
    const LevelCase& c = GetParam();
    auto param = record_test::record(c.width, c.height, c.code);
    param->field_coding = c.field_coding;
    if (c.mode) {
        param->encode_mode = c.mode;
        param->bit_rate = c.bit_rate;
        param->bit_rate_min = 0;
        param->bit_rate_max = c.bit_rate_max;
    }
    const SessionSettings settings = record_test::derived(*param);
    ASSERT_FALSE(HasFailure());  // a refused record leaves settings that stream_level cannot read
    EXPECT_EQ(stream_level(settings), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamLevel,
    ::testing::Values(LevelCase{"Hd1080p25", 1920, 1080, AVC_E_FPS_25P, 0, 0, 0, 0, 41},
                      LevelCase{"Hd1080p50", 1920, 1080, AVC_E_FPS_50_000P, 0, 0, 0, 0, 42},
                      LevelCase{"Hd1080i50", 1920, 1080, AVC_E_FPS_50I, 1, 0, 0, 0, 41},
                      LevelCase{"Hd720p60", 1280, 720, AVC_E_FPS_60_000P, 0, 0, 0, 0, 41},
                      LevelCase{"SdCbr", 720, 576, AVC_E_FPS_25P, 0, AVC_E_MODE_CBR, 6000000, 6000000, 32},
                      // The SD buffer of 30,000,000 bits is more than 3.2 allows (25,000,000).
                      LevelCase{"SdVbrBuffer", 720, 576, AVC_E_FPS_25P, 0, AVC_E_MODE_VBR, 6000000, 8000000,
                                40},
                      LevelCase{"Largest4096x2304p60", 4096, 2304, AVC_E_FPS_60_000P, 0, 0, 0, 0, 60},
                      // No level above 4.1 allows interlacing; the numbers alone decide then.
                      LevelCase{"Interlaced2048x1280", 2048, 1280, AVC_E_FPS_50I, 1, 0, 0, 0, 50}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
