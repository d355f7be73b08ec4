// The alias table: loading LN-ALIAS.DAT when UseLurmAlias is on, the damaged
// file, the record limits and the release at the end.
#include "members/alias.h"

#include <filesystem>
#include <ostream>
#include <string>

#include "config/config.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/range_check.h"
#include "test_support.h"

namespace {

using testing_support::ProcessEnded;

// Checks how the alias table is filled from 52-byte records, both by the start-up reading the file
// and by handing the same bytes straight to the loader. Prepare resets the shared module state and
// starts configuration and registry; Start then runs the alias start-up as well. Parameterised
// cases cover files too short for one record, accepted sizes and counts beyond the limits. A
// program end arrives as a ProcessEnded exception, so its status and the range check record can be
// inspected afterwards.
const char* const kAliasFile = "LURM/NET/LN-ALIAS.DAT";
const std::string kDamaged = "LN-ALIAS.DAT ist defekt!\x07\r\n";

// A file of n bytes whose bytes count up, so that records can be told apart.
std::string Bytes(std::size_t n)
{
    std::string s(n, '\0');
    // Byte 0 of record k is 365k mod 256, so the first three records start with 0, 109 and 218. As
    // 365 is odd, 256 records in a row all start differently, and a shifted or swapped record
    // shows up.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 52);
    return s;
}

class AliasTest : public testing_support::DosTest {
protected:
    void TearDown() override
    {
        wandr::ResetModuleRegistryForTests();
        DosTest::TearDown();
    }
    // The modules the alias table starts after, with or without the setting.
    void Prepare(bool useAlias)
    {
        wandr::ResetConfigForTests();
        wandr::ResetModuleRegistryForTests();
        wandr::ResetHeapForTests();
        // The setting has to be on disk before ConfigStartup, which reads the file.
        if (useAlias) WriteHost("LURMNET.CFG", "UseLurmAlias := TRUE\r\n");
        wandr::ConfigStartup();
        wandr::ModuleRegistryStartup();
        // Drops what the start-ups printed, so that later TakeOut calls return only the output of
        // the alias code.
        TakeOut();
    }
    void Start(bool useAlias)
    {
        Prepare(useAlias);
        wandr::AliasStartup();
    }
    bool AliasFileExists() const { return std::filesystem::exists(HostPath(kAliasFile)); }
};

TEST_F(AliasTest, OffByDefaultLeavesEvenAnEmptyFileAlone)
{
    // With the setting on, an empty file is reported and deleted (see DamagedFileTest), so its
    // survival shows that the file was not processed.
    WriteHost(kAliasFile, "");
    Start(false);
    EXPECT_FALSE(wandr::UseLurmAlias());
    EXPECT_EQ(wandr::AliasCount(), 0);
    EXPECT_EQ(TakeOut(), "");
    EXPECT_TRUE(AliasFileExists());
}

TEST_F(AliasTest, MissingFileGivesAnEmptyTableSilently)
{
    Start(true);
    EXPECT_TRUE(wandr::UseLurmAlias());
    EXPECT_EQ(wandr::AliasCount(), 0);
    EXPECT_TRUE(wandr::AliasRecords().empty());
    EXPECT_EQ(TakeOut(), "");
    EXPECT_FALSE(AliasFileExists());
}

class DamagedFileTest : public AliasTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DamagedFileTest, IsReportedAndDeleted)
{
    WriteHost(kAliasFile, Bytes(GetParam()));
    Start(true);
    EXPECT_EQ(wandr::AliasCount(), 0);
    EXPECT_TRUE(wandr::AliasRecords().empty());
    EXPECT_EQ(TakeOut(), kDamaged);
    EXPECT_FALSE(AliasFileExists());
}

TEST_P(DamagedFileTest, TheBytesHoldNoRecord)
{
    const std::string file = Bytes(GetParam());
    // The alias start-up is left out here and no file is written, so only the direct load can fill
    // the table.
    Prepare(true);
    EXPECT_FALSE(wandr::LoadAliasRecords(testing_support::AsBytes(file)));
    EXPECT_EQ(wandr::AliasCount(), 0);
    EXPECT_TRUE(wandr::AliasRecords().empty());
}

// 51 is one byte short of a record. Size 0 means an existing empty file, which counts as damaged,
// while a missing file passes silently.
INSTANTIATE_TEST_SUITE_P(ShorterThanOneRecord, DamagedFileTest, ::testing::Values(0u, 51u));

struct LoadCase {
    std::size_t bytes;
    std::int16_t records;
};

