// The render cache (upload order of the render folder) and the sync list sync.xml.
#include "web_service/render_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "program/publish_log.h"
#include "render_folder.h"
#include "veltcore.h"

using publisher_test::RenderFolder;

namespace {

// Collects the entry names in list order, so one comparison checks both which files were listed
// and the order they came in.
std::vector<std::string> names(const qv_vector<ft_entry>& list) {
    std::vector<std::string> result;
    for (uint32_t i = 0; i < list.count; ++i) result.emplace_back(list.items[i].name);
    return result;
}

// Linear search by exact, case-sensitive byte comparison. It returns a pointer into the list's own
// storage, or null when no entry has that name.
const ft_entry* find(const qv_vector<ft_entry>& list, const std::string& name) {
    for (uint32_t i = 0; i < list.count; ++i) {
        if (name == list.items[i].name) return &list.items[i];
    }
    return nullptr;
}

// The entries of a sync.xml as the publisher reads them.
std::vector<ft_entry> read_entries(const std::string& path) {
    qv_vector<ft_entry> list;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network while it reads the
    // file.
    read_sync_list(list, xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
    // Copies the entries into a std::vector so tests can use size() and indexing.
    return std::vector<ft_entry>(list.items, list.items + list.count);
}

void set_stamp(const std::string& path, time_t seconds, long nanoseconds) {
    // Access and modification time both get the same fixed value with a nonzero nanosecond part,
    // so the stamp read later does not depend on when the test runs.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A fatal assertion in a helper returns only from the helper, which is why gtest requires such
    // helpers to return void.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Records `name` in the folder's sync.xml as it is on disk now.
void record(const RenderFolder& folder, const std::string& name) {
    // Stamp and size are read at the moment of the call, so a later write to the file makes the
    // entry stale. The id "pub1" only ends up in the file when this call creates sync.xml; an
    // existing root keeps its id.
    std::string path = folder.file(name);
    ASSERT_TRUE(update_sync_entry(folder.file("sync.xml").c_str(), "pub1", name.c_str(),
                                  file_get_modified_ts(path.c_str()), file_size(path.c_str()), false));
}

// After the lowercase poster.jpg comes plain byte order. Every uppercase ASCII letter sorts before
// every lowercase one, so "A.mp4" (0x41) < "Poster.jpg" (0x50) < "SYNC.XML" (0x53) < "b.mp4"
// (0x62). The name starting with byte 0xC3 sorts after all ASCII.
TEST(RenderCacheTest, PosterFirstThenByteOrderWithoutThePublishersOwnFiles) {
    RenderFolder folder;
    // sync.xml, post.xml and publish.log are left out only under these exact lowercase names.
    // "SYNC.XML" is listed as an ordinary file, and "Poster.jpg" takes its byte-order place rather
    // than the first one.
    for (const char* name : {"b.mp4", "A.mp4", "poster.jpg", "sync.xml", "post.xml", "publish.log",
                             "Poster.jpg", "SYNC.XML", "\xc3\xa9t\xc3\xa9.mov"}) {
        folder.write(name, "x");
    }
    qv_vector<ft_entry> list;
    ASSERT_TRUE(scan_render_cache(folder.path().c_str(), list));
    EXPECT_EQ(names(list), (std::vector<std::string>{"poster.jpg", "A.mp4", "Poster.jpg", "SYNC.XML", "b.mp4",
                                                     "\xc3\xa9t\xc3\xa9.mov"}));
    const ft_entry* first = find(list, "A.mp4");
    ASSERT_NE(first, nullptr);
    // Each file holds the single byte "x", so the listed size is 1.
    EXPECT_EQ(first->size, 1);
    EXPECT_EQ(first->modified, file_get_modified_ts(folder.file("A.mp4").c_str()));
    // A plain scan leaves the flag at 0, even with a sync.xml present in the folder.
    EXPECT_EQ(first->up_to_date, 0);
}

// A save killed midway leaves its temporary file beside sync.xml or post.xml; it is the
// publisher's, never a file of the publication. Names that only look alike are files.
TEST(RenderCacheTest, WhatAKilledSaveLeftIsNotListed) {
    RenderFolder folder;
    // Of these names, only the two made of "sync.xml." or "post.xml." plus "save-" and six letters
    // or digits are left out. A three-character suffix, an underscore in the suffix, or another
    // base name such as clip.mp4 keeps the file listed.
    for (const char* name : {"a.mp4", "sync.xml.save-Ab3dE9", "post.xml.save-x1Y2z3", "sync.xml.save-abc",
                             "clip.mp4.save-abcdef", "post.xml.save-ab_def"}) {
        folder.write(name, "x");
    }
    qv_vector<ft_entry> list;
    ASSERT_TRUE(scan_render_cache(folder.path().c_str(), list));
    // The names that stay still come back in byte order.
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.mp4", "clip.mp4.save-abcdef", "post.xml.save-ab_def",
                                                     "sync.xml.save-abc"}));
}

