// Disk faults (injected by libfiu's POSIX preload library into the C library's calls, or made by a
// file-size limit) while the export plug-in copies the encoder module and writes, closes, optimises
// and renames its MP4 file: the host learns of the failure through the plug-in's answer and an
// error line that names the file and the system's reason, and no name the plug-in gives out holds
// a file cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "disk_faults.h"
#include "export_fixture.h"

namespace {

using disk_faults::CountedFault;
using disk_faults::FileSizeLimit;
using disk_faults::InjectedFault;
using namespace plugin_test;

// The names in a folder, sorted.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool errorLoggedStartingWith(Host& host, const std::string& start, const std::string& end = "") {
    const auto errors = host.logTexts("error");
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& text) {
        return text.rfind(start, 0) == 0 && text.size() >= start.size() + end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    });
}

// ": <the system's text for error>", as the error lines end.
std::string reason(int error) {
    return std::string(": ") + std::strerror(error);
}

std::string moduleFolder() {
    char folder[260];
    return qvrv_get_temp_path(folder, sizeof folder) > 0 ? folder : "";
}

class ExportDiskFaultTest : public ExportTest {
  protected:
    void SetUp() override {
        if (!disk_faults::can_be_injected()) GTEST_SKIP() << "libfiu's POSIX preload library is not loaded";
        fiu_init(0);
        ExportTest::SetUp();
    }
};

// ---- The MP4 file ---------------------------------------------------------------------------

struct WriteFaultCase {
    const char* name;
    const char* point;
    int error;
    int first, last;  // the calls that fail, counted from the second frame on
    bool fastStart;
    // What the host then finds: a whole file under the final name (the export succeeded), or
    // a failed close with this error line and nothing under the final name.
    const char* errorLine;
    const char* leftBehind;  // a whole file under this name, else nothing in the folder
};
void PrintTo(const WriteFaultCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr int kAll = std::numeric_limits<int>::max();

class Mp4FaultTest : public ExportDiskFaultTest, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(Mp4FaultTest, TheHostLearnsOfItAndNoNameHoldsAFileCutShort) {
    const WriteFaultCase& fault = GetParam();
    Clip clip;
    clip.fastStart = fault.fastStart;
    Host& host = instance(clip);
    const std::string file = path("clip.mp4");
    ASSERT_TRUE(sendFrame(host, clip, 0, file));
    bool exported = true;
    {
        CountedFault injected(fault.point, fault.error, fault.first, fault.last);
        for (int index = 1; index < clip.frames && exported; ++index)
            exported = sendFrame(host, clip, index, file);
        exported = host.endOutput() && exported;
    }
    if (!fault.errorLine) {
        EXPECT_TRUE(exported);
        expectValidClip(file, clip);
        EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{"clip.mp4"});
        // The file as written, the movie box after the media data: the fault hit the optimisation.
        const auto boxes = e2e::topLevelBoxes(file);
        EXPECT_GT(e2e::boxIndex(boxes, "moov"), e2e::boxIndex(boxes, "mdat"));
        return;
    }
    EXPECT_FALSE(exported);
    EXPECT_TRUE(errorLoggedStartingWith(host, fault.errorLine, reason(fault.error)))
        << ::testing::PrintToString(host.logTexts("error"));
    EXPECT_TRUE(errorLoggedStartingWith(host, "H.264 Encoder: Failed to close file"));
    if (fault.leftBehind) {
        EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{fault.leftBehind});
        expectValidClip(path(fault.leftBehind), clip);
    } else {
        EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{});
    }

    // With the disk sound again, the same name is written whole.
    ASSERT_TRUE(export_(host, clip, file));
    expectValidClip(file, clip);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Mp4FaultTest,
    ::testing::Values(WriteFaultCase{"DiskIsFull", "posix/io/rw/pwrite", ENOSPC, 1, kAll, false,
                                     "KplLH264Encoder: failed to write mp4-file: ", nullptr},
                      WriteFaultCase{"WriteFails", "posix/io/rw/pwrite", EIO, 1, kAll, false,
                                     "KplLH264Encoder: failed to write mp4-file: ", nullptr},
                      WriteFaultCase{"CloseFails", "posix/io/oc/close", EIO, 1, kAll, false,
                                     "KplLH264Encoder: failed to write mp4-file: ", nullptr},
                      WriteFaultCase{"RenameFails", "posix/io/dir/rename", EIO, 1, kAll, false,
                                     "KplLH264Encoder: failed to write mp4-file: ", nullptr},
                      WriteFaultCase{"FastStartDiskIsFull", "posix/io/rw/pwrite", ENOSPC, 1, kAll, true,
                                     "KplLH264Encoder: failed to write mp4-file: ", nullptr},
                      WriteFaultCase{"FastStartRenameFails", "posix/io/dir/rename", ENOSPC, 1, kAll, true,
                                     "KplLH264Encoder: failed to write mp4-file: ", nullptr},
                      // The written file is whole; the optimised copy fails, and the file takes the final
                      // name as written.
                      WriteFaultCase{"OptimisedCopyFindsTheDiskFull", "posix/io/oc/close", ENOSPC, 2, 2, true,
                                     nullptr, nullptr},
                      WriteFaultCase{"OptimisedCopyCannotBeRenamed", "posix/io/dir/rename", EIO, 2, 2, true,
                                     nullptr, nullptr},
                      // Neither the optimised copy nor the file as written can take the final name: the file
                      // stays whole under its temporary name, and the export has failed.
                      WriteFaultCase{"NoFileCanTakeTheFinalName", "posix/io/dir/rename", EIO, 2, kAll, true,
                                     "KplLH264Encoder: failed to rename ", "clip_SlowStart.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The module copies ----------------------------------------------------------------------

class ModuleCopyFaultTest : public ExportDiskFaultTest,
                            public ::testing::WithParamInterface<disk_faults::DiskFault> {};

// A copy that cannot be made whole refuses the file and leaves nothing in the temporary folder,
// so the next file makes a new copy instead of loading a cut one.
TEST_P(ModuleCopyFaultTest, RefusesTheFileAndLeavesNoCopy) {
    const Clip clip;
    Host& host = instance(clip);
    const std::string file = path("clip.mp4");
    const std::string modules = moduleFolder();
    ASSERT_FALSE(modules.empty());
    bool started = true;
    {
        InjectedFault fault(GetParam().point, GetParam().error);
        started = sendFrame(host, clip, 0, file);
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(
        logged(host, "error",
               "H.264 Encoder: Failed to create file " + modules + "QvH2640.cod" + reason(GetParam().error)));
    EXPECT_EQ(entries(modules), std::vector<std::string>{});
    EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{});

    ASSERT_TRUE(export_(host, clip, file));
    expectValidClip(file, clip);
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleCopyFaultTest,
                         ::testing::Values(disk_faults::DiskFault{"DiskIsFull", "posix/io/rw/write", ENOSPC},
                                           disk_faults::DiskFault{"WriteFails", "posix/io/rw/write", EIO},
                                           disk_faults::DiskFault{"CloseFails", "posix/io/oc/close", EIO},
                                           disk_faults::DiskFault{"RenameFails", "posix/io/dir/rename", EIO}),
                         disk_faults::fault_name);

// ---- The encoder's stop report -----------------------------------------------------------------

// Frames that do not compress: the file outgrows the writer's buffer within a few frames, so the
// disk fault meets a sample write while the encoder runs.
HostPicture noisePicture(const Clip& clip, int index) {
    HostPicture picture(clip.width, clip.height);
    std::mt19937 random(static_cast<unsigned>(index));
    for (uint8_t& sample : picture.pixels) sample = static_cast<uint8_t>(random());
    return picture;
}

Clip noiseClip() {
    Clip clip;
    clip.frames = 40;
    clip.fastStart = 0;
    clip.videoKbps = 18000;
    return clip;
}

// Exports the clip's noise with a fault made after the first frame (the module copy is in place
// by then) that lasts until the file is closed. Whether the export succeeded.
template <typename Fault, typename... FaultArguments>
bool exportNoiseWith(Host& host, const Clip& clip, const std::string& file, FaultArguments... arguments) {
    if (!host.sendFrame(noisePicture(clip, 0), 0, file, clip.frameRate)) return false;
    Fault fault(arguments...);
    bool exported = true;
    for (int index = 1; index < clip.frames && exported; ++index)
        exported = host.sendFrame(noisePicture(clip, index), index, file, clip.frameRate);
    return host.endOutput() && exported;
}

// The encoder stopped at the failed sample write, and its stop report, which the plug-in logs at
// close, says which file and why; so does the writer's own line.
void expectReportsName(Host& host, const std::string& file, int error) {
    const std::string stopped =
        "KplLH264Encoder: the H264 encoder failed: KplLH264Encoder: failed to write video sample ";
    const std::string named = "(mp4-file: " + file + ")" + reason(error) + " (";
    const auto errors = host.logTexts("error");
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& text) {
        return text.rfind(stopped, 0) == 0 && text.find(named) != std::string::npos;
    })) << ::testing::PrintToString(errors);
    const std::string closed = "KplLH264Encoder: failed to write mp4-file: " + file + reason(error);
    EXPECT_NE(std::find(errors.begin(), errors.end(), closed), errors.end()) << closed;
    // The video track went with the failed sample: no error of its own follows about it.
    EXPECT_FALSE(std::any_of(errors.begin(), errors.end(), [](const std::string& text) {
        return text.find("failed to write the edit lists") != std::string::npos;
    })) << ::testing::PrintToString(errors);
}

