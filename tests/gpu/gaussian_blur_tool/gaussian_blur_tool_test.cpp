// The gaussian_blur tool end to end: a raw half-float picture in, a blurred RGBA PNG out.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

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
    return media_peer::runCommandWithStatus(std::string(std::getenv("LUMENRA_BUILD_DIR")) +
                                            "/bin/gaussian_blur " + arguments + " 2>&1");
}

constexpr int width = 64, height = 32;

class GaussianBlurTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("gaussian_blur_tool_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        // Black on the left half, white on the right; alpha 1 on the top half, 0 below (halves).
        std::ofstream raw(folder_ / "in.raw", std::ios::binary);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint16_t grey = x < width / 2 ? 0x0000 : 0x3c00;
                const uint16_t pixel[4] = {grey, grey, grey,
                                           static_cast<uint16_t>(y < height / 2 ? 0x3c00 : 0)};
                raw.write(reinterpret_cast<const char*>(pixel), sizeof pixel);
            }
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    // The RGBA bytes of a written PNG.
    std::vector<uint8_t> read_output() const {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        EXPECT_TRUE(png_image_begin_read_from_file(&image, path("out.png").c_str())) << image.message;
        EXPECT_EQ(image.width, unsigned{width});
        EXPECT_EQ(image.height, unsigned{height});
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) << image.message;
        return bytes;
    }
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
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianBlurToolRefuses,
    ::testing::Values(refusal_case{"raw_size_does_not_match", "--raw 64x31", "expected 15872 for 64x31"},
                      refusal_case{"no_threads", "--raw 64x32 --threads 0",
                                   "CUDA Gaussian Kernel Failed(1): no threads per block"},
                      refusal_case{"sigma_not_a_number", "--raw 64x32 --sigma wide",
                                   "--sigma does not take \"wide\""},
                      refusal_case{"not_a_png", "", "in.raw"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GaussianBlurToolHelp, NamesEveryOption) {
    const media_peer::CommandResult result = run("--help");
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"--raw", "--sigma", "--alpha-sigma", "--gain", "--float", "--threads"}) {
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
    }
}

}  // namespace
