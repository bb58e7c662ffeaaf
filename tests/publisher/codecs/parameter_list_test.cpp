// The name/value list: ownership of the texts, growth, and the order of the sort.
#include "http/parameter_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Collects names in list order for comparison with expected vectors; every name must be non-null
// to build a std::string.
std::vector<std::string> names_of(const VParameterList& list) {
    std::vector<std::string> names;
    for (int index = 0; index < list.count; ++index) names.emplace_back(list.items[index].name);
    return names;
}

// Add skips a pair only when both texts are null, without allocating. An empty text is stored as
// null, so "", "" becomes a null/null pair that Append leaves out, giving other one pair.
TEST(ParameterListTest, EmptyTextsAreStoredAsNullAndDoubleNullPairsAreSkipped) {
    VParameterList list;
    list.Add(nullptr, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);

    list.Add("", "");
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.items[0].name, nullptr);
    EXPECT_EQ(list.items[0].value, nullptr);

    list.Add("Accept", "");
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.items[1].name, "Accept");
    EXPECT_EQ(list.items[1].value, nullptr);

    VParameterList other;
    other.Append(list);
    ASSERT_EQ(other.count, 1);
    EXPECT_STREQ(other.items[0].name, "Accept");
}

// Overwriting the caller's buffers after Add must not change the stored texts, and the stored name
// must be a different pointer.
TEST(ParameterListTest, TextsAreOwnedCopies) {
    char name[] = "comp";
    char value[] = "list";
    VParameterList list;
    list.Add(name, value);
    std::strcpy(name, "xxxx");
    std::strcpy(value, "yyyy");
    EXPECT_STREQ(list.items[0].name, "comp");
    EXPECT_STREQ(list.items[0].value, "list");
    EXPECT_NE(list.items[0].name, name);
}

// Capacity grows in steps of 16: sixteen adds fill it exactly, and the seventeenth raises it to 32
// with earlier pairs kept. Clear returns to zero capacity and a null array, and the next Add
// allocates 16 again.
TEST(ParameterListTest, GrowsBySixteenAndClearReleasesEverything) {
    VParameterList list;
    for (int index = 0; index < 16; ++index) list.Add(("n" + std::to_string(index)).c_str(), "v");
    EXPECT_EQ(list.capacity, 16);
    list.Add("n16", "v");
    EXPECT_EQ(list.capacity, 32);
    EXPECT_EQ(list.count, 17);
    EXPECT_STREQ(list.items[16].name, "n16");
    EXPECT_STREQ(list.items[0].name, "n0");

    list.Clear();
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    list.Add("again", nullptr);
    EXPECT_EQ(list.capacity, 16);
}

// Resize sets capacity to the given size: shrinking five pairs to 2 keeps a and b, and growing to
// 4 leaves count at 2 with the new slots null.
TEST(ParameterListTest, ResizeKeepsTheFirstPairsAndEmptiesTheRest) {
    VParameterList list;
    for (const char* name : {"a", "b", "c", "d", "e"}) list.Add(name, name);
    list.Resize(2);
    EXPECT_EQ(list.capacity, 2);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"a", "b"}));
    list.Resize(4);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.items[2].name, nullptr);
    EXPECT_EQ(list.items[3].value, nullptr);
}

struct SortCase {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> sorted;
};

class ParameterSortTest : public testing::TestWithParam<SortCase> {};

// Each value is checked against its name after sorting, so pairs must move whole, not names alone.
TEST_P(ParameterSortTest, SortsByUnsignedBytes) {
    VParameterList list;
    for (const auto& name : GetParam().names) list.Add(name.c_str(), ("value of " + name).c_str());
    sort_parameters(list);
    EXPECT_EQ(names_of(list), GetParam().sorted);
    for (int index = 0; index < list.count; ++index) {
        EXPECT_EQ(std::string(list.items[index].value), "value of " + std::string(list.items[index].name));
    }
}

// Bytes compare as unsigned, so uppercase comes before lowercase, a name comes before any longer
// name it prefixes, and bytes above 0x7F follow "~". Equal names become adjacent, and empty and
// single lists come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterSortTest,
    testing::Values(SortCase{"AzureHeaders",
                             {"x-ms-version", "comp", "x-ms-date", "Content-Length", "Accept"},
                             {"Accept", "Content-Length", "comp", "x-ms-date", "x-ms-version"}},
                    SortCase{"PrefixFirst",
                             {"oauth_signature_method", "oauth_signature"},
                             {"oauth_signature", "oauth_signature_method"}},
                    SortCase{"HighBytesLast",
                             {"\xC3\xA9t\xC3\xA9", "zz", "A", "~"},
                             {"A", "zz", "~", "\xC3\xA9t\xC3\xA9"}},
                    SortCase{"EqualNamesStayTogether", {"b", "a", "b", "a"}, {"a", "a", "b", "b"}},
                    SortCase{"Empty", {}, {}}, SortCase{"One", {"only"}, {"only"}}),
    [](const testing::TestParamInfo<SortCase>& info) { return info.param.label; });

// Seed 7 makes the 300 names the same on each run, with lengths 1 to 6 and bytes 0x21 to 0xFE;
// std::strcmp compares as unsigned char, so it gives the reference order.
TEST(ParameterSortTest, AgreesWithAReferenceSortOnManyNames) {
    std::mt19937 random(7);
    std::vector<std::string> names;
    for (int index = 0; index < 300; ++index) {
        std::string name;
        for (int length = 1 + static_cast<int>(random() % 6); length > 0; --length)
            name += static_cast<char>(0x21 + random() % 0xDE);  // printable ASCII and high bytes
        names.push_back(name);
    }
    VParameterList list;
    for (const auto& name : names) list.Add(name.c_str(), "v");
    sort_parameters(list);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(names_of(list), names);
}

}  // namespace
