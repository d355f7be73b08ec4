// The group table: the public group, MGRUPPEN.DAT records, duplicate
// warnings, the key order and the ends on malformed files.
#include "members/groups.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/range_check.h"
#include "test_support.h"
#include "text/text.h"

namespace {

using testing_support::ProcessEnded;

// The literal is split after the escape because F is a hex digit: written in one piece,
// "\x99FF..." would be read as a single, too large escape. The same split is used wherever an
// umlaut byte stands before a letter, even where it is not strictly needed.
const std::string kPublic = "\x99"
                            "FFENTLICH";

// Builds one 512-byte record that is zero except for the name and the number. The length byte lies
// at 464, the text from 465, and the number at 507 with its low byte first, so 511 is stored as FF
// 01. A name must stay within 42 bytes here, or it would run into the number.
std::string Record(const std::string& name, std::uint16_t number = 0)
{
    std::string r(512, '\0');
    r[464] = static_cast<char>(name.size());
    // Replacing exactly as many bytes as the name has keeps the record at 512 bytes, so the
    // offsets behind it do not shift.
    r.replace(465, name.size(), name);
    r[507] = static_cast<char>(number & 0xFF);
    r[508] = static_cast<char>(number >> 8);
    return r;
}

// The number stays 0 in each record, so tests built on this can fail only through names or the
// count of records, not through a group number.
std::string Records(const std::vector<std::string>& names)
{
    std::string all;
    for (const std::string& n : names) all += Record(n);
    return all;
}

// The complete line for one duplicate, with the bell before the line end. Tests compare whole
// output with it, so a second warning or stray text also fails.
std::string Warning(const std::string& name) { return "Argh! Gruppenname doppelt: " + name + "\x07\r\n"; }

// Brings up configuration and module registry but leaves the group start-up to the tests, because
// that step reads MGRUPPEN.DAT and the file has to be in place first.
class GroupsTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        wandr::ResetConfigForTests();
        wandr::ResetModuleRegistryForTests();
        wandr::ResetHeapForTests();
        wandr::ConfigStartup();
        wandr::ModuleRegistryStartup();
        // Drops what the earlier start-ups printed, so that later output checks see the group
        // table's lines alone.
        TakeOut();
    }
    void TearDown() override
    {
        wandr::ResetModuleRegistryForTests();
        DosTest::TearDown();
    }
    void WriteGroupFile(const std::string& bytes) { WriteHost("LURM/MGRUPPEN.DAT", bytes); }
    // Runs the start-up and expects the program to end with the status.
    void ExpectEnd(int status)
    {
        // The end of the program arrives here as a ProcessEnded exception. A start-up that returns
        // normally must be reported by hand, since no exception would then reach the status check.
        try {
            wandr::GroupsStartup();
            ADD_FAILURE() << "start-up returned";
        } catch (const ProcessEnded& e) {
            EXPECT_EQ(e.status, status);
        }
    }
    // Reads positions 0 up to and including GroupCount. The public group has index 0 and is not
    // counted, so three records give four entries.
    std::vector<std::int16_t> Order()
    {
        std::vector<std::int16_t> order;
        for (std::int16_t p = 0; p <= wandr::GroupCount(); ++p) order.push_back(wandr::GroupOrderAt(p));
        return order;
    }
};

