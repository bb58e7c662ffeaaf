// post.xml and sync.xml are saved whole or not at all: the same bytes libxml2's formatted save
// writes, and under disk faults (injected by libfiu into the C library's calls) or a kill in the
// middle of a save, the old file stays as it was.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "disk_faults.h"
#include "program/atomic_xml_save.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publisher_settings.h"
#include "publisher_harness.h"
#include "render_folder.h"
#include "veltservices.h"
#include "web_service/render_cache.h"
#include "web_service/web_service_session.h"
#include "web_service_stand_in.h"

using disk_faults::DiskFault;
using disk_faults::FaultTest;
using disk_faults::InjectedFault;
using publisher_test::PublisherHarness;
using publisher_test::RenderFolder;
using publisher_test::WebServiceStandIn;

namespace {

// Deleter for Document, so each parsed tree is released with xmlFreeDoc when it leaves scope;
// std::unique_ptr never calls a deleter on a null pointer, so a failed parse needs no special
// case.
struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// Network access is turned off, and ignorable blank text nodes are dropped, so the formatted save
// lays out the tree itself. Malformed text yields a null Document, which each caller checks before
// use.
Document parse(const std::string& text) {
    return Document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS));
}

// Reads the file back from disk and reports only whether libxml2 accepts it, showing that a file
// left behind after a fault is still well-formed and not merely unchanged.
bool parses(const std::string& path) {
    return Document(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET)) != nullptr;
}

// ---- The bytes ---------------------------------------------------------------------------

struct BytesCase {
    // The instantiation's naming lambda uses this as the test-name suffix, so it must be a valid
    // gtest identifier.
    const char* name;
    const char* text;
};
// gtest finds this overload by argument-dependent lookup and prints only the case name, keeping
// the raw document bytes out of failure messages.
void PrintTo(const BytesCase& c, std::ostream* out) {
    *out << c.name;
}

class SavedBytesTest : public ::testing::TestWithParam<BytesCase> {};

// Each case is saved twice from the same tree: once by save_xml_document and once by libxml2's own
// formatted save. The two files must match byte for byte, including the declaration, the
// indentation and the final newline.
TEST_P(SavedBytesTest, AreThoseOfLibxml2sFormattedSave) {
    RenderFolder folder;
    Document document = parse(GetParam().text);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(save_xml_document(folder.file("saved.xml").c_str(), document.get()));
    // xmlSaveFormatFile returns -1 on failure and otherwise the number of bytes written; a format
    // value of 1 asks for indented output.
    ASSERT_NE(xmlSaveFormatFile(folder.file("reference.xml").c_str(), document.get(), 1), -1);
    EXPECT_EQ(folder.read("saved.xml"), folder.read("reference.xml"));
}

