/*
 * Tests how qvrv_get_temp_path picks a per-user temporary folder. The fixture points TMPDIR at a
 * new folder and restores or unsets it afterwards. The function must return
 * "<TMPDIR>/lumenra-<uid>/" and its length, creating the folder with mode 0700. It must return 0
 * for a folder others can enter, a symbolic link, a folder owned by someone else, or a buffer too
 * small.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "veltservices.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh folder; the per-user folder inside it is what is checked.
class TempPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::getenv("TMPDIR");
        // An unset TMPDIR leaves saved_ empty, and TearDown then unsets it again instead of
        // restoring.
        if (previous) saved_ = previous;
        std::string pattern = (fs::temp_directory_path() / "temp_path_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        setenv("TMPDIR", base_.c_str(), 1);
        user_folder_ = base_ + "/lumenra-" + std::to_string(getuid());
    }
    void TearDown() override {
        if (saved_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", saved_.c_str(), 1);
        }
        fs::remove_all(base_);
    }
    std::string saved_;
    std::string base_;
    std::string user_folder_;
};

TEST_F(TempPathTest, CreatesAnOwnerOnlyFolderEndingInASeparator) {
    char buffer[261];
    int length = qvrv_get_temp_path(buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(buffer), user_folder_ + "/");
    // The length counts the folder and its trailing separator, without the terminating NUL.
    EXPECT_EQ(length, static_cast<int>(user_folder_.size() + 1));
    struct stat info;
    ASSERT_EQ(lstat(user_folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Asked again, the same folder is accepted.
    EXPECT_EQ(qvrv_get_temp_path(buffer, sizeof buffer), length);
}

TEST_F(TempPathTest, RefusesAFolderOthersCanEnter) {
    // mkdir's mode is filtered by the umask, so chmod sets 0755 exactly afterwards.
    ASSERT_EQ(mkdir(user_folder_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(user_folder_.c_str(), 0755), 0);
    char buffer[261];
    EXPECT_EQ(qvrv_get_temp_path(buffer, sizeof buffer), 0);
}

TEST_F(TempPathTest, RefusesASymbolicLinkEvenToAGoodFolder) {
    std::string elsewhere = base_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The link's target is itself an owner-only folder, so only the link can be the reason for
    // refusal.
    ASSERT_EQ(symlink(elsewhere.c_str(), user_folder_.c_str()), 0);
    char buffer[261];
    EXPECT_EQ(qvrv_get_temp_path(buffer, sizeof buffer), 0);
}

TEST_F(TempPathTest, RefusesAFolderOwnedBySomeoneElse) {
    // Only root can hand the folder to another user id with chown.
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
    ASSERT_EQ(mkdir(user_folder_.c_str(), 0700), 0);
    ASSERT_EQ(chown(user_folder_.c_str(), 65534, 65534), 0);
    char buffer[261];
    EXPECT_EQ(qvrv_get_temp_path(buffer, sizeof buffer), 0);
}

TEST_F(TempPathTest, RefusesABufferTooSmallForTheFolder) {
    // Eight bytes cannot hold even the base folder path built by mkdtemp.
    char buffer[8];
    EXPECT_EQ(qvrv_get_temp_path(buffer, sizeof buffer), 0);
}

}  // namespace