// GoogleTest prints a parameter without a printer as its raw bytes, padding
// included, so each case is printed by its fields.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.bytes << " bytes, " << c.records << " records"; }

class LoadTest : public AliasTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, HoldsTheWholeRecordsInFileOrder)
{
    const std::string file = Bytes(GetParam().bytes);
    WriteHost(kAliasFile, file);
    Start(true);
    ASSERT_EQ(wandr::AliasCount(), GetParam().records);
    const auto held = wandr::AliasRecords();
    // Bytes behind the last whole record are ignored: 120 bytes give 2 records, 104 bytes are
    // compared and the remaining 16 are not held.
    EXPECT_EQ(std::string(held.begin(), held.end()),
              file.substr(0, 52u * static_cast<std::size_t>(GetParam().records)));
    EXPECT_EQ(TakeOut(), "");
    EXPECT_TRUE(AliasFileExists());
}

// The parser of a file's bytes keeps the same records.
TEST_P(LoadTest, TheBytesGiveTheSameTable)
{
    const std::string file = Bytes(GetParam().bytes);
    Prepare(true);
    EXPECT_TRUE(wandr::LoadAliasRecords(testing_support::AsBytes(file)));
    ASSERT_EQ(wandr::AliasCount(), GetParam().records);
    const auto held = wandr::AliasRecords();
    EXPECT_EQ(std::string(held.begin(), held.end()),
              file.substr(0, 52u * static_cast<std::size_t>(GetParam().records)));
    EXPECT_EQ(TakeOut(), "");
}

// 255 records are the most the table accepts; LimitTest shows 256 failing.
INSTANTIATE_TEST_SUITE_P(Sizes, LoadTest,
                         ::testing::Values(LoadCase{52, 1}, LoadCase{104, 2}, LoadCase{120, 2},
                                           LoadCase{255 * 52, 255}));

struct LimitCase {
    std::size_t records;
    wandr::RangeCheckRecord failed;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.records << " records, range check " << c.failed.value << " in " << c.failed.low << ".." << c.failed.high;
}

class LimitTest : public AliasTest, public ::testing::WithParamInterface<LimitCase> {};

// Up to 1260 records the block is taken and the 256th record stops the load;
// beyond, the block size itself is out of range.
TEST_P(LimitTest, TooManyRecordsEndTheProgram)
{
    WriteHost(kAliasFile, Bytes(52 * GetParam().records));
    try {
        Start(true);
        // Start must leave by the exception. Without this failure, a start-up that returned would
        // skip the check of the status.
        ADD_FAILURE() << "start-up returned";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, 201);
    }
    const wandr::RangeCheckRecord& r = wandr::LastRangeCheck();
    EXPECT_EQ(r.value, GetParam().failed.value);
    EXPECT_EQ(r.low, GetParam().failed.low);
    EXPECT_EQ(r.high, GetParam().failed.high);
}

TEST_P(LimitTest, TheBytesEndTheSameWay)
{
    const std::string file = Bytes(52 * GetParam().records);
    Prepare(true);
    try {
        wandr::LoadAliasRecords(testing_support::AsBytes(file));
        ADD_FAILURE() << "the load returned";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, 201);
    }
    EXPECT_EQ(wandr::LastRangeCheck().value, GetParam().failed.value);
    EXPECT_EQ(wandr::LastRangeCheck().high, GetParam().failed.high);
}

// 1260 * 52 = 65520 still fits a block size of at most 65535, so the record count fails first.
// 1261 * 52 = 65572 does not fit.
INSTANTIATE_TEST_SUITE_P(Records, LimitTest,
                         ::testing::Values(LimitCase{256, {256, 1, 255}}, LimitCase{1260, {256, 1, 255}},
                                           LimitCase{1261, {1261 * 52, 0, 65535}}));

TEST_F(AliasTest, ExitHandlerReleasesTheBlock)
{
    WriteHost(kAliasFile, Bytes(10 * 52));
    Prepare(true);
    // Measured after Prepare, so that the difference comes from the alias start-up alone.
    const std::uint32_t before = wandr::MemAvail();
    wandr::AliasStartup();
    EXPECT_EQ(wandr::MemAvail(), before - 520);
    // The exit handlers have run by the time the exception arrives here, hence the memory is back
    // on the next line.
    EXPECT_THROW(wandr::NormalExit(0), ProcessEnded);
    EXPECT_EQ(wandr::MemAvail(), before);
    EXPECT_TRUE(wandr::AliasRecords().empty());
}

}  // namespace
