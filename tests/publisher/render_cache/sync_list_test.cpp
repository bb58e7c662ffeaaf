// sync.xml held in memory (SyncList) and the schedule of its saves: the saved bytes are those
// that the same changes made one by one on the file leave there, found by a plain reference
// that parses, changes and saves the file for every change, as the format's rules say.
#include "web_service/sync_list.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <ostream>
#include <string>
#include <vector>

#include "render_folder.h"
#include "veltcore.h"

using publisher_test::RenderFolder;

namespace {

// One step of a sequence: either record the name with stamp and size, or remove it, in which case
// stamp and size are unused.
struct Change {
    bool remove;
    const char* name;
    uint64_t modified;
    int64_t size;
};
Change put(const char* name, uint64_t modified, int64_t size) {
    return {false, name, modified, size};
}
Change drop(const char* name) {
    return {true, name, 0, 0};
}

// True for an element whose name equals the given one in any case, as the publisher matches
// element names. Text and comment nodes never match.
bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST name) == 0;
}

// The change applied to the file the plain way: parse, walk the entries for the first that
// names the file, change it, save the whole document formatted.
void reference_change(const std::string& path, const char* id, const Change& change) {
    // The id is used only when the file is created here; an existing root keeps its own id.
    if (!file_exists(path.c_str())) {
        ASSERT_TRUE(create_sync_file(path.c_str(), id));
    }
    // XML_PARSE_NOBLANKS drops whitespace-only text, so the formatted save below re-indents the
    // document the same way however the file was laid out.
    xmlDocPtr document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    ASSERT_NE(document, nullptr);
    // Each top-level sibling named publish is changed. When the root is something else, as in
    // RootThatIsNotPublish, nothing changes, but the file is still saved formatted.
    for (xmlNode* root = xmlDocGetRootElement(document); root; root = root->next) {
        if (!named(root, "publish")) continue;
        xmlNode* match = nullptr;
        // Only the first file element with a name element carrying exactly this filename matches.
        // An entry with two name elements matches on either of them.
        for (xmlNode* file = root->children; file && !match; file = file->next) {
            if (!named(file, "file")) continue;
            for (xmlNode* child = file->children; child && !match; child = child->next) {
                if (!named(child, "name")) continue;
                xmlChar* filename = xmlGetProp(child, BAD_CAST "filename");
                // Exact byte comparison, so "A.mp4" never matches "a.mp4"; a name element without
                // filename is skipped.
                if (filename && std::string(reinterpret_cast<char*>(filename)) == change.name) match = file;
                xmlFree(filename);
            }
        }
        // The stamp is lowercase hex without a prefix and the size is decimal, the forms the file
        // stores.
        const std::string stamp = [&] {
            char text[32];
            std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(change.modified));
            return std::string(text);
        }();
        const std::string size = std::to_string(change.size);
        // Only the first matching entry is deleted, so a name recorded twice needs two removals
        // (RepeatedNameRemovedOneEntryAtATime).
        if (match && change.remove) {
            xmlUnlinkNode(match);
            xmlFreeNode(match);
        } else if (match) {
            // Only the first attributes element is updated. An entry without one gets none added,
            // so EntryWithoutAttributes stays bare.
            for (xmlNode* child = match->children; child; child = child->next) {
                if (!named(child, "attributes")) continue;
                xmlSetProp(child, BAD_CAST "modified", BAD_CAST stamp.c_str());
                xmlSetProp(child, BAD_CAST "size", BAD_CAST size.c_str());
                break;
            }
        } else if (!change.remove) {
            xmlNode* file = xmlNewChild(root, nullptr, BAD_CAST "file", nullptr);
            xmlSetProp(xmlNewChild(file, nullptr, BAD_CAST "name", nullptr), BAD_CAST "filename",
                       BAD_CAST change.name);
            xmlNode* attributes = xmlNewChild(file, nullptr, BAD_CAST "attributes", nullptr);
            xmlSetProp(attributes, BAD_CAST "modified", BAD_CAST stamp.c_str());
            xmlSetProp(attributes, BAD_CAST "size", BAD_CAST size.c_str());
        }
    }
    // xmlSaveFormatFile returns the number of bytes written, or -1 on error; format 1 indents the
    // output.
    ASSERT_GT(xmlSaveFormatFile(path.c_str(), document, 1), 0);
    xmlFreeDoc(document);
}

