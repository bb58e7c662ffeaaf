// The scopes tool end to end: a raw half-float picture in, a drawn histogram PNG out.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../../peers/media/command_output.h"

namespace {

namespace fs = std::filesystem;

media_peer::CommandResult run(const std::string& arguments) {
    return media_peer::runCommandWithStatus(std::string(std::getenv("LUMENRA_BUILD_DIR")) + "/bin/scopes " +
                                            arguments + " 2>&1");
}

class ScopesTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("scopes_tool_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        // 64 x 32 pixels: red ramps across, green is 0.5, blue 0.25 (halves 0x3800, 0x3400), alpha 1.
        std::ofstream raw(folder_ / "in.raw", std::ios::binary);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 64; ++x) {
                const uint16_t pixel[4] = {static_cast<uint16_t>(0x2000 + x * 0x20), 0x3800, 0x3400, 0x3c00};
                raw.write(reinterpret_cast<const char*>(pixel), sizeof pixel);
            }
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

TEST_F(ScopesTool, DrawsTheHistogramOfARawPicture) {
    const media_peer::CommandResult result =
        run("--raw 64x32 --tiles 4 --threads 32 " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Green 0.5 is bin 512 and blue 0.25 bin 256, each for all 2048 pixels.
    EXPECT_NE(result.output.find("green bins 512..512, blue bins 256..256"), std::string::npos)
        << result.output;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path("out.png").c_str())) << image.message;
    EXPECT_EQ(image.width, 1024u);
    EXPECT_EQ(image.height, 320u);
    png_image_free(&image);
}

struct refusal_case {
    const char* name;
    friend void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }
    const char* options;
    const char* message;
};

class ScopesToolRefuses : public ScopesTool, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ScopesToolRefuses, BadInputWithAReason) {
    const media_peer::CommandResult result =
        run(std::string(GetParam().options) + " " + path("in.raw") + " " + path("out.png"));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopesToolRefuses,
    ::testing::Values(refusal_case{"raw_size_does_not_match", "--raw 64x33", "expected 16896 for 64x33"},
                      refusal_case{"tile_count_not_a_square", "--raw 64x32 --tiles 3",
                                   "CUDA Histogram Kernel Failed: the tile count is not a positive square"},
                      refusal_case{"not_a_png", "", "in.raw"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
