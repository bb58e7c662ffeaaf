// The optical_flow tool end to end: two PNG frames in, the colour-wheel picture and the
// four-component image of the merges out.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../../peers/media/command_output.h"
#include "flow_frames.h"
#include "image_files.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::RefusalCase;

// The tool is found under the folder named by the LUMENRA_BUILD_DIR environment variable, so every
// test here needs that variable set when it runs.
std::string program() {
    return std::string(std::getenv("LUMENRA_BUILD_DIR")) + "/bin/optical_flow";
}

media_peer::CommandResult run(const std::string& arguments) {
    // Appending 2>&1 folds the tool's standard error into the captured output, so the searches
    // below find refusal messages whichever stream the tool writes them to.
    return media_peer::runCommandWithStatus(program() + " " + arguments + " 2>&1");
}

// The frame as an 8-bit grey PNG.
void write_frame(const float_plane& frame, const std::string& path) {
    // Each value becomes one byte by rounding value × 255, e.g. 0.5 gives lround(127.5) = 128, and
    // that byte is repeated for red, green and blue, three bytes a pixel in row order.
    std::vector<uint8_t> rgb;
    for (float value : frame.values)
        rgb.insert(rgb.end(), 3, static_cast<uint8_t>(std::lround(value * 255.0f)));
    std::string error;
    // A failed assertion here returns only from this helper; gtest still marks the running test as
    // failed and shows the writer's error text.
    ASSERT_TRUE(write_png(path, frame.width, frame.height, rgb, error)) << error;
}

constexpr int width = 96, height = 72;

class FlowTool : public ::testing::Test {
  protected:
    // Every test starts with three frames in its own folder: a still frame, the shifted_frame with
    // (2.3, 1.1) that the first test expects as flow, and a still frame of width 97 for the size
    // mismatch.
    void SetUp() override {
        folder_ = program_run::TestFolder("flow_tool");
        write_frame(still_frame(width, height), path("first.png"));
        write_frame(shifted_frame(width, height, 2.3, 1.1), path("second.png"));
        write_frame(still_frame(width + 1, height), path("wider.png"));
    }
    // Removes the folder with everything in it, the tool's outputs included, so no test sees
    // another's files.
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

TEST_F(FlowTool, DrawsAndMergesTheFlowsOfAShift) {
    // The shift's speed is sqrt(2.3² + 1.1²) = sqrt(6.5) ≈ 2.55, so --full-speed 3 puts it at
    // about 85 % of the full speed, the case the colour check below relies on.
    const media_peer::CommandResult result =
        run("--full-speed 3 " + path("first.png") + " " + path("second.png") + " " + path("wheel.png") + " " +
            path("merged.f32"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("first to second: mean (u, v)"), std::string::npos) << result.output;

    // The merged file is read as raw floats in the machine's byte order: 96 × 72 × 4 = 27648
    // floats, 110592 bytes; gcount shows the file held them all and peek shows nothing follows.
    std::ifstream file(path("merged.f32"), std::ios::binary);
    std::vector<float> merged(width * height * 4);
    file.read(reinterpret_cast<char*>(merged.data()), static_cast<std::streamsize>(merged.size() * 4));
    ASSERT_EQ(file.gcount(), static_cast<std::streamsize>(merged.size() * 4));
    EXPECT_EQ(file.peek(), EOF) << "more than four floats a pixel";
    // Away from the border, where texture moved in from outside: forward flow (2.3, 1.1) in
    // components 0 and 1, the reverse flow in 2 and 3 (8-bit frames lose some precision).
    const float expected[4] = {2.3f, 1.1f, -2.3f, -1.1f};
    // The 16-pixel border is skipped, leaving rows 16 to 55 and columns 16 to 79; components sit
    // interleaved, so pixel (16, 16) starts at (16 × 96 + 16) × 4 = 6208.
    for (int y = 16; y < height - 16; ++y) {
        for (int x = 16; x < width - 16; ++x) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_NEAR(merged[(y * width + x) * 4 + c], expected[c], 0.15)
                    << x << ", " << y << " [" << c << "]";
            }
        }
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    // The simplified libpng API needs the structure zeroed and its version set before
    // png_image_begin_read_from_file accepts it.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path("wheel.png").c_str())) << image.message;
    // The format is set after the header is read and before PNG_IMAGE_SIZE, which sizes the buffer
    // from it: three bytes a pixel whatever the file stores; a row stride of 0 means packed rows.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, static_cast<unsigned int>(width + height)) << "the flow and its key beside it";
    EXPECT_EQ(image.height, static_cast<unsigned int>(height));
    // Right and a little down at 85 % of the full speed is a strong orange: red over green over
    // blue, little blue.
    const uint8_t* centre = &rgb[(height / 2 * image.width + width / 2) * 3];
    // The centre pixel (48, 36) lies in the flow part; rows are image.width = 168 pixels long, so
    // its red byte sits at (36 × 168 + 48) × 3 = 18288.
    EXPECT_GT(centre[0], 200);
    EXPECT_GT(centre[0], centre[1]);
    EXPECT_GT(centre[1], centre[2]);
    EXPECT_LT(centre[2], 60);
}

TEST_F(FlowTool, HelpDescribesTheOutputs) {
    const media_peer::CommandResult result = run("--help");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("usage: optical_flow"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("MERGED.f32"), std::string::npos) << result.output;
}

struct refusal_case {
    const char* name;
    // gtest prints a parameter through this friend, so failures show the case's name instead of
    // raw bytes.
    friend void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }
    const char* arguments;  // {dir} stands for the test's folder
    int exit_code;
    const char* message;
};