// The cases have the shapes of post.xml and sync.xml, with CDATA and an escaped ampersand in an
// attribute. One case declares an encoding other than UTF-8, so the bytes must follow that
// declaration. One case has no declaration at all.
INSTANTIATE_TEST_SUITE_P(
    Documents, SavedBytesTest,
    ::testing::Values(
        BytesCase{
            "PostXml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><publish publishto=\"lumenraweb\" id=\"p&amp;1\">"
            "<title><![CDATA[Harbour <at> dusk \xc3\xa9]]></title><tags><![CDATA[a,b]]></tags></publish>"},
        BytesCase{
            "SyncXml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><publish id=\"p1\"><file><name filename=\"a.mp4\"/>"
            "<attributes modified=\"1a2b\" size=\"3\"/></file></publish>"},
        BytesCase{"Latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><publish title=\"caf\xe9\"/>"},
        BytesCase{"WithoutDeclaration", "<publish><title>plain</title></publish>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file gets mode 0640 before the save, so the file that replaces it must carry the same
// permission bits, not whatever a freshly created file would get.
TEST(XmlSaveTest, ReplacesTheFileKeepingItsPermissionsAndLeavesNothingBeside) {
    RenderFolder folder;
    const std::string path = folder.file("post.xml");
    folder.write("post.xml", "<publish/>\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    Document document = parse("<publish id=\"p1\"/>");
    ASSERT_TRUE(save_xml_document(path.c_str(), document.get()));
    // The parsed text had no declaration, so the saved one carries only the version, and the
    // formatted save ends the file with a newline.
    EXPECT_EQ(folder.read("post.xml"), "<?xml version=\"1.0\"?>\n<publish id=\"p1\"/>\n");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
    // of st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // entries lists the whole folder, so a temporary file left beside post.xml would fail this
    // check.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"post.xml"});
}

// A name is accepted only as the target's name, then ".save-", then exactly six characters. Five
// or seven characters, a dot among them, another target, or the bare name are all rejected.
TEST(XmlSaveTest, NamesItsTemporaryFilesRecognisably) {
    EXPECT_TRUE(is_xml_save_temporary("sync.xml.save-a1B2c3", "sync.xml"));
    EXPECT_FALSE(is_xml_save_temporary("sync.xml.save-a1B2c3", "post.xml"));
    EXPECT_FALSE(is_xml_save_temporary("sync.xml.save-a1B2c", "sync.xml"));
    EXPECT_FALSE(is_xml_save_temporary("sync.xml.save-a1B2c34", "sync.xml"));
    EXPECT_FALSE(is_xml_save_temporary("sync.xml.save-a1B2c.", "sync.xml"));
    EXPECT_FALSE(is_xml_save_temporary("sync.xml", "sync.xml"));
}

// Three ways to fail: a parent folder that does not exist, a null path and a null document. Each
// must return false, and the empty listing shows that nothing was created.
TEST(XmlSaveTest, AFolderThatCannotBeWrittenFailsAndChangesNothing) {
    RenderFolder folder;
    Document document = parse("<publish/>");
    EXPECT_FALSE(save_xml_document(folder.file("missing/post.xml").c_str(), document.get()));
    EXPECT_FALSE(save_xml_document(nullptr, document.get()));
    EXPECT_FALSE(save_xml_document(folder.file("post.xml").c_str(), nullptr));
    EXPECT_TRUE(folder.entries().empty());
}

// ---- Disk faults -------------------------------------------------------------------------

class DiskFaultTest : public FaultTest, public ::testing::WithParamInterface<DiskFault> {};

// Each parameter makes one C-library call fail with the given errno. The save must then report
// failure, the old sync.xml must keep its exact bytes, and no temporary file may remain.
TEST_P(DiskFaultTest, LeavesTheOldFileWholeAndNothingBeside) {
    RenderFolder folder;
    const std::string old_text =
        "<?xml version=\"1.0\"?>\n<publish id=\"old\"><file><name filename=\"a.mp4\"/></file></publish>\n";
    folder.write("sync.xml", old_text);
    Document document = parse("<publish id=\"new\"><file><name filename=\"b.mp4\"/></file></publish>");
    {
        // The fault is armed only inside this block, so the reads that check the result afterwards
        // use the real calls.
        InjectedFault fault(GetParam().point, GetParam().error);
        EXPECT_FALSE(save_xml_document(folder.file("sync.xml").c_str(), document.get()));
    }
    EXPECT_EQ(folder.read("sync.xml"), old_text);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"sync.xml"});
}

// The points cover each step of a save: creating the temporary file, writing, fsync, close and
// rename. Writing, close and rename are each tried with two different errno values.
INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFaultTest,
    ::testing::Values(DiskFault{"TemporaryFileCannotBeCreated", "posix/io/oc/open", EACCES},
                      DiskFault{"DiskIsFull", "posix/io/rw/write", ENOSPC},
                      DiskFault{"WriteFails", "posix/io/rw/write", EIO},
                      DiskFault{"FlushFails", "posix/io/sync/fsync", EIO},
                      DiskFault{"CloseFails", "posix/io/oc/close", EIO},
                      DiskFault{"CloseFindsTheDiskFull", "posix/io/oc/close", ENOSPC},
                      DiskFault{"RenameFails", "posix/io/dir/rename", EIO},
                      DiskFault{"RenameFindsTheDiskFull", "posix/io/dir/rename", ENOSPC}),
    disk_faults::fault_name);

// The process killed while the bytes go out: the old file is whole, and what is left beside
// it is a temporary file that the render cache never lists.
int kill_now(const char*, int*, void**, unsigned int*) {
    // SIGKILL can be neither caught nor ignored, so the process dies at the first intercepted call
    // with no cleanup run; the return is never reached.
    raise(SIGKILL);
    return 0;
}

// The save runs in a forked child so the kill ends only the child, and the parent can then inspect
// what was left on disk.
TEST_F(FaultTest, AKillDuringTheSaveLeavesTheOldFileWhole) {
    RenderFolder folder;
    const std::string old_text = "<?xml version=\"1.0\"?>\n<publish publishto=\"lumenraweb\" id=\"p1\"/>\n";
    folder.write("post.xml", old_text);
    folder.write("a.mp4", "a");
    Document document = parse("<publish publishto=\"lumenraweb\" id=\"p1\" action=\"activate\"/>");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Both the raw write call and stdio's fwrite are hooked, so the child dies at its first
        // write whichever of the two the save goes through.
        fiu_enable_external("posix/io/rw/write", 1, nullptr, 0, kill_now);
        fiu_enable_external("posix/stdio/rw/fwrite", 1, nullptr, 0, kill_now);
        save_xml_document(folder.file("post.xml").c_str(), document.get());
        // _exit skips gtest's and the static destructors in the child. Reaching it means no write
        // happened, and the SIGKILL assertion below would then fail.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(folder.read("post.xml"), old_text);
    EXPECT_TRUE(parses(folder.file("post.xml")));

    // scan_render_cache must list only a.mp4: neither post.xml nor any temporary file the killed
    // save left behind may appear.
    qv_vector<ft_entry> cache;
    ASSERT_TRUE(scan_render_cache(folder.path().c_str(), cache));
    ASSERT_EQ(cache.count, 1u);
    EXPECT_STREQ(cache.items[0].name, "a.mp4");
}

