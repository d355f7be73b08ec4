// Net definitions: the CRC, loading the net definition file and the group
// records, box names, queue name parts and stems, box look-up and address
// texts.
#include "net/netdef.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "demo/queue_fixture.h"
#include "net/netnames.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "test_support.h"

namespace {

using testing_support::EndStatus;

using testing_support::ProcessEnded;
using wandr::FarPtr;
using wandr::demo::Box;

// Builds small net definition files in a test directory and checks what their loading leaves in
// the heap, the look-ups and the captured output. The fixture starts the modules afresh; a load
// then runs from a written NET-ALL.DAT through LoadNetDefinitions into blocks taken from the heap,
// and names, queue parts and addresses are read from the installed box table. That table is shared
// state, so it is installed and loaded before the look-ups that need it. Loads that end the
// program are caught by EndStatus, and Restart comes before another load.
constexpr std::size_t kAfterBoxTable = 16 + 16896 + 24480;
constexpr std::size_t kGroupRecord = 256;

std::uint16_t Crc(std::string_view bytes, std::uint16_t start = 0)
{
    std::uint16_t crc = start;
    wandr::UpdateCrc16(crc, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return crc;
}

// A group record in use (or not) with a correct CRC.
std::string GroupRecord(std::uint8_t inUse, char fill)
{
    // The in-use byte at 182 is set before the sum is taken, because the CRC covers it too.
    std::string r(kGroupRecord, fill);
    r[182] = static_cast<char>(inUse);
    // The two CRC bytes count as zero while the sum is taken and then receive it low byte first: a
    // sum of 0x9DD6 would put 0xD6 at 11 and 0x9D at 12.
    r[11] = r[12] = 0;
    std::uint16_t crc = Crc(r);
    r[11] = static_cast<char>(crc & 0xFF);
    r[12] = static_cast<char>(crc >> 8);
    return r;
}

// Exhausts the heap until its largest free block is `rest` bytes.
std::vector<FarPtr> LeaveHeap(std::uint32_t rest)
{
    // The loop stops once the surplus is at most 65528, so the last request never exceeds that
    // size. With rest 152 and 70000 bytes free, one block of 65528 leaves 4472, and a second of
    // 4320 leaves 152.
    std::vector<FarPtr> taken;
    while (wandr::MaxAvail() > rest + 65528) taken.push_back(wandr::GetMem(65528));
    if (wandr::MaxAvail() > rest) taken.push_back(wandr::GetMem(wandr::MaxAvail() - rest));
    return taken;
}

class NetDefTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        Restart();
    }
    // A fresh start of the modules, also after a program end.
    void Restart()
    {
        // The end mark, settings, registry and heap of the previous run are cleared before the
        // start-ups. The heap reset also drops blocks that tests took and never gave back, such as
        // those of LeaveHeap.
        wandr::ResetProgramEndForTests();
        wandr::ResetConfigForTests();
        wandr::ResetModuleRegistryForTests();
        wandr::ResetHeapForTests();
        wandr::ConfigStartup();
        wandr::ModuleRegistryStartup();
        wandr::NetDefStartup();
        // Start-up output is thrown away, so that a test can compare the captured text from its
        // first character.
        TakeOut();
    }
    void TearDown() override
    {
        wandr::ResetModuleRegistryForTests();
        DosTest::TearDown();
    }
    void WriteNetAll(const std::string& bytes) { WriteHost("LURM/NET/NET-ALL.DAT", bytes); }
    // Writes and loads a net definition file with only the box table asked for.
    void LoadBoxes(const std::vector<Box>& boxes, std::uint8_t count)
    {
        // The count is given apart from the entries, so a test can put boxes into the table beyond
        // the count.
        WriteNetAll(wandr::demo::NetAllDat(boxes, count));
        FarPtr table = LoadTableOnly();
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_FALSE(table.IsNull());
    }
    FarPtr LoadTableOnly(bool testNet = false)
    {
        FarPtr table = wandr::GetMem(wandr::kBoxTableSize);
        // The look-ups read through the installed pointer, so the same block is both installed and
        // handed to the load that fills it.
        wandr::InstallBoxTable(table);
        // EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(wandr::LoadNetDefinitions({.testNet = testNet, .boxTable = table}));
        return table;
    }
    bool LoadGroupsOnly(wandr::RecordPointers& slots) { return wandr::LoadNetDefinitions({.groupRecords = &slots}); }
};