TEST_F(ExportDiskFaultTest, ADiskThatFillsUpWhileEncodingIsNamedInTheStopReport) {
    const Clip clip = noiseClip();
    Host& host = instance(clip);
    const std::string file = path("noise.mp4");
    EXPECT_FALSE(exportNoiseWith<InjectedFault>(host, clip, file, "posix/io/rw/pwrite", ENOSPC));
    expectReportsName(host, file, ENOSPC);
}

// A file-size limit: the same faults without the preload library (and so in every build).
class ExportFileSizeLimitTest : public ExportTest {};

TEST_F(ExportFileSizeLimitTest, AModuleCopyThatCannotBeMadeIsNamedWithTheReason) {
    const Clip clip;
    Host& host = instance(clip);
    const std::string modules = moduleFolder();
    ASSERT_FALSE(modules.empty());
    bool started = true;
    {
        FileSizeLimit limit(64 * 1024);  // far below the module's size
        started = sendFrame(host, clip, 0, path("clip.mp4"));
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(logged(host, "error",
                       "H.264 Encoder: Failed to create file " + modules + "QvH2640.cod" + reason(EFBIG)))
        << ::testing::PrintToString(host.logTexts("error"));
    EXPECT_EQ(entries(modules), std::vector<std::string>{});
}

TEST_F(ExportFileSizeLimitTest, AFileThatReachesTheLimitWhileEncodingIsNamedInTheStopReport) {
    const Clip clip = noiseClip();
    Host& host = instance(clip);
    const std::string file = path("noise.mp4");
    EXPECT_FALSE(exportNoiseWith<FileSizeLimit>(host, clip, file, uint64_t{64 * 1024}));
    expectReportsName(host, file, EFBIG);
    EXPECT_EQ(entries(folder_.path()), std::vector<std::string>{});
}

}  // namespace
