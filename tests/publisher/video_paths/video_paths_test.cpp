// What both video paths do alike with the render folder: they publish its first MP4 file, and
// follow no link (it could publish a file from outside the folder). An MP4 entry that is not a
// regular file is named in a WARN line, so that a folder whose clip is a link does not end as a
// success that published nothing without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "path_run.h"
#include "program/publication_paths.h"
#include "render_folder.h"

namespace {

namespace fs = std::filesystem;
using publisher_test::PathOutcome;
using publisher_test::PublicationPath;
using publisher_test::RenderFolder;

struct VideoPathCase {
    const char* name;
    PublicationPath path;
    const char* publishto;
};
void PrintTo(const VideoPathCase& c, std::ostream* out) {
    *out << c.name;
}

class SkippedVideoEntryTest : public ::testing::TestWithParam<VideoPathCase> {};

TEST_P(SkippedVideoEntryTest, IsNamedInAWarnLine) {
    RenderFolder folder;
    RenderFolder outside;
    outside.write("clip.mp4", publisher_test::pattern_bytes(1000, 1));
    outside.write("notes.txt", "notes");
    fs::create_symlink(outside.file("clip.mp4"), folder.file("clip.mp4"));
    fs::create_directory(folder.file("Scenes.MP4"));
    fs::create_symlink(outside.file("notes.txt"), folder.file("notes.txt"));

    const std::string post =
        std::string("<?xml version=\"1.0\"?>\n<publish publishto=\"") + GetParam().publishto + "\"/>\n";
    PathOutcome outcome =
        publisher_test::run_publication_path(GetParam().path, folder, post, "", "token", "secret");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.log.find("INFO : Files to update/upload: 0\n"), std::string::npos) << outcome.log;
    for (const char* name : {"clip.mp4", "Scenes.MP4"}) {
        EXPECT_NE(outcome.log.find(std::string("WARN : Skipped (not a regular file): ") + name + "\n"),
                  std::string::npos)
            << name << "\n"
            << outcome.log;
    }
    EXPECT_EQ(outcome.log.find("notes.txt"), std::string::npos) << "not an MP4 file: not the path's\n"
                                                                << outcome.log;
    EXPECT_EQ(outcome.post_after, outcome.post_before);
}

INSTANTIATE_TEST_SUITE_P(Paths, SkippedVideoEntryTest,
                         ::testing::Values(VideoPathCase{"Vimeo", run_vimeo_path, "vimeo"},
                                           VideoPathCase{"YouTube", run_youtube_path, "youtube"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