TEST(Crc16Test, KnownValues)
{
    EXPECT_EQ(Crc("abc"), 0x9DD6);
    EXPECT_EQ(Crc("123456789"), 0x31C3);
    // No bytes leave the start value as it was.
    EXPECT_EQ(Crc("", 0xBEEF), 0xBEEF);
    // Zero bytes keep a zero sum at zero, so a record of zeros carries a correct CRC without
    // further work.
    EXPECT_EQ(Crc(std::string(kGroupRecord, '\0')), 0);
}

TEST_F(NetDefTest, StartupPathsFollowLurmNetPath)
{
    EXPECT_EQ(wandr::BoxConfPath().str(), "C:\\LURM\\NET\\CONF\\");
    EXPECT_EQ(wandr::NetIOPath().str(), "C:\\LURM\\NET\\IO\\");
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("LURM/NET/IO")));
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("LURM/NET/CONF")));
}

TEST_F(NetDefTest, BoxNamesFromTheLoadedTable)
{
    // The count is 4, yet box 255 still has its name below: BoxName does not stop at the count.
    // Box 3 has no entry and gives an empty name, and a name longer than eight characters is cut
    // to eight.
    LoadBoxes({{1, "ALPHA"}, {2, "BETA"}, {4, "SUEDWESTFALEN"}, {255, "LAST"}}, 4);
    EXPECT_EQ(wandr::BoxCount(), 4);
    const std::vector<std::pair<std::uint8_t, std::string>> cases = {{0, "#0"}, {1, "ALPHA"},    {2, "BETA"},
                                                                     {3, ""},   {4, "SUEDWEST"}, {255, "LAST"}};
    for (const auto& [n, name] : cases) EXPECT_EQ(wandr::BoxName(n).str(), name) << int(n);
}

TEST_F(NetDefTest, BoxNameWithoutTable)
{
    // Box 0 is answered without the table; box 1 needs it and ends the program with 95.
    EXPECT_EQ(wandr::BoxName(0).str(), "#0");
    EXPECT_EQ(EndStatus([] { wandr::BoxName(1); }), 95);
}

TEST_F(NetDefTest, FileEndingAfterTheBoxTableLoadsTheTable)
{
    // The file stops at byte 41392, exactly behind the table. The later regions are not asked for,
    // so their absence does no harm; one byte less is a load failure with status 100.
    WriteNetAll(wandr::demo::NetAllDat({{1, "ALPHA"}}, 1).substr(0, kAfterBoxTable));
    LoadTableOnly();
    EXPECT_EQ(wandr::BoxName(1).str(), "ALPHA");
}

TEST_F(NetDefTest, LoadFailures)
{
    struct Case {
        std::string bytes;
        int status;
    };
    std::string ok = wandr::demo::NetAllDat({{1, "ALPHA"}}, 1);
    std::string range13 = ok, rangeNegative = ok;
    // 13 is the first value above the accepted range of header byte 2, and 0xFF is the largest a
    // byte can hold. Both end with the range error 201.
    range13[2] = 13;
    rangeNegative[2] = static_cast<char>(0xFF);
    const std::vector<Case> cases = {
        {ok.substr(0, kAfterBoxTable - 1), 100},  // box table cut short
        {ok.substr(0, 10), 100},                  // header cut short
        {range13, 201},
        {rangeNegative, 201},
    };
    for (const Case& c : cases) {
        // The case before ended the program and left its table block allocated, so each case needs
        // fresh modules and a fresh heap.
        Restart();
        WriteNetAll(c.bytes);
        EXPECT_EQ(EndStatus([&] { LoadTableOnly(); }), c.status) << c.bytes.size();
    }
    Restart();
    std::filesystem::remove(HostPath("LURM/NET/NET-ALL.DAT"));
    EXPECT_EQ(EndStatus([&] { LoadTableOnly(); }), 2);
}

