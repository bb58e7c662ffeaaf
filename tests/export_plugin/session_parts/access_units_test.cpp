// Splitting committed Annex B bytes into access units at their delimiters.
#include "access_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left side by value, so streams can be built by chaining + without changing the
// constants.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Four-byte and three-byte Annex B start codes; a unit may begin with either.
const Bytes kLong{0, 0, 0, 1};
const Bytes kShort{0, 0, 1};
// NAL type 9 is the access unit delimiter; the next constants are an SPS (type 7), an IDR slice
// (type 5) behind a short start code and a non-IDR slice (type 1).
const Bytes kDelimiter = kLong + Bytes{0x09, 0xf0};
const Bytes kSps = kLong + Bytes{0x67, 0x64, 0x00, 0x1f};
const Bytes kIdr = kShort + Bytes{0x65, 0x88, 0x84};
const Bytes kSlice = kLong + Bytes{0x41, 0x9a, 0x22};

struct SplitCase {
    const char* name;
    Bytes input;
    std::vector<Bytes> units;
};

// Gathers a copy of each unit the splitter hands over, always answering true so the split runs to
// the end.
std::vector<Bytes> split(const Bytes& input) {
    std::vector<Bytes> units;
    splitAccessUnits(input.data(), input.size(), [&](const uint8_t* bytes, size_t size) {
        units.emplace_back(bytes, bytes + size);
        return true;
    });
    return units;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesEachAccessUnitWhole) {
    EXPECT_EQ(split(GetParam().input), GetParam().units);
}

// Units start at a delimiter and run to the next one. The AnEmptyNalUnit case puts a start code
// directly before another, an empty NAL unit: the split stops there and the units after it are
// lost.
INSTANTIATE_TEST_SUITE_P(
    Streams, SplitTest,
    ::testing::Values(
        SplitCase{"OneUnit", kDelimiter + kSps + kIdr, {kDelimiter + kSps + kIdr}},
        SplitCase{
            "TwoUnits", kDelimiter + kIdr + kDelimiter + kSlice, {kDelimiter + kIdr, kDelimiter + kSlice}},
        SplitCase{"BytesBeforeTheFirstDelimiterAreDropped",
                  Bytes{7, 7} + kSps + kDelimiter + kSlice,
                  {kDelimiter + kSlice}},
        SplitCase{"NoDelimiterWritesNothing", kSps + kIdr, {}},
        SplitCase{"TrailingZerosAreDropped", kDelimiter + kSlice + Bytes{0, 0, 0, 0}, {kDelimiter + kSlice}},
        SplitCase{"AnEmptyNalUnitEndsTheSplit",
                  kDelimiter + kSlice + kShort + kLong + kSlice + kDelimiter + kIdr,
                  {kDelimiter + kSlice}},
        SplitCase{"ThreeByteDelimiterStartCode",
                  kShort + Bytes{0x09, 0x10} + kSlice,
                  {kShort + Bytes{0x09, 0x10} + kSlice}},
        SplitCase{"Empty", Bytes{}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitTest, ARefusedUnitStopsTheSplit) {
    const Bytes input = kDelimiter + kIdr + kDelimiter + kSlice;
    int calls = 0;
    // Refusing the first unit makes splitAccessUnits return false without offering the second.
    EXPECT_FALSE(splitAccessUnits(input.data(), input.size(), [&](const uint8_t*, size_t) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

}  // namespace
