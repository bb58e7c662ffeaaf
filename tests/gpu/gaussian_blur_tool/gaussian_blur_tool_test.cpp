// The gaussian_blur tool end to end: a raw half-float picture in, a blurred RGBA PNG out.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../../peers/media/command_output.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::RefusalCase;

// The tool's path under LUMENRA_BUILD_DIR, which must be set when the tests run.
std::string program() {
    return std::string(std::getenv("LUMENRA_BUILD_DIR")) + "/bin/gaussian_blur";
}

// The shell redirection merges standard error into the captured output, so refusal messages are
// found whichever stream the tool writes them to.
media_peer::CommandResult run(const std::string& arguments) {
    return media_peer::runCommandWithStatus(program() + " " + arguments + " 2>&1");
}

// Matches the --raw 64x32 given to the tool; read_output also expects the PNG to have this size.
constexpr int width = 64, height = 32;

// Each test gets a folder of its own. The input is written in SetUp, and the folder is removed
// with everything in it, outputs included, in TearDown.
class GaussianBlurTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = program_run::TestFolder("gaussian_blur_tool");
        // Black on the left half, white on the right; alpha 1 on the top half, 0 below (halves).
        std::ofstream raw(folder_ / "in.raw", std::ios::binary);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint16_t grey = x < width / 2 ? 0x0000 : 0x3c00;
                const uint16_t pixel[4] = {grey, grey, grey,
                                           static_cast<uint16_t>(y < height / 2 ? 0x3c00 : 0)};
                // Eight bytes per pixel in host byte order, row after row. 64 x 32 pixels give
                // 16384 bytes, the size --raw 64x32 asks for; 64 x 31 would need the 15872 the
                // refusal case names.
                raw.write(reinterpret_cast<const char*>(pixel), sizeof pixel);
            }
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    // The RGBA bytes of a written PNG.
    std::vector<uint8_t> read_output(const char* name = "out.png") const {
        png_image image;
        // The simplified libpng API needs the struct zeroed and its version set before begin_read.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        EXPECT_TRUE(png_image_begin_read_from_file(&image, path(name).c_str())) << image.message;
        EXPECT_EQ(image.width, unsigned{width});
        EXPECT_EQ(image.height, unsigned{height});
        // Asking for RGBA after reading the header makes finish_read deliver 8-bit RGBA, so
        // PNG_IMAGE_SIZE is 64 x 32 x 4 = 8192 bytes. The row stride of 0 packs the rows one after
        // another.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) << image.message;
        return bytes;
    }
    // Byte c of pixel (x, y): the alpha of (5, 16) is at (16 x 64 + 5) x 4 + 3 = 4119.
    static uint8_t at(const std::vector<uint8_t>& bytes, int x, int y, int c) {
        return bytes[(size_t(y) * width + x) * 4 + c];
    }

    fs::path folder_;
};