// A full disk takes part of a write before it refuses the rest. A file-size limit does the same
// (the write that crosses it comes back short, the next one fails with EFBIG once SIGXFSZ is
// ignored): a save under it fails and leaves the old file as it was, nothing beside it.
class FileSizeLimitTest : public ::testing::TestWithParam<int> {};

TEST_P(FileSizeLimitTest, ASaveCutShortFailsAndKeepsTheOldFile) {
    RenderFolder folder;
    const std::string old_text = "<?xml version=\"1.0\"?>\n<publish id=\"old\"/>\n";
    folder.write("sync.xml", old_text);
    // Two hundred entries make the new document much larger than the old one, so both offsets, 1
    // and 4000, can fall between the two sizes.
    std::string entries;
    for (int i = 0; i < 200; ++i)
        entries += "<file><name filename=\"clip-" + std::to_string(i) + ".mp4\"/></file>";
    Document document = parse("<publish id=\"new\">" + entries + "</publish>");
    // The new size is measured by saving the same tree once with no limit. The reference file is
    // then removed so it does not show up in the final listing.
    ASSERT_TRUE(save_xml_document(folder.file("reference.xml").c_str(), document.get()));
    const auto new_size = static_cast<rlim_t>(folder.read("reference.xml").size());
    std::filesystem::remove(folder.file("reference.xml"));
    // Between the old size and the new one, at the offset the parameter gives from the new size.
    const rlim_t limit = new_size - static_cast<rlim_t>(GetParam());
    // The limit must lie above the old file's size, as the case requires.
    ASSERT_GT(limit, old_text.size());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child, so the save itself sees the failure and must return false.
        signal(SIGXFSZ, SIG_IGN);
        // The soft and hard limits are equal, so the child cannot raise its own limit.
        const rlimit file_size{limit, limit};
        // Exit status 2 marks a failed setup, apart from 1 (the save failed) and 0 (the save was
        // reported done).
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(2);
        _exit(save_xml_document(folder.file("sync.xml").c_str(), document.get()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save was reported done";
    // EXPECT_TRUE on == keeps the contents of a large file out of the failure message.
    EXPECT_TRUE(folder.read("sync.xml") == old_text) << "the old file was replaced";
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"sync.xml"});
}

// One byte short of the new size, and a limit that cuts a write in its middle.
INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest, ::testing::Values(1, 4000),
                         [](const auto& info) { return "ShortBy" + std::to_string(info.param); });

// ---- The files the publisher saves ---------------------------------------------------------

// Each way a save can fail.
const auto save_faults = ::testing::Values(
    DiskFault{"DiskIsFull", "posix/io/rw/write", ENOSPC}, DiskFault{"WriteFails", "posix/io/rw/write", EIO},
    DiskFault{"CloseFails", "posix/io/oc/close", EIO}, DiskFault{"RenameFails", "posix/io/dir/rename", EIO});

class SyncListSaveTest : public FaultTest, public ::testing::WithParamInterface<DiskFault> {};

// The first, unfaulted update creates sync.xml, so the faulted second update has a file to
// replace. After the fault the file must be byte-equal, must still parse, and the error line must
// name the path in angle brackets.
TEST_P(SyncListSaveTest, AFailedUpdateKeepsTheListAsItWas) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    const std::string path = folder.file("sync.xml");
    ASSERT_TRUE(update_sync_entry(path.c_str(), "p1", "a.mp4", 0x1a, 3, false));
    const std::string before = folder.read("sync.xml");
    {
        InjectedFault fault(GetParam().point, GetParam().error);
        EXPECT_FALSE(update_sync_entry(path.c_str(), "p1", "b.mp4", 0x2b, 4, false));
    }
    EXPECT_EQ(folder.read("sync.xml"), before);
    EXPECT_TRUE(parses(path));
    EXPECT_TRUE(harness.logged("ERROR: Failed to save file <" + path + ">")) << harness.log();
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncListSaveTest, save_faults, disk_faults::fault_name);