TEST_F(GroupsTest, WithoutFileOnlyThePublicGroup)
{
    wandr::GroupsStartup();
    EXPECT_EQ(wandr::GroupCount(), 0);
    EXPECT_EQ(wandr::GroupOrderAt(0), 0);
    EXPECT_EQ(wandr::GroupName(0).str(), kPublic);
    // Lower case with the umlaut byte and upper case with OE both lead to group 0: a lookup
    // compares keys, not the stored spelling.
    EXPECT_EQ(wandr::FindGroup("\x94"
                               "ffentlich"),
              0);
    EXPECT_EQ(wandr::FindGroup("OEFFENTLICH"), 0);
    const wandr::GroupFields f = wandr::GroupFieldsOf(0);
    EXPECT_EQ(f.value, 0xFFFF);
    EXPECT_EQ(f.attributes, (std::array<std::uint8_t, 10>{1, 0, 0, 0, 1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(f.number, 0);
    EXPECT_EQ(TakeOut(), "");
    // A missing group file is a normal start, and it must not leave a MGRUPPEN.REN behind.
    EXPECT_FALSE(std::filesystem::exists(HostPath("LURM/MGRUPPEN.REN")));
}

// Gives the bytes recognisable values, so a field read from the wrong offset shows which offset
// was used. The number 511 is also the highest accepted one; 512 ends the program.
TEST_F(GroupsTest, RecordFieldsGoToTheirEntryPositions)
{
    std::string r = Record("Technik", 511);
    r[11] = 0x34;
    r[12] = 0x12;
    // Each byte holds its own offset less 300, so offset 370 holds 70 and offset 381 holds 81.
    for (int at = 370; at <= 381; ++at) r[static_cast<std::size_t>(at)] = static_cast<char>(at - 300);
    WriteGroupFile(r);
    wandr::GroupsStartup();

    ASSERT_EQ(wandr::GroupCount(), 1);
    EXPECT_EQ(wandr::GroupName(1).str(), "Technik");
    const wandr::GroupFields f = wandr::GroupFieldsOf(1);
    EXPECT_EQ(f.value, 0x1234);
    // The attributes are not stored in file order: the first comes from offset 373, the second
    // from 376, the third from 370. Offsets 375 and 377 appear nowhere in the entry.
    EXPECT_EQ(f.attributes, (std::array<std::uint8_t, 10>{73, 76, 70, 72, 78, 74, 71, 79, 80, 81}));
    EXPECT_EQ(f.number, 511);
}

// A length byte above 40 keeps the name within its field.
TEST_F(GroupsTest, OverlongLengthByteIsCutToTheField)
{
    std::string r = Record(std::string(40, 'n'));
    // The byte now claims 200 characters, while the field ends after 40. Taking it at its word
    // would draw the number and the bytes behind it into the name.
    r[464] = static_cast<char>(200);
    WriteGroupFile(r);
    wandr::GroupsStartup();
    EXPECT_EQ(wandr::GroupName(1).str(), std::string(40, 'n'));
    EXPECT_EQ(wandr::FindGroup(std::string(40, 'N')), 1);
}

// The names become records in the given order, and the warnings are the whole expected output,
// with an empty string for none.
struct DuplicateCase {
    const char* label;
    std::vector<std::string> names;
    std::string warnings;
};

class DuplicateTest : public GroupsTest, public ::testing::WithParamInterface<DuplicateCase> {};

// A duplicate is only reported, not dropped: the count equals the number of records, and record i,
// counted from 0, keeps its name at index i + 1.
TEST_P(DuplicateTest, WarnsAndStoresAllTheSame)
{
    const DuplicateCase& c = GetParam();
    WriteGroupFile(Records(c.names));
    wandr::GroupsStartup();

    EXPECT_EQ(TakeOut(), c.warnings);
    ASSERT_EQ(wandr::GroupCount(), static_cast<std::int16_t>(c.names.size()));
    for (std::size_t i = 0; i < c.names.size(); ++i)
        EXPECT_EQ(wandr::GroupName(static_cast<std::int16_t>(i + 1)).str(), c.names[i]);
}

// The name just fits its field of 40, but its key does not: an umlaut becomes two letters in the
// key, as OE does above, which makes 80 characters.
const std::string kLongUmlauts(40, '\x84');

// The exemption depends on the name being read, not on the earlier one. "ex-alt" after "EX-Alt" is
// silent, while "EX Alt" has the same key without the exempt prefix and is reported. Empty names
// and keys over 40 characters are not compared, so equal ones pass without a warning. The labels
// become test names and must stay unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Names, DuplicateTest,
                         ::testing::Values(DuplicateCase{"PublicGroupAgain",
                                                         {"\x99"
                                                          "ffentlich"},
                                                         Warning("\x99"
                                                                 "ffentlich")},
                                           DuplicateCase{"ExemptPrefix", {"EX-Alt", "ex-alt"}, ""},
                                           DuplicateCase{"KeyOfExemptName", {"EX-Alt", "EX Alt"}, Warning("EX Alt")},
                                           DuplicateCase{"CaseOnly", {"Alt", "ALT"}, Warning("ALT")},
                                           DuplicateCase{"Umlaut",
                                                         {"\x8E"
                                                          "rger",
                                                          "Aerger"},
                                                         Warning("Aerger")},
                                           DuplicateCase{"EmptyNames", {"", ""}, ""},
                                           DuplicateCase{"KeyLongerThan40", {kLongUmlauts, kLongUmlauts}, ""}),
                         [](const ::testing::TestParamInfo<DuplicateCase>& p) { return std::string(p.param.label); });

// Records that cannot be found still take up an index: Technik is the third record and is found as
// 3, not 1. The result -1 means not found, as 0 is the public group.
TEST_F(GroupsTest, FindPassesOverEmptyAndOverlongKeys)
{
    WriteGroupFile(Records({"", kLongUmlauts, "Technik"}));
    wandr::GroupsStartup();
    EXPECT_EQ(wandr::FindGroup(""), -1);
    EXPECT_EQ(wandr::FindGroup(kLongUmlauts), -1);
    EXPECT_EQ(wandr::FindGroup("TECHNIK"), 3);
    EXPECT_EQ(wandr::FindGroup("Nirgends"), -1);
    EXPECT_EQ(wandr::GroupName(1).str(), "");
}

TEST_F(GroupsTest, OrderFollowsTheKeys)
{
    WriteGroupFile(Records({"Zeta", "alpha", "Beta"}));
    wandr::GroupsStartup();
    // The keys run ALPHA, BETA, ZETA, which are records 2, 3 and 1. The public group stays in
    // front although its key would sort between BETA and ZETA.
    EXPECT_EQ(Order(), (std::vector<std::int16_t>{0, 2, 3, 1}));
}

TEST_F(GroupsTest, LargeFileIsSortedByKey)
{
    std::vector<std::string> names;
    // 7919 shares no factor with 1000, so the 511 remainders are all different and arrive
    // unsorted: 0, 919, 838 and so on.
    for (int i = 0; i < 511; ++i) names.push_back(std::string("G").append(std::to_string((i * 7919) % 1000)));
    WriteGroupFile(Records(names));
    wandr::GroupsStartup();

    ASSERT_EQ(wandr::GroupCount(), 511);
    std::vector<std::int16_t> order = Order();
    EXPECT_EQ(order[0], 0);
    // Sorting a copy of the indices must give 1 to 511 without gaps, which proves that the
    // ordering lost no group and listed none twice.
    std::vector<std::int16_t> sortedIndices(order.begin() + 1, order.end());
    std::sort(sortedIndices.begin(), sortedIndices.end());
    for (std::int16_t i = 1; i <= 511; ++i) EXPECT_EQ(sortedIndices[static_cast<std::size_t>(i - 1)], i);
    // Starts at 2 because position 0 is the public group, which takes no part in the key order.
    for (std::size_t p = 2; p < order.size(); ++p)
        EXPECT_LE(wandr::NameKey(wandr::GroupName(order[p - 1])), wandr::NameKey(wandr::GroupName(order[p])));
    EXPECT_EQ(wandr::FindGroup(names.back()), 511);
}

// The file's bytes and the status the program must end with: 100 where the size is not a whole,
// non-zero number of records, 201 where a group number exceeds 511.
struct EndCase {
    const char* label;
    std::string file;
    int status;
};

class MalformedFileTest : public GroupsTest, public ::testing::WithParamInterface<EndCase> {};

// The exit handler leaves the heap as it found it, including the strings of
// an entry whose group number stopped the program before it was counted.
TEST_P(MalformedFileTest, EndsTheProgramAndReleasesEverything)
{
    // Both heap figures are taken before the start-up, so the table itself has to be given back
    // too. An equal largest block also shows that the free space is in one piece again, which the
    // total alone would not.
    WriteGroupFile(GetParam().file);
    const std::uint32_t total = wandr::MemAvail();
    const std::uint32_t largest = wandr::MaxAvail();
    ExpectEnd(GetParam().status);
    EXPECT_EQ(wandr::MemAvail(), total);
    EXPECT_EQ(wandr::MaxAvail(), largest);
}

TEST_P(MalformedFileTest, TheBytesEndTheSameWay)
{
    const std::uint32_t total = wandr::MemAvail();
    // No group file is written here, so this start-up succeeds, and the bad bytes then meet a
    // table that is already set up.
    wandr::GroupsStartup();
    try {
        wandr::LoadGroupRecords(testing_support::AsBytes(GetParam().file));
        ADD_FAILURE() << "the load returned";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, GetParam().status);
    }
    EXPECT_EQ(wandr::MemAvail(), total);
}

// An empty file is an error, unlike a missing one. The last case fails only at its third record,
// so two counted entries have to be released as well.
INSTANTIATE_TEST_SUITE_P(Files, MalformedFileTest,
                         ::testing::Values(EndCase{"Empty", "", 100},
                                           EndCase{"IncompleteLastRecord", Record("A") + std::string(100, 'x'), 100},
                                           EndCase{"GroupNumberOutOfRange", Record("A", 512), 201},
                                           EndCase{"LaterGroupNumberOutOfRange",
                                                   Records({"A", "B"}) + Record("\x8E"
                                                                                "rger",
                                                                                600),
                                                   201}),
                         [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.label); });