struct SequenceCase {
    const char* name;
    const char* before;  // sync.xml before the changes; null: no file
    std::vector<Change> changes;
};
void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.name;
}

class InMemorySyncListTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(InMemorySyncListTest, OneSaveWritesWhatTheChangesOneByOneWouldHaveWritten) {
    const SequenceCase& sequence = GetParam();
    // Three folders with the same start: the plain reference, update_sync_entry applied once per
    // change, and SyncList with a single save.
    RenderFolder reference, one_by_one, in_memory;
    if (sequence.before) {
        for (const RenderFolder* folder : {&reference, &one_by_one, &in_memory}) {
            folder->write("sync.xml", sequence.before);
        }
    }
    SyncList list(in_memory.file("sync.xml"));
    // Loading comes before the first change, so the list starts from the file as it is.
    list.load();
    for (const Change& change : sequence.changes) {
        reference_change(reference.file("sync.xml"), "pub-9", change);
        update_sync_entry(one_by_one.file("sync.xml").c_str(), "pub-9", change.name, change.modified,
                          change.size, change.remove);
        if (change.remove) {
            list.remove(change.name);
        } else {
            list.record("pub-9", change.name, change.modified, change.size);
        }
    }
    // Only now is the in-memory list written. Both files must then match the reference byte for
    // byte.
    ASSERT_TRUE(list.save());
    const std::string expected = reference.read("sync.xml");
    EXPECT_EQ(in_memory.read("sync.xml"), expected);
    EXPECT_EQ(one_by_one.read("sync.xml"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, InMemorySyncListTest,
    testing::Values(
        SequenceCase{"FromNoFile",
                     nullptr,
                     {put("b.mp4", 0x10, 5), put("a.mp4", 0xfedcba9876543210ull, INT64_MAX),
                      put("A.mp4", 1, 2), put("b.mp4", 0x11, 6), drop("a.mp4"), drop("missing.mp4"),
                      put("a.mp4", 3, 4), put("c.jpg", 0, 0)}},
        SequenceCase{
            "RepeatedNamesAndElementsInOtherCase",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PUBLISH id=\"old\"><FILE><Name filename=\"a.mp4\"/>"
            "<Attributes modified=\"1\" size=\"2\"/></FILE><file><name filename=\"a.mp4\"/>"
            "<attributes modified=\"3\" size=\"4\"/></file><file><name filename=\"x\"/><name "
            "filename=\"y\"/><attributes modified=\"5\" size=\"6\"/></file></PUBLISH>\n",
            {put("a.mp4", 7, 8), drop("a.mp4"), put("y", 11, 12), drop("x"), put("y", 13, 14),
             put("x", 15, 16)}},
        SequenceCase{
            "RepeatedNameRemovedOneEntryAtATime",
            "<publish id=\"p\"><file><name filename=\"a.mp4\"/><attributes modified=\"1\" size=\"2\"/>"
            "</file><file><name filename=\"a.mp4\"/><attributes modified=\"3\" size=\"4\"/></file>"
            "<file><name filename=\"b.mp4\"/><attributes modified=\"5\" size=\"6\"/></file></publish>\n",
            {drop("a.mp4"), put("a.mp4", 7, 8), drop("a.mp4"), drop("a.mp4"), put("a.mp4", 9, 10)}},
        SequenceCase{"EntryWithoutAttributes",
                     "<publish id=\"p\">\n  <file><name filename=\"a.mp4\"/></file>\n</publish>\n",
                     {put("a.mp4", 1, 1), put("b.mp4", 2, 2), drop("a.mp4"), put("a.mp4", 3, 3)}},
        SequenceCase{"RootThatIsNotPublish", "<other id=\"p\"/>\n", {put("a.mp4", 1, 1), drop("a.mp4")}},
        SequenceCase{
            "CommentsAndTextBesideTheEntries",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kept -->\n<publish id=\"p\"><!-- here -->"
            "<file><name filename=\"a.mp4\"/><attributes modified=\"1\" size=\"1\"/></file>text</publish>\n",
            {put("b.mp4", 2, 2), drop("a.mp4"), put("a.mp4", 3, 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InMemorySyncListMarkTest, ManyFilesAreMarkedAndStaleEntriesRemovedByExactName) {
    RenderFolder folder;
    const std::string path = folder.file("sync.xml");
    SyncList recorded(path);
    recorded.load();
    // 600 files: every third unchanged, every third with another size, every third unrecorded;
    // 300 recorded names that are not in the folder, some differing from a file only in case.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "clip" + std::to_string(i) + ".mp4";
        // Sizes cycle through 0 to 6 bytes by i % 7.
        folder.write(name, std::string(static_cast<size_t>(i % 7), 'x'));
        const std::string file = folder.file(name);
        if (i % 3 == 0)
            recorded.record("p", name.c_str(), file_get_modified_ts(file.c_str()), file_size(file.c_str()));
        // One byte more than the file holds, so the entry exists but is stale.
        if (i % 3 == 1)
            recorded.record("p", name.c_str(), file_get_modified_ts(file.c_str()),
                            file_size(file.c_str()) + 1);
    }
    for (int i = 0; i < 300; ++i) {
        // Odd i gives "CLIP<i>.mp4", which differs from the folder's "clip<i>.mp4" only in case
        // and must still count as absent. Even i gives "gone<i>.mp4".
        const std::string name = (i % 2 ? "CLIP" : "gone") + std::to_string(i) + ".mp4";
        recorded.record("p", name.c_str(), 1, 1);
    }
    // The save writes sync.xml into the folder being scanned; the count of 600 below shows it is
    // not listed.
    ASSERT_TRUE(recorded.save());

    qv_vector<ft_entry> cache;
    SyncList sync(path);
    // A fresh SyncList on the same path. Its entries are checked against the folder, and the
    // pruned result is what the reread below finds.
    ASSERT_TRUE(mark_unchanged_files(folder.path().c_str(), cache, sync));
    ASSERT_EQ(cache.count, 600u);
    for (uint32_t i = 0; i < cache.count; ++i) {
        // substr(4) drops "clip"; stoi reads the number and stops at ".mp4".
        const int number = std::stoi(std::string(cache.items[i].name).substr(4));
        EXPECT_EQ(cache.items[i].up_to_date, number % 3 == 0 ? 1 : 0) << cache.items[i].name;
    }
    qv_vector<ft_entry> left;
    read_sync_list(left, xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
    // 200 matching and 200 stale entries remain; all 300 names not in the folder are gone.
    EXPECT_EQ(left.count, 400u);  // the recorded files of the folder, none of the others
    for (uint32_t i = 0; i < left.count; ++i) EXPECT_EQ(std::string(left.items[i].name).rfind("clip", 0), 0u);
}

struct ScheduleCase {
    const char* name;
    double last_save_started;
    double last_save_finished;
    double now;
    bool due;
};
void PrintTo(const ScheduleCase& c, std::ostream* out) {
    *out << c.name;
}

class SyncSaveScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(SyncSaveScheduleTest, SavesWhenItIsCheapOrASecondHasPassed) {
    const ScheduleCase& c = GetParam();
    SyncSaveSchedule schedule(0);
    // The last save's start and end times; their difference is its cost.
    schedule.saved(c.last_save_started, c.last_save_finished);
    EXPECT_EQ(schedule.due(c.now), c.due);
}

// The cases fit a wait of twenty times the last save's cost, at most one second, counted from its
// end. A cost of 0.010 ending at 10.010 makes 10.150 early and 10.210 due. A cost of 0.500 caps at
// one second after 10.500, so 11.400 is early and 11.500 due.
INSTANTIATE_TEST_SUITE_P(
    Times, SyncSaveScheduleTest,
    testing::Values(ScheduleCase{"CheapSaveAfterTheNextFile", 10.000, 10.001, 10.030, true},
                    ScheduleCase{"CostlySaveWaitsForTwentyTimesItsCost", 10.000, 10.010, 10.150, false},
                    ScheduleCase{"CostlySaveAfterTwentyTimesItsCost", 10.000, 10.010, 10.210, true},
                    ScheduleCase{"VeryCostlySaveStillOnceASecond", 10.000, 10.500, 11.500, true},
                    ScheduleCase{"VeryCostlySaveNotBeforeASecond", 10.000, 10.500, 11.400, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSaveScheduleFirstTest, TheFirstFileIsSavedRightAway) {
    SyncSaveSchedule schedule(5.0);
    // With no save recorded, the schedule is due at once, at the very time it was created with.
    EXPECT_TRUE(schedule.due(5.0));
}

}  // namespace