// Links are not followed (they could publish files from outside the folder); each entry that
// is not a regular file is named once in the log and left out.
TEST(RenderCacheTest, EntriesThatAreNotRegularFilesAreNamedAndLeftOut) {
    RenderFolder folder;
    RenderFolder outside;
    outside.write("secret.txt", "not for publication");
    folder.write("a.mp4", "a");
    // This link points at a regular file inside the same folder and is still left out: an entry is
    // judged as a link, not by its target.
    std::filesystem::create_symlink(folder.file("a.mp4"), folder.file("link to a.mp4"));
    std::filesystem::create_symlink(outside.file("secret.txt"), folder.file("secret.txt"));
    // The target never exists, so following this link would find nothing.
    std::filesystem::create_symlink(outside.file("gone"), folder.file("dangling"));
    std::filesystem::create_directory(folder.file("extras"));
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    // The log lives in the other folder so the scanned folder holds only the entries under test.
    const std::string log_path = outside.file("publish.log");
    log_init(std::fopen(log_path.c_str(), "a"));

    qv_vector<ft_entry> list;
    ASSERT_TRUE(scan_render_cache(folder.path().c_str(), list));
    // Closing the log before reading it makes sure the WARN lines have reached the file.
    log_close();
    EXPECT_EQ(names(list), std::vector<std::string>{"a.mp4"});
    const std::string log = outside.read("publish.log");
    for (const char* name : {"link to a.mp4", "secret.txt", "dangling", "extras", "pipe"}) {
        const std::string line = std::string("WARN : Skipped (not a regular file): ") + name + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << name << "\n" << log;
        // find and rfind agree only when the line occurs exactly once, so a name logged twice
        // fails here.
        EXPECT_EQ(log.find(line), log.rfind(line)) << name;
    }
}

// A name the storage would not keep as it is: a backslash becomes "/" there (and "..\\" steps out
// of the publication), bytes that are not UTF-8 are refused, and a character XML cannot carry
// makes every later listing fail. Such a file is named in the log, as readable text, and left out.
struct StorableNameCase {
    // Names the case in test output; the file name itself may hold bytes that print badly.
    const char* label;
    std::string name;
    bool listed;
    std::string shown;  // in the WARN line of a name left out
};
// gtest calls PrintTo to show a parameter in failure messages. Printing only the label keeps raw,
// possibly invalid bytes out of the output.
void PrintTo(const StorableNameCase& c, std::ostream* out) {
    *out << c.label;
}

class StorableNameTest : public ::testing::TestWithParam<StorableNameCase> {};

TEST_P(StorableNameTest, OnlyNamesTheStorageKeepsAreListed) {
    const StorableNameCase& c = GetParam();
    RenderFolder folder;
    RenderFolder outside;
    folder.write("a.mp4", "a");
    folder.write(c.name, "x");
    log_init(std::fopen(outside.file("publish.log").c_str(), "a"));
    qv_vector<ft_entry> list;
    ASSERT_TRUE(scan_render_cache(folder.path().c_str(), list));
    log_close();

    const std::string log = outside.read("publish.log");
    if (c.listed) {
        std::vector<std::string> expected = {"a.mp4", c.name};
        // std::string comparison orders bytes as unsigned values, the same byte order the scan
        // uses. Names with bytes above 0x7F therefore sort here as the scan returns them.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(list), expected);
        // A name that is kept must not produce any log line at all.
        EXPECT_EQ(log, "");
    } else {
        EXPECT_EQ(names(list), std::vector<std::string>{"a.mp4"});
        // In the WARN line each refused byte is written as \x and two uppercase hex digits, while
        // a backslash stays a single backslash, as the Latin1 and BackslashesAndDotSegments cases
        // show.
        EXPECT_NE(log.find("WARN : Skipped (name the storage cannot keep): " + c.shown + "\n"),
                  std::string::npos)
            << log;
    }
}