TEST_F(NetDefTest, HeaderByte2LimitsAreAccepted)
{
    // These are both ends of the accepted range 0 to 12. The load has to return normally here, so
    // no EndStatus is wrapped around it.
    for (char v : {char(0), char(12)}) {
        std::string file = wandr::demo::NetAllDat({{1, "ALPHA"}}, 1);
        file[2] = v;
        WriteNetAll(file);
        LoadTableOnly();
    }
}

// The header and the group records looked at from their bytes.
TEST_F(NetDefTest, HeaderBytesGiveTheBoxCountOrEndWith201)
{
    struct Case {
        std::uint8_t count, byte2;
        int status;  // 0: accepted
    };
    for (const Case& c : {Case{7, 0, 0}, Case{255, 12, 0}, Case{3, 13, 201}, Case{3, 0xFF, 201}}) {
        std::array<std::uint8_t, 16> header{};
        header[0] = c.count;
        header[2] = c.byte2;
        // EndStatus expects the program to end. If ApplyNetHeader returns, the lambda throws
        // status 0 itself, which marks the header as accepted.
        const int status = testing_support::EndStatus([&] {
            wandr::ApplyNetHeader(header);
            throw testing_support::ProcessEnded{0};
        });
        EXPECT_EQ(status, c.status) << int(c.byte2);
        if (c.status == 0) {
            EXPECT_EQ(wandr::BoxCount(), c.count);
        }
    }
}

TEST_F(NetDefTest, GroupRecordBytesAreKeptWhenInUseOrFirst)
{
    struct Case {
        std::size_t slot;
        std::uint8_t inUse;
        bool kept;
    };
    // Slot 0 is kept whatever its in-use byte says; slot 5 is kept only when that byte is set.
    for (const Case& c : {Case{0, 0, true}, Case{0, 1, true}, Case{5, 1, true}, Case{5, 0, false}}) {
        std::string r = GroupRecord(c.inUse, 'g');
        // The span covers the string's own bytes, so any change AcceptGroupRecord makes to the
        // record shows in r afterwards.
        std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(r.data()), r.size());
        EXPECT_EQ(wandr::AcceptGroupRecord(bytes, c.slot, "NET-GRP.DAT"), c.kept) << c.slot << " " << int(c.inUse);
        EXPECT_EQ(r, GroupRecord(c.inUse, 'g'));  // the check sum is put back
    }
    std::string damaged = GroupRecord(1, 'g');
    // The byte changes after the CRC was stored, so the sum no longer fits.
    damaged[100] = 'x';
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(damaged.data()), damaged.size());
    EXPECT_EQ(testing_support::EndStatus([&] { wandr::AcceptGroupRecord(bytes, 1, "NET-GRP.DAT"); }), 91);
    // 47 characters are the 26 of the file line with its line end and the 21 up to "at "; what
    // follows them is not compared.
    EXPECT_EQ(TakeOut().substr(0, 47), "File defekt: NET-GRP.DAT\r\nRuntime error 091 at ");
}

TEST_F(NetDefTest, TestNetFlagReadsNetTst)
{
    WriteNetAll(wandr::demo::NetAllDat({{1, "ALPHA"}}, 1));
    // Both files exist with different names for box 1, so reading the wrong one would give ALPHA.
    WriteHost("LURM/NET/NET-TST.DAT", wandr::demo::NetAllDat({{1, "TEST"}}, 1));
    LoadTableOnly(true);
    EXPECT_EQ(wandr::BoxName(1).str(), "TEST");
}