// The parser of a file's bytes gives the table, the order and the warnings
// that loading the file gives.
TEST_F(GroupsTest, TheBytesLoadLikeTheFile)
{
    // The sets are loaded one after another into the same running table, so each load must also
    // clear away what the previous one left.
    const std::vector<std::vector<std::string>> files = {
        {"Zeta", "alpha", "Beta"},
        {"\x8E"
         "rger",
         "Aerger", "EX-Alt", "ex-alt", ""},
        {"\x99"
         "ffentlich"},
    };
    wandr::GroupsStartup();
    for (const auto& names : files) {
        WriteGroupFile(Records(names));
        wandr::LoadGroups();
        // The output has to be collected before the second load, or the warnings of both would be
        // mixed.
        const std::string fileOut = TakeOut();
        const std::vector<std::int16_t> fileOrder = Order();
        std::vector<std::string> fileNames;
        for (std::int16_t i = 0; i <= wandr::GroupCount(); ++i) fileNames.push_back(wandr::GroupName(i).str());

        // The string from Records is a temporary that ends with this statement, so the names read
        // afterwards must not depend on its bytes.
        wandr::LoadGroupRecords(testing_support::AsBytes(Records(names)));
        EXPECT_EQ(TakeOut(), fileOut) << names[0];
        EXPECT_EQ(Order(), fileOrder) << names[0];
        std::vector<std::string> byteNames;
        for (std::int16_t i = 0; i <= wandr::GroupCount(); ++i) byteNames.push_back(wandr::GroupName(i).str());
        EXPECT_EQ(byteNames, fileNames) << names[0];
    }
}