// Tab, line feed and carriage return are kept while the bell byte is refused; these three are the
// only characters below 0x20 that XML 1.0 allows. A name of dots alone, or with characters a URL
// must escape, is kept as it is. The lambda names each instance by its label.
INSTANTIATE_TEST_SUITE_P(
    Names, StorableNameTest,
    ::testing::Values(StorableNameCase{"BackslashesAndDotSegments", "..\\pub0011\\poster.jpg", false,
                                       "..\\pub0011\\poster.jpg"},
                      StorableNameCase{"Backslash", "AC\\DC.txt", false, "AC\\DC.txt"},
                      StorableNameCase{"Latin1", "\xe9t\xe9.txt", false, "\\xE9t\\xE9.txt"},
                      StorableNameCase{"OverlongSlash", "\xc0\xaf.txt", false, "\\xC0\\xAF.txt"},
                      StorableNameCase{"Surrogate", "\xed\xa0\x80.txt", false, "\\xED\\xA0\\x80.txt"},
                      StorableNameCase{"ControlCharacter", "bell\x07.txt", false, "bell\\x07.txt"},
                      StorableNameCase{"NotACharacter", "\xef\xbf\xbe.txt", false, "\\xEF\\xBF\\xBE.txt"},
                      StorableNameCase{"Utf8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xac.mp4", true, ""},
                      StorableNameCase{"TabAndLineBreaks", "a\tb\nc\rd.txt", true, ""},
                      StorableNameCase{"CharactersAUrlEscapes", "my clip #1 & 50% +?.mp4", true, ""},
                      StorableNameCase{"Dots", "...", true, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RenderCacheTest, EmptyPosterIsNotListed) {
    RenderFolder folder;
    // An empty poster.jpg is left out, while the equally empty clip.mp4 below is listed.
    folder.write("poster.jpg", "");
    folder.write("clip.mp4", "");
    qv_vector<ft_entry> list;
    ASSERT_TRUE(scan_render_cache(folder.path().c_str(), list));
    EXPECT_EQ(names(list), std::vector<std::string>{"clip.mp4"});
}

TEST(RenderCacheTest, FolderThatCannotBeListedLeavesTheListUntouched) {
    RenderFolder folder;
    qv_vector<ft_entry> list;
    // The path names nothing on disk, so the scan fails and returns false.
    EXPECT_FALSE(scan_render_cache(folder.file("missing").c_str(), list));
    // On failure the list keeps its count, here zero.
    EXPECT_EQ(list.count, 0u);
}

// How a recorded entry compares with the file on disk.
struct MarkCase {
    const char* name;
    // A printf format string; a case without %s comes out unchanged, so the empty NoAttributes
    // text yields no attributes element.
    const char* attributes;  // the <attributes> element of the entry; %s = the file's stamp in hex
    bool up_to_date;
};
void PrintTo(const MarkCase& c, std::ostream* out) {
    *out << c.name;
}

class MarkUnchangedTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkUnchangedTest, MarksOnlyFilesWhoseStampAndSizeBothMatch) {
    RenderFolder folder;
    folder.write("clip.mp4", "12345");
    // The file holds five bytes, so only size="5" matches. The stamp is fixed before it is read,
    // so the hex text below is exactly what the code compares against.
    set_stamp(folder.file("clip.mp4"), 1700000000, 123456789);
    char stamp[32];
    // The stamp is written as lowercase hex without a prefix, the form update_sync_entry stores
    // (see LargeStampsSurviveTheRoundTrip).
    std::snprintf(stamp, sizeof stamp, "%llx",
                  static_cast<unsigned long long>(file_get_modified_ts(folder.file("clip.mp4").c_str())));
    char attributes[256];
    // StampDiffers puts "1" in front of the hex digits, giving a different, larger number than the
    // file's stamp.
    std::snprintf(attributes, sizeof attributes, GetParam().attributes, stamp);
    folder.write("sync.xml", std::string("<publish id=\"p\"><file><name filename=\"clip.mp4\"/>") +
                                 attributes + "</file></publish>");

    qv_vector<ft_entry> list;
    // The folder holds only clip.mp4 besides sync.xml, and sync.xml is not part of the result.
    ASSERT_TRUE(mark_unchanged_files(folder.path().c_str(), list));
    ASSERT_EQ(names(list), std::vector<std::string>{"clip.mp4"});
    // In these cases the flag is 1 exactly when both values parse in full and equal the file's. A
    // trailing "-" or " bytes", a minus sign or a missing size all count as a mismatch.
    EXPECT_EQ(list.items[0].up_to_date, GetParam().up_to_date ? 1 : 0);
}

// Element names match in any case (ATTRIBUTES still counts), but each value must be a whole
// number.
INSTANTIATE_TEST_SUITE_P(
    Entries, MarkUnchangedTest,
    ::testing::Values(MarkCase{"Same", "<attributes modified=\"%s\" size=\"5\"/>", true},
                      MarkCase{"ElementNamesInOtherCase", "<ATTRIBUTES modified=\"%s\" size=\"5\"/>", true},
                      MarkCase{"SizeDiffers", "<attributes modified=\"%s\" size=\"4\"/>", false},
                      MarkCase{"StampDiffers", "<attributes modified=\"1%s\" size=\"5\"/>", false},
                      MarkCase{"SizeMissing", "<attributes modified=\"%s\"/>", false},
                      MarkCase{"StampNotANumber", "<attributes modified=\"%s-\" size=\"5\"/>", false},
                      MarkCase{"SizeNotANumber", "<attributes modified=\"%s\" size=\"5 bytes\"/>", false},
                      MarkCase{"SizeNegative", "<attributes modified=\"%s\" size=\"-5\"/>", false},
                      MarkCase{"NoAttributes", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncListTest, RecordedFilesAreUpToDateUntilChanged) {
    RenderFolder folder;
    folder.write("a.mp4", "aaa");
    folder.write("b.mp4", "bbb");
    record(folder, "a.mp4");
    record(folder, "b.mp4");
    // The rewrite gives b.mp4 four bytes instead of three, so its recorded size no longer matches
    // even if the stamp has not moved.
    folder.write("b.mp4", "bbbb");

    qv_vector<ft_entry> list;
    mark_unchanged_files(folder.path().c_str(), list);
    // The return value is not checked; the entries come back in byte order, a before b.
    ASSERT_EQ(names(list), (std::vector<std::string>{"a.mp4", "b.mp4"}));
    EXPECT_EQ(list.items[0].up_to_date, 1);
    EXPECT_EQ(list.items[1].up_to_date, 0);
}

TEST(SyncListTest, EntriesOfFilesThatLeftTheFolderAreRemoved) {
    RenderFolder folder;
    for (const char* name : {"old.mp4", "kept.mp4", "gone.jpg"}) {
        // Each file holds its own name as text, so the three sizes differ.
        folder.write(name, name);
        record(folder, name);
    }
    std::filesystem::remove(folder.file("old.mp4"));
    std::filesystem::remove(folder.file("gone.jpg"));

    qv_vector<ft_entry> list;
    // Besides marking, mark_unchanged_files rewrites sync.xml without the entries of files no
    // longer in the folder.
    mark_unchanged_files(folder.path().c_str(), list);
    std::vector<ft_entry> entries = read_entries(folder.file("sync.xml"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "kept.mp4");
    // The entry that stays still vouches for its unchanged file.
    EXPECT_EQ(list.items[0].up_to_date, 1);

    std::filesystem::remove(folder.file("kept.mp4"));
    qv_vector<ft_entry> empty;
    // With the folder empty, the result is empty and sync.xml keeps no entry.
    mark_unchanged_files(folder.path().c_str(), empty);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_TRUE(read_entries(folder.file("sync.xml")).empty());
}

TEST(SyncListTest, UnparsableSyncFileIsDeletedAndTheNextUpdateStartsANewOne) {
    RenderFolder folder;
    folder.write("a.mp4", "aaa");
    record(folder, "a.mp4");
    std::string whole = folder.read("sync.xml");
    // Keeping only the first half of a freshly recorded sync.xml leaves it not well-formed.
    folder.write("sync.xml", whole.substr(0, whole.size() / 2));

    qv_vector<ft_entry> list;
    // A broken sync.xml is not a failure. The call returns true, deletes the file and treats every
    // file as changed.
    EXPECT_TRUE(mark_unchanged_files(folder.path().c_str(), list));
    EXPECT_FALSE(folder.exists("sync.xml"));
    EXPECT_EQ(list.items[0].up_to_date, 0);

    // With no sync.xml left, update_sync_entry starts a new one whose root carries the id passed
    // now.
    ASSERT_TRUE(update_sync_entry(folder.file("sync.xml").c_str(), "pub2", "a.mp4", 7, 3, false));
    xmlDocPtr document = xmlReadFile(folder.file("sync.xml").c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    // xmlGetProp returns a string the caller must release with xmlFree, as done below.
    xmlChar* id = xmlGetProp(xmlDocGetRootElement(document), BAD_CAST "id");
    EXPECT_STREQ(reinterpret_cast<char*>(id), "pub2");
    xmlFree(id);
    xmlFreeDoc(document);
}

// A sync.xml that cannot be read is deleted and vouches for nothing; libxml2's reports of what
// is wrong with it stay off the publisher's standard error, which is not the user's log.
struct DamagedSyncListCase {
    const char* name;
    std::string text;
};
void PrintTo(const DamagedSyncListCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedSyncListTest : public ::testing::TestWithParam<DamagedSyncListCase> {};

TEST_P(DamagedSyncListTest, IsDeletedWithoutAWordOnStandardError) {
    RenderFolder folder;
    folder.write("a.mp4", "aaa");
    record(folder, "a.mp4");
    // Overwrites the valid sync.xml just recorded with the damaged text.
    folder.write("sync.xml", GetParam().text);

    qv_vector<ft_entry> list;
    // Standard error is captured only around the call, so any libxml2 message printed there shows
    // up in the comparison.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(mark_unchanged_files(folder.path().c_str(), list));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(folder.exists("sync.xml"));
    // a.mp4 is still listed, just not up to date.
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.items[0].up_to_date, 0);
}

// Each case damages the file another way: cut short inside an element, no XML at all, an encoding
// name the parser does not know, and bytes the declared encoding cannot decode.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSyncListTest,
    ::testing::Values(
        DamagedSyncListCase{"CutShort",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish id=\"p1\">\n\t<file>"},
        DamagedSyncListCase{"NotXml", "sync"},
        DamagedSyncListCase{"UnknownEncoding", "<?xml version=\"1.0\" encoding=\"bogus\"?><publish/>"},
        DamagedSyncListCase{"TextItsEncodingCannotDecode",
                            "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><publish id=\"\x8f\xff\xff\xff\"/>"}),
    [](const auto& info) { return std::string(info.param.name); });

// a.mp4 and A.mp4 get separate entries because names compare exactly. The third call changes the
// first entry in place rather than adding a third.
TEST(SyncListTest, UpdateAddsChangesAndRemovesEntriesByExactName) {
    RenderFolder folder;
    std::string path = folder.file("sync.xml");
    ASSERT_TRUE(update_sync_entry(path.c_str(), "p", "a.mp4", 0xfedcba9876543210ull, 10, false));
    ASSERT_TRUE(update_sync_entry(path.c_str(), "p", "A.mp4", 1, 20, false));
    ASSERT_TRUE(update_sync_entry(path.c_str(), "p", "a.mp4", 2, 30, false));
    std::vector<ft_entry> entries = read_entries(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].name, "a.mp4");
    // The first stamp, 0xfedcba9876543210, is replaced by 2, and the size 10 by 30.
    EXPECT_EQ(entries[0].modified, 2u);
    EXPECT_EQ(entries[0].size, 30);
    // The entry added later stays second, so an update does not move an entry.
    EXPECT_STREQ(entries[1].name, "A.mp4");

    // Removing a name that has no entry succeeds and changes nothing.
    ASSERT_TRUE(update_sync_entry(path.c_str(), "p", "unknown.mp4", 0, 0, true));
    EXPECT_EQ(read_entries(path).size(), 2u);
    // Removal succeeds with an empty id.
    ASSERT_TRUE(update_sync_entry(path.c_str(), "", "a.mp4", 0, 0, true));
    entries = read_entries(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "A.mp4");
}

TEST(SyncListTest, LargeStampsSurviveTheRoundTrip) {
    RenderFolder folder;
    std::string path = folder.file("sync.xml");
    // Both extremes are used: a stamp with the top bit set, which would be negative as int64_t,
    // and the largest size int64_t holds.
    ASSERT_TRUE(update_sync_entry(path.c_str(), "p", "a.mp4", 0xfedcba9876543210ull, INT64_MAX, false));
    std::vector<ft_entry> entries = read_entries(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].modified, 0xfedcba9876543210ull);
    EXPECT_EQ(entries[0].size, INT64_MAX);
    // The stamp is saved as lowercase hex without "0x"; this value takes all 16 digits.
    EXPECT_NE(folder.read("sync.xml").find("modified=\"fedcba9876543210\""), std::string::npos);
}

TEST(SyncListTest, ElementNamesMatchInAnyCase) {
    RenderFolder folder;
    folder.write(
        "sync.xml",
        "<PUBLISH id=\"p\"><FILE><Name filename=\"a.mp4\"/><Attributes modified=\"1\" size=\"2\"/></FILE>"
        "<file><name FileName=\"b.mp4\"/></file></PUBLISH>");
    std::vector<ft_entry> entries = read_entries(folder.file("sync.xml"));
    ASSERT_EQ(entries.size(), 1u);  // an attribute name in other case is not read: no name
    EXPECT_STREQ(entries[0].name, "a.mp4");
    // The entry whose element names are all in other case is read fully, size included.
    EXPECT_EQ(entries[0].size, 2);

    // The update finds the entry with uppercase elements and rewrites it instead of adding a
    // second one.
    ASSERT_TRUE(update_sync_entry(folder.file("sync.xml").c_str(), "p", "a.mp4", 5, 6, false));
    entries = read_entries(folder.file("sync.xml"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].modified, 5u);
    EXPECT_EQ(entries[0].size, 6);
}

TEST(SyncListTest, RefusedUpdatesLeaveTheFileAsItWas) {
    RenderFolder folder;
    std::string path = folder.file("sync.xml");
    // A null id, a null name or an empty name is refused before anything is written, so no
    // sync.xml appears.
    EXPECT_FALSE(update_sync_entry(path.c_str(), nullptr, "a.mp4", 1, 1, false));
    EXPECT_FALSE(update_sync_entry(path.c_str(), "p", nullptr, 1, 1, false));
    EXPECT_FALSE(update_sync_entry(path.c_str(), "p", "", 1, 1, false));
    EXPECT_FALSE(folder.exists("sync.xml"));

    folder.write("sync.xml", "<publish");
    // Here an existing file that does not parse makes the update refuse. Unlike
    // mark_unchanged_files, it leaves the file byte for byte as it was.
    EXPECT_FALSE(update_sync_entry(path.c_str(), "p", "a.mp4", 1, 1, false));
    EXPECT_EQ(folder.read("sync.xml"), "<publish");

    // The parent folder does not exist, so the file cannot be created.
    EXPECT_FALSE(create_sync_file(folder.file("missing/sync.xml").c_str(), "p"));
}

TEST(SyncListTest, NewFileHoldsOnlyItsRootWithTheId) {
    RenderFolder folder;
    ASSERT_TRUE(create_sync_file(folder.file("sync.xml").c_str(), "pub-7"));
    // The file holds exactly the XML declaration and an empty publish root with the id, each
    // followed by a newline.
    EXPECT_EQ(folder.read("sync.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish id=\"pub-7\"/>\n");
}

}  // namespace