class FlowToolRefuses : public FlowTool, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(FlowToolRefuses, BadInputWithAReason) {
    std::string arguments = GetParam().arguments;
    // Every {dir} is replaced by the folder; 5 is the length of "{dir}", and the search restarts
    // from the beginning after each replacement.
    for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;)
        arguments.replace(at, 5, folder_.string());
    const media_peer::CommandResult result = run(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exit_code) << result.output;
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
    // A refused run must leave no colour-wheel picture behind.
    EXPECT_FALSE(fs::exists(path("wheel.png")));
}

// Frames that fail when read end with status 1, bad options with status 2; not_a_picture passes
// the folder itself as the first frame and checks only the tool's prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowToolRefuses,
    ::testing::Values(
        refusal_case{"frames_of_different_sizes", "{dir}/first.png {dir}/wider.png {dir}/wheel.png", 1,
                     "the frames differ in size (96x72 and 97x72)"},
        refusal_case{"missing_frame", "{dir}/first.png {dir}/none.png {dir}/wheel.png", 1, "none.png"},
        refusal_case{"not_a_picture", "{dir} {dir}/second.png {dir}/wheel.png", 1, "optical_flow: "},
        refusal_case{"zero_alpha", "--alpha 0 {dir}/first.png {dir}/second.png {dir}/wheel.png", 2,
                     "--alpha wants a positive number"},
        refusal_case{"unknown_option", "--fast {dir}/first.png {dir}/second.png {dir}/wheel.png", 2,
                     "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the help rules out is refused before the frames are read: one line that names the option
// and what it takes, or the files that are missing, and status 2.
// Arguments: {dir} stands for the test's folder, {frames} for FIRST.png SECOND.png WHEEL.png
class FlowToolOptions : public FlowTool, public ::testing::WithParamInterface<RefusalCase> {};

// The {frames} text itself holds {dir}, so it is listed before {dir}; wheel.png is the file that
// must not exist after the refusal.
TEST_P(FlowToolOptions, RefusesWhatTheHelpRulesOut) {
    program_run::ExpectRefused(
        program(), GetParam(),
        {{"{frames}", "{dir}/first.png {dir}/second.png {dir}/wheel.png"}, {"{dir}", folder_.string()}},
        path("wheel.png"));
}

// The limits shown: alpha in (0, 1] with NaN refused, warps and iterations from 1, levels from 0,
// each up to 1000000, and full speed positive with infinity refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowToolOptions,
    ::testing::Values(
        RefusalCase{"alpha_above_1", "--alpha 5 {frames}",
                    "--alpha wants a positive number of at most 1, got \"5\""},
        RefusalCase{"alpha_not_a_number", "--alpha nan {frames}",
                    "--alpha wants a positive number of at most 1"},
        RefusalCase{"no_warps", "--warps 0 {frames}",
                    "--warps wants a whole number from 1 to 1000000, got \"0\""},
        RefusalCase{"no_iterations", "--iterations 0 {frames}",
                    "--iterations wants a whole number from 1 to 1000000"},
        RefusalCase{"negative_levels", "--levels -1 {frames}",
                    "--levels wants a whole number from 0 to 1000000"},
        RefusalCase{"infinite_full_speed", "--full-speed inf {frames}",
                    "--full-speed wants a positive number, got \"inf\""},
        RefusalCase{"option_without_value", "{frames} --alpha", "option --alpha needs a value (see --help)"},
        RefusalCase{"too_few_files", "{dir}/first.png {dir}/second.png", "WHEEL.png is missing (see --help)"},
        RefusalCase{"no_files", "--alpha 0.1",
                    "FIRST.png, SECOND.png and WHEEL.png are missing (see --help)"},
        RefusalCase{"a_file_too_many", "{frames} {dir}/merged.f32 {dir}/more.f32",
                    "one file too many: \"{dir}/more.f32\" (see --help)"}),
    program_run::CaseName);

}  // namespace