TEST_F(NetDefTest, EveryOutputReceivesItsPart)
{
    // Each region of the file holds its own byte value.
    struct Region {
        std::size_t offset, size;
        char value;
    };
    // The regions follow each other without gaps from the end of the 16-byte header: 16 + 16896 =
    // 16912, 16912 + 24480 = 41392, and so on to 91069. The header stays zero, which its byte 2
    // allows.
    const std::vector<Region> regions = {{16, 16896, 3},   {16912, 24480, 4}, {41392, 16320, 8}, {57712, 16320, 9},
                                         {74032, 1024, 2}, {75056, 16000, 5}, {91056, 13, 6}};
    std::string file(wandr::demo::kNetAllSize, '\0');
    for (const Region& r : regions) file.replace(r.offset, r.size, r.size, r.value);
    // This is offset 16879, and 33 bytes from there end at 16912, the end of the first region. The
    // mark shows that the last slot points at the last record.
    file[16 + 33 * 511] = 'L';  // first byte of the last 33-byte record
    WriteNetAll(file);
    std::string groups = GroupRecord(0, 'a') + GroupRecord(1, 'b') + GroupRecord(0, 'c');
    // Only records 1 and 300 are in use, which gives a kept record near the start and one far
    // behind it, with released ones between.
    for (int i = 3; i < 512; ++i) groups += GroupRecord(i == 300 ? 1 : 0, 'x');
    WriteHost("LURM/NET/NET-GRP.DAT", groups);

    auto block = [](std::uint32_t size) { return wandr::GetMem(size); };
    FarPtr b1024 = block(1024), table = block(wandr::kBoxTableSize), b16000 = block(16000), b13 = block(13),
           b8 = block(16320), b9 = block(16320);
    wandr::RecordPointers records{}, groupSlots{};
    // The outputs are named in the order in which the structure declares them, as designated
    // initializers require; this is not their order in the file.
    ASSERT_TRUE(wandr::LoadNetDefinitions({.block1024 = b1024,
                                           .records33 = &records,
                                           .boxTable = table,
                                           .block16000 = b16000,
                                           .block13 = b13,
                                           .groupRecords = &groupSlots,
                                           .block16320a = b8,
                                           .block16320b = b9}));

    // The second number is an index into regions. Region 0 is missing because its bytes go to 512
    // separate records, checked below.
    const std::vector<std::pair<FarPtr, std::size_t>> blocks = {{table, 1}, {b8, 2},     {b9, 3},
                                                                {b1024, 4}, {b16000, 5}, {b13, 6}};
    for (const auto& [ptr, region] : blocks) {
        auto bytes = wandr::HeapBytes(ptr, static_cast<std::uint32_t>(regions[region].size));
        const auto value = regions[region].value;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; }))
            << "region " << region;
    }
    EXPECT_EQ(wandr::HeapBytes(records[0], 33)[0], 3);
    EXPECT_EQ(wandr::HeapBytes(records[511], 33)[0], 'L');
    // Record 0 is kept even when not in use; unused records are released.
    ASSERT_FALSE(groupSlots[0].IsNull());
    ASSERT_FALSE(groupSlots[1].IsNull());
    EXPECT_TRUE(groupSlots[2].IsNull());
    ASSERT_FALSE(groupSlots[300].IsNull());
    EXPECT_TRUE(groupSlots[511].IsNull());
    auto rec1 = wandr::HeapBytes(groupSlots[1], kGroupRecord);
    EXPECT_EQ(std::string(rec1.begin(), rec1.end()), GroupRecord(1, 'b'));  // CRC bytes restored
}