// The line of a failed save shows the control characters of the file's path as \\xHH: here a
// sync.xml whose folder, named with a line break, is not there.
TEST(FailedSaveLineTest, ShowsControlCharactersOfThePathEscaped) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    // The folder name holds a line break followed by text shaped like a log line. The folder does
    // not exist, so the save fails.
    const std::string path = folder.file("gone\n00:00:00.00 INFO : Ready/sync.xml");
    EXPECT_FALSE(update_sync_entry(path.c_str(), "p1", "a.mp4", 0x1a, 3, false));
    const std::string shown = folder.file("gone\\x0A00:00:00.00 INFO : Ready/sync.xml");
    // The line break must appear as \x0A with uppercase hex digits, and the raw path must appear
    // nowhere in the log, so the path cannot start a log line of its own.
    EXPECT_TRUE(harness.logged("ERROR: Failed to save file <" + shown + ">\n")) << harness.log();
    EXPECT_FALSE(harness.logged(path)) << harness.log();
}

// Login and activation against the web-service stand-in, with each fault at each save of
// post.xml.
class PostXmlSaveTest : public FaultTest, public ::testing::WithParamInterface<DiskFault> {
  protected:
    static constexpr const char* user = "alice";
    static constexpr const char* password = "secret";
    // SetUp writes these exact bytes to post.xml, and the tests compare the file against them
    // after a failed save.
    static constexpr const char* original = "<publish publishto=\"lumenraweb\" id=\"p7\"/>";

    void SetUp() override {
        FaultTest::SetUp();
        // FaultTest::SetUp may skip the test; the rest must not run in that case.
        if (IsSkipped()) return;
        std::string error;
        stand_in_ = WebServiceStandIn::start(
            {user, password, "http://127.0.0.1:9/a/c?sv=2015-04-05", "", "", ""}, error);
        ASSERT_TRUE(stand_in_) << error;
        // Points the publisher's web_service_url at the local WebServiceStandIn just started.
        set_publisher_settings(
            PublisherSettings::parse("web_service_url = " + stand_in_->base_url() + "\n", "test"));
        folder_.write("post.xml", original);
        // The tests act on the tree parsed back from post.xml, with the credentials added to it in
        // memory only.
        document_.reset(xmlReadFile(folder_.file("post.xml").c_str(), nullptr, XML_PARSE_NONET));
        ASSERT_NE(document_, nullptr);
        xml_add_credentials(document_.get(), user, password);
    }
    // Resets the global settings so later tests do not see this server's address.
    void TearDown() override { set_publisher_settings(PublisherSettings{}); }

    RenderFolder folder_;
    // Members are built in declaration order, so folder_ exists before harness_ takes its path.
    PublisherHarness harness_{folder_.path()};
    std::optional<WebServiceStandIn> stand_in_;
    Document document_;
};

TEST_P(PostXmlSaveTest, AfterTheLoginAFailedSaveEndsThePathAndKeepsTheFile) {
    const std::string path = folder_.file("post.xml");
    SerializedDocument serialized(document_.get());
    int exit_code = 0;
    {
        InjectedFault fault(GetParam().point, GetParam().error);
        // Login succeeds and then the save of post.xml fails. The path must stop there with exit
        // code 1, before sync.xml is ever created.
        exit_code = run_web_service_path(document_.get(), serialized, user, password, folder_.path().c_str(),
                                         path.c_str(), false);
    }
    EXPECT_EQ(exit_code, 1);
    EXPECT_TRUE(harness_.logged("INFO : Login credentials verified")) << harness_.log();
    EXPECT_TRUE(harness_.logged("ERROR: Failed to save file <" + path + ">")) << harness_.log();
    EXPECT_EQ(folder_.read("post.xml"), original);
    EXPECT_FALSE(folder_.exists("sync.xml"));
}

TEST_P(PostXmlSaveTest, AfterTheActivationAFailedSaveIsLoggedAndKeepsTheFile) {
    const std::string path = folder_.file("post.xml");
    // The activation address is the server's base URL followed by WEB_SERVICE_HANDLER.
    const std::string address = stand_in_->base_url() + WEB_SERVICE_HANDLER;
    qv_http_socket socket;
    bool activated = false;
    {
        InjectedFault fault(GetParam().point, GetParam().error);
        // The server accepts the activation, so the call returns true even though the save that
        // follows fails. The failure shows only in the log, and post.xml keeps its old bytes.
        activated = web_service_activate(&socket, address.c_str(), document_.get(), path.c_str());
    }
    EXPECT_TRUE(activated) << harness_.log();
    EXPECT_TRUE(harness_.logged("INFO : Publication was activated successfully"));
    EXPECT_TRUE(harness_.logged("ERROR: Failed to save file <" + path + ">")) << harness_.log();
    EXPECT_EQ(folder_.read("post.xml"), original);
}

INSTANTIATE_TEST_SUITE_P(Faults, PostXmlSaveTest, save_faults, disk_faults::fault_name);

}  // namespace