TEST_F(GroupsTest, A512thRecordIsOutOfRange)
{
    std::vector<std::string> names;
    for (int i = 0; i < 512; ++i) names.push_back(std::string("G").append(std::to_string(i)));
    WriteGroupFile(Records(names));
    ExpectEnd(201);
    // All group numbers are 0, so the refused 512 is the index of the record itself.
    EXPECT_EQ(wandr::LastRangeCheck().value, 512);
    EXPECT_EQ(wandr::LastRangeCheck().high, 511);
}

TEST_F(GroupsTest, ExitHandlerReleasesEverything)
{
    WriteGroupFile(Records({"Zeta", "alpha",
                            "\x8E"
                            "rger",
                            ""}));
    const std::uint32_t before = wandr::MemAvail();
    wandr::GroupsStartup();
    // Confirms that the start-up took memory at all; without this the final comparison could pass
    // with nothing to release.
    EXPECT_LT(wandr::MemAvail(), before);
    EXPECT_THROW(wandr::NormalExit(0), ProcessEnded);
    EXPECT_EQ(wandr::MemAvail(), before);
}

// The exit handler runs before the error report, also when the table itself
// could not be taken.
TEST_F(GroupsTest, HeapTooShortForTheTableEndsWith203)
{
    while (wandr::MaxAvail() >= 512) wandr::GetMem(512);
    // No free block of 512 bytes is left at this point, so the start-up fails although there is no
    // group file to read.
    ExpectEnd(203);
}

}  // namespace