TEST_F(GaussianBlurTool, BlursTheEdgeAndKeepsTheFlatParts) {
    const media_peer::CommandResult result =
        run("--raw 64x32 --sigma 2 --threads 32 " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<uint8_t> bytes = read_output();
    // Row 8 is in the opaque top half. The colour edge is at x = 32, and columns 0 and 63 lie far
    // from it compared with sigma 2, so they are expected to stay black and white.
    EXPECT_EQ(at(bytes, 0, 8, 0), 0);
    EXPECT_EQ(at(bytes, width - 1, 8, 0), 255);
    // Half way up the edge, and rising across it.
    EXPECT_NEAR(at(bytes, width / 2, 8, 0), 128, 30);
    EXPECT_LT(at(bytes, width / 2 - 2, 8, 1), at(bytes, width / 2 + 1, 8, 1));
    // Alpha blurred across its own edge too.
    EXPECT_EQ(at(bytes, 5, 0, 3), 255);
    EXPECT_GT(at(bytes, 5, height / 2, 3), 0);
    EXPECT_LT(at(bytes, 5, height / 2, 3), 255);
}

// With --alpha-sigma 0 every row of column 7 keeps its exact alpha: 255 above row 16 and 0 from
// row 16 on. Blue at the colour edge is still blurred with sigma 3.
TEST_F(GaussianBlurTool, AnAlphaSigmaOfZeroKeepsAlpha) {
    const media_peer::CommandResult result =
        run("--raw 64x32 --sigma 3 --alpha-sigma 0 --float " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<uint8_t> bytes = read_output();
    for (int y = 0; y < height; ++y) {
        ASSERT_EQ(at(bytes, 7, y, 3), y < height / 2 ? 255 : 0) << y;
    }
    EXPECT_NEAR(at(bytes, width / 2, 8, 2), 128, 30);
}

// A bad run: options go before the two files, and message is a piece the output must contain.
struct refusal_case {
    const char* name;
    friend void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }
    const char* options;
    const char* message;
};

class GaussianBlurToolRefuses : public GaussianBlurTool,
                                public ::testing::WithParamInterface<refusal_case> {};

TEST_P(GaussianBlurToolRefuses, BadInputWithAReason) {
    const media_peer::CommandResult result =
        run(std::string(GetParam().options) + " " + path("in.raw") + " " + path("out.png"));
    // A refused run must exit non-zero, say why, and leave no out.png behind.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

// The input holds 16384 bytes, not the 15872 that 64 x 31 needs. With no --raw the file is read as
// a PNG, and the message only has to name the file.
INSTANTIATE_TEST_SUITE_P(Cases, GaussianBlurToolRefuses,
                         ::testing::Values(refusal_case{"raw_size_does_not_match", "--raw 64x31",
                                                        "expected 15872 for 64x31"},
                                           refusal_case{"not_a_png", "", "in.raw"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the help rules out is refused before the picture is read: one line that names the option
// and what it takes, or the files that are missing, and status 2.
// Arguments: {in} and {out} stand for the test's picture and output
class GaussianBlurToolOptions : public GaussianBlurTool, public ::testing::WithParamInterface<RefusalCase> {};

// The placeholders are replaced by this test's files before ExpectRefused runs the tool.
TEST_P(GaussianBlurToolOptions, RefusesWhatTheHelpRulesOut) {
    program_run::ExpectRefused(program(), GetParam(), {{"{in}", path("in.raw")}, {"{out}", path("out.png")}},
                               path("out.png"));
}

// Zero, negative, infinite and unparsable sigmas share one message; 1e999 parses beyond a float
// and adds that it is not finite. The alpha sigma allows 0 and threads run from 1 to 1024. The
// file cases check the count and order of the files, including --sigma placed last without its
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianBlurToolOptions,
    ::testing::Values(RefusalCase{"zero_sigma", "--raw 64x32 --sigma 0 {in} {out}",
                                  "--sigma wants a number above 0, got \"0\""},
                      RefusalCase{"negative_sigma", "--raw 64x32 --sigma -2 {in} {out}",
                                  "--sigma wants a number above 0, got \"-2\""},
                      RefusalCase{"infinite_sigma", "--raw 64x32 --sigma inf {in} {out}",
                                  "--sigma wants a number above 0, got \"inf\""},
                      RefusalCase{
                          "sigma_beyond_a_float", "--raw 64x32 --sigma 1e999 {in} {out}",
                          "--sigma wants a number above 0, got \"1e999\", which is not a finite number"},
                      RefusalCase{"sigma_not_a_number", "--raw 64x32 --sigma wide {in} {out}",
                                  "--sigma wants a number above 0, got \"wide\""},
                      RefusalCase{"negative_alpha_sigma", "--raw 64x32 --alpha-sigma -1 {in} {out}",
                                  "--alpha-sigma wants a number of 0 or more, got \"-1\""},
                      RefusalCase{"alpha_sigma_not_a_number", "--raw 64x32 --alpha-sigma nan {in} {out}",
                                  "--alpha-sigma wants a number of 0 or more"},
                      RefusalCase{"infinite_gain", "--raw 64x32 --gain inf {in} {out}",
                                  "--gain wants a number, got \"inf\""},
                      RefusalCase{"no_threads", "--raw 64x32 --threads 0 {in} {out}",
                                  "--threads wants a whole number from 1 to 1024, got \"0\""},
                      RefusalCase{"more_threads_than_a_block_has", "--raw 64x32 --threads 1025 {in} {out}",
                                  "--threads wants a whole number from 1 to 1024"},
                      RefusalCase{"raw_size_of_no_pixels", "--raw 0x32 {in} {out}", "--raw wants WxH"},
                      RefusalCase{"unknown_option", "--raw 64x32 --bogus {in} {out}",
                                  "unknown option --bogus (see --help)"},
                      RefusalCase{"option_without_value", "--raw 64x32 {in} {out} --sigma",
                                  "option --sigma needs a value (see --help)"},
                      RefusalCase{"no_output", "--raw 64x32 {in}", "OUTPUT.png is missing (see --help)"},
                      RefusalCase{"no_files", "--raw 64x32", "INPUT and OUTPUT.png are missing (see --help)"},
                      RefusalCase{"a_file_too_many", "--raw 64x32 {in} {out} {out}", "one file too many"}),
    program_run::CaseName);

// The line on standard output gives the sigmas the filter used, and the picture is the one those
// sigmas give.
struct used_case {
    const char* name;
    friend void PrintTo(const used_case& c, std::ostream* out) { *out << c.name; }
    const char* options;
    const char* used_options;  // the same blur asked for with the sigmas used
    // What must follow "64x32 pixels blurred with sigma " in the output.
    const char* line;
};

class GaussianBlurToolReports : public GaussianBlurTool, public ::testing::WithParamInterface<used_case> {};

// A sigma outside the filter's range is reported as the value it was moved to. Asking for that
// value directly must give a byte-identical PNG.
TEST_P(GaussianBlurToolReports, TheSigmasTheFilterUsed) {
    const used_case& c = GetParam();
    const media_peer::CommandResult result =
        run(std::string("--raw 64x32 ") + c.options + " " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(std::string("64x32 pixels blurred with sigma ") + c.line), std::string::npos)
        << result.output;
    // The second run writes used.png into the same folder, so both pictures come from the same
    // input.
    ASSERT_EQ(
        run(std::string("--raw 64x32 ") + c.used_options + " " + path("in.raw") + " " + path("used.png"))
            .exitCode,
        0);
    EXPECT_EQ(read_output("out.png"), read_output("used.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussianBlurToolReports,
                         ::testing::Values(used_case{"sigma_above_the_filter_s_range", "--sigma 1000",
                                                     "--sigma 500", "500, gain 1,"},
                                           used_case{"sigma_below_the_filter_s_range", "--sigma 0.01",
                                                     "--sigma 0.1", "0.1, gain 1,"},
                                           used_case{"colour_sigma_below_the_range_with_alpha_s_own",
                                                     "--sigma 0.001 --alpha-sigma 2",
                                                     "--sigma 0.1 --alpha-sigma 2", "0.1 (alpha 2), gain 1,"},
                                           used_case{"alpha_sigma_above_the_range", "--alpha-sigma 1000",
                                                     "--alpha-sigma 500", "3 (alpha 500), gain 1,"},
                                           used_case{"alpha_sigma_that_keeps_alpha", "--alpha-sigma 0.00005",
                                                     "--alpha-sigma 0", "3 (alpha 0), gain 1,"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Help exits with status 0, and its text must mention each option the other tests use.
TEST(GaussianBlurToolHelp, NamesEveryOption) {
    const media_peer::CommandResult result = run("--help");
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"--raw", "--sigma", "--alpha-sigma", "--gain", "--float", "--threads"}) {
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
    }
}

}  // namespace