TEST_F(NetDefTest, DamagedGroupRecordEndsWith91)
{
    WriteNetAll(wandr::demo::NetAllDat({{1, "ALPHA"}}, 1));
    std::string groups = GroupRecord(0, '\0') + GroupRecord(1, 'b');
    // One bit of byte 100 in record 1 flips, from 'b' to 'c', while the stored CRC stays.
    groups[256 + 100] ^= 1;
    // The zero records fill the file up to 512 with correct sums, so the damaged one is the only
    // reason to end.
    groups += std::string(510 * kGroupRecord, '\0');
    WriteHost("LURM/NET/NET-GRP.DAT", groups);
    wandr::RecordPointers slots{};
    EXPECT_EQ(EndStatus([&] { LoadGroupsOnly(slots); }), 91);
    EXPECT_NE(TakeOut().find("File defekt: C:\\LURM\\NET\\NET-GRP.DAT\r\n"), std::string::npos);
}

TEST_F(NetDefTest, ShortGroupFileGivesZeroRecordsAndStaysUnchanged)
{
    WriteNetAll(wandr::demo::NetAllDat({{1, "ALPHA"}}, 1));
    // Two whole records are followed by only 100 bytes of a third. The broken third one gives an
    // empty slot like those past the end.
    std::string groups = GroupRecord(1, 'a') + GroupRecord(1, 'b') + std::string(100, 'z');
    WriteHost("LURM/NET/NET-GRP.DAT", groups);
    wandr::RecordPointers slots{};
    EXPECT_TRUE(LoadGroupsOnly(slots));
    EXPECT_FALSE(slots[0].IsNull());
    EXPECT_FALSE(slots[1].IsNull());
    for (std::size_t i = 2; i < slots.size(); ++i) EXPECT_TRUE(slots[i].IsNull()) << i;
    EXPECT_EQ(ReadHost("LURM/NET/NET-GRP.DAT"), groups);
}

TEST_F(NetDefTest, HeapShortAtTheNetRecords)
{
    WriteNetAll(wandr::demo::NetAllDat({{1, "ALPHA"}}, 1));
    // A 33-byte record takes 40 bytes of heap, so after three of them 32 of the 152 bytes remain
    // and the fourth does not fit.
    const std::uint32_t rest = 3 * 40 + 32;  // three 33-byte records fit
    LeaveHeap(rest);
    ASSERT_EQ(wandr::MaxAvail(), rest);
    wandr::RecordPointers slots{};
    EXPECT_FALSE(wandr::LoadNetDefinitions({.records33 = &slots}));
    // A failed load undoes itself: no slot keeps a pointer, and the three records already placed
    // are given back, so the free size is 152 again.
    for (FarPtr p : slots) EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(wandr::MaxAvail(), rest);
    EXPECT_EQ(TakeOut(), "");
}

TEST_F(NetDefTest, HeapShortAtTheGroupRecords)
{
    WriteNetAll(wandr::demo::NetAllDat({{1, "ALPHA"}}, 1));
    std::string groups;
    // All records are in use, so none is released to make room for the next.
    for (int i = 0; i < 512; ++i) groups += GroupRecord(1, 'g');
    WriteHost("LURM/NET/NET-GRP.DAT", groups);
    // After two records 248 bytes remain, eight too few for the third. Unlike the 33-byte records,
    // this failure also writes a message.
    const std::uint32_t rest = 2 * 256 + 248;  // two group records fit
    LeaveHeap(rest);
    ASSERT_EQ(wandr::MaxAvail(), rest);
    wandr::RecordPointers slots{};
    EXPECT_FALSE(LoadGroupsOnly(slots));
    for (FarPtr p : slots) EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(wandr::MaxAvail(), rest);
    EXPECT_EQ(TakeOut(), " noITG ");
}

