// The scopes tool end to end: a raw half-float picture in, the drawn scopes out as PNGs.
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
#include <utility>
#include <vector>

#include "../../peers/media/command_output.h"

namespace {

namespace fs = std::filesystem;

media_peer::CommandResult run(const std::string& arguments) {
    return media_peer::runCommandWithStatus(std::string(std::getenv("LUMENRA_BUILD_DIR")) + "/bin/scopes " +
                                            arguments + " 2>&1");
}

std::pair<unsigned int, unsigned int> png_size(const std::string& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {0, 0};
    const std::pair<unsigned int, unsigned int> size{image.width, image.height};
    png_image_free(&image);
    return size;
}

class ScopesTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("scopes_tool_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        write_raw("in.raw", 64, 32);
    }
    // Red ramps across from 2^-7 to just below 2^-5 (halves 0x2000 to 0x2800), green is 0.5, blue
    // 0.25 (halves 0x3800, 0x3400), alpha 1: every value in range, every chroma inside the disc.
    void write_raw(const char* name, int width, int height) const {
        const int red_step = 0x800 / width;
        std::ofstream raw(folder_ / name, std::ios::binary);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint16_t pixel[4] = {static_cast<uint16_t>(0x2000 + x * red_step), 0x3800, 0x3400,
                                           0x3c00};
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

    EXPECT_EQ(png_size(path("out.png")), (std::pair<unsigned int, unsigned int>{1024, 320}));
}

// The other three scopes beside the histogram, and what they report.
TEST_F(ScopesTool, DrawsTheWaveformsAndTheVectorscope) {
    write_raw("wide.raw", 256, 8);
    const media_peer::CommandResult result =
        run("--raw 256x8 --partials 2 --threads 64 " + path("wide.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // 0.5 splits between levels 127 and 128, 0.25 x 255 = 63.75 between 63 and 64.
    EXPECT_NE(result.output.find("green: levels 127..128 lit"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("blue: levels 63..64 lit"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("pixels outside the disc: no"), std::string::npos) << result.output;
    using size = std::pair<unsigned int, unsigned int>;
    EXPECT_EQ(png_size(path("out.png")), (size{1024, 320}));
    EXPECT_EQ(png_size(path("out-luma.png")), (size{528, 528}));
    EXPECT_EQ(png_size(path("out-rgb.png")), (size{3 * 528 + 8, 528})) << "a parade of three panels";
    EXPECT_EQ(png_size(path("out-vectorscope.png")), (size{528, 528}));

    ASSERT_EQ(run("--raw 256x8 --rgb overlay " + path("wide.raw") + " " + path("overlay.png")).exitCode, 0);
    EXPECT_EQ(png_size(path("overlay-rgb.png")), (size{528, 528}));
}

// The zero matrix given as numbers puts every pixel at luma 0 and at the vectorscope's centre.
TEST_F(ScopesTool, TakesTheMatrixAsSixteenNumbers) {
    write_raw("wide.raw", 256, 8);
    const media_peer::CommandResult result = run("--raw 256x8 --matrix 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0 " +
                                                 path("wide.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("luma: levels 0..0 lit"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("vectorscope: 1 cells lit"), std::string::npos) << result.output;
}

TEST_F(ScopesTool, NarrowPictureGetsNoWaveforms) {
    const media_peer::CommandResult result = run("--raw 64x32 " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("waveforms not drawn: the picture is narrower than 256 pixels"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::exists(path("out-vectorscope.png")));
    EXPECT_FALSE(fs::exists(path("out-luma.png")));
    EXPECT_FALSE(fs::exists(path("out-rgb.png")));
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
    ::testing::Values(
        refusal_case{"raw_size_does_not_match", "--raw 64x33", "expected 16896 for 64x33"},
        refusal_case{"tile_count_not_a_square", "--raw 64x32 --tiles 3",
                     "CUDA Histogram Kernel Failed: the tile count is not a positive square"},
        refusal_case{"not_a_png", "", "in.raw"},
        refusal_case{"unknown_matrix", "--raw 64x32 --matrix bt2020",
                     "--matrix wants bt601, bt709 or 16 finite numbers"},
        refusal_case{"fifteen_matrix_numbers", "--raw 64x32 --matrix 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15",
                     "--matrix wants bt601, bt709 or 16 finite numbers"},
        refusal_case{"unknown_rgb_style", "--raw 64x32 --rgb sideways", "--rgb wants parade or overlay"},
        refusal_case{"intensity_not_a_number", "--raw 64x32 --intensity bright",
                     "--intensity wants a number"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