TEST_F(NetDefTest, QueueNameParts)
{
    LoadBoxes({{1, ""}, {2, "AB"}, {3, "ABC"}, {4, "ABCD"}, {7, "ABCDE"}, {123, "LONGNAME"}}, 123);
    // Names of one to four characters are filled with dashes to four, while longer ones give way
    // to the box number in four digits. An empty name gives three dashes, not four.
    const std::vector<std::pair<std::uint8_t, std::string>> cases = {{1, "---"},  {2, "AB--"}, {3, "ABC-"},
                                                                     {4, "ABCD"}, {7, "0007"}, {123, "0123"}};
    for (const auto& [n, part] : cases) EXPECT_EQ(wandr::QueueNamePart(n).str(), part) << int(n);
    EXPECT_EQ(EndStatus([] { wandr::QueueNamePart(0); }), 201);
}

TEST_F(NetDefTest, QueueStemPutsTheFirstBoxFirst)
{
    LoadBoxes({{2, "AB"}, {3, "AB-"}, {123, "LONGNAME"}}, 123);
    EXPECT_EQ(wandr::QueueStem(2, 123).str(), "C:\\LURM\\NET\\IO\\AB--0123");
    EXPECT_EQ(wandr::QueueStem(123, 2).str(), "C:\\LURM\\NET\\IO\\0123AB--");
    EXPECT_EQ(wandr::QueueStem(2, 3), wandr::QueueStem(3, 2));  // AB and AB- share their part
}

TEST_F(NetDefTest, FindBox)
{
    // The count of 3 hides GAMMA in entry 4 from FindBox. Of the two BETA entries the lower number
    // wins, case matters, and 0 means not found.
    LoadBoxes({{1, "ALPHA"}, {2, "BETA"}, {3, "BETA"}, {4, "GAMMA"}}, 3);
    const std::vector<std::pair<std::string, int>> cases = {{"ALPHA", 1}, {"BETA", 2},      {"beta", 0},
                                                            {"GAMMA", 0}, {"BETAXXXXX", 0}, {"", 0}};
    for (const auto& [name, box] : cases) EXPECT_EQ(wandr::FindBox(name), box) << name;
}

TEST_F(NetDefTest, FindBoxComparesEntryOneWithCountZero)
{
    // Entry 1 is compared even when the count is 0; entry 2 is not.
    LoadBoxes({{1, "ALPHA"}, {2, "BETA"}}, 0);
    EXPECT_EQ(wandr::FindBox("ALPHA"), 1);
    EXPECT_EQ(wandr::FindBox("BETA"), 0);
}

TEST_F(NetDefTest, AddressTexts)
{
    LoadBoxes({{2, "BETA"}, {4, "SUEDWESTFALEN"}}, 4);
    // The user number is right-aligned in five places, and the name is cut or filled to eight, so
    // these texts are 14 characters long. Box 0 gives blanks only, without number or '@'.
    const std::vector<std::tuple<std::uint16_t, std::uint8_t, std::string>> cases = {
        {42, 2, "   42@BETA    "}, {65535, 4, "65535@SUEDWEST"}, {0, 2, "    0@BETA    "}, {42, 0, "         "}};
    for (const auto& [user, box, text] : cases) EXPECT_EQ(wandr::AddressText(user, box).str(), text);
}

TEST_F(NetDefTest, NetNamesSettings)
{
    wandr::NetNamesStartup();
    EXPECT_EQ(wandr::PackZeitProMB(), 30);
    EXPECT_EQ(wandr::MsgStatTage(), 45);
    EXPECT_EQ(wandr::TimStatTage(), 90);

    // PackZeitProMB is left out and keeps its 30; $10 is hexadecimal and gives 16.
    WriteHost("LURMNET.CFG", "MsgStatTage := 7\r\nTimStatTage := $10\r\n");
    // The new file counts only after the settings are reset and read again, and NetNamesStartup
    // has to follow that.
    wandr::ResetConfigForTests();
    wandr::ConfigStartup();
    wandr::NetNamesStartup();
    EXPECT_EQ(wandr::PackZeitProMB(), 30);
    EXPECT_EQ(wandr::MsgStatTage(), 7);
    EXPECT_EQ(wandr::TimStatTage(), 16);
}

}  // namespace
