// Module lnDef: loads the net definition file (and, when asked, the group
// records) and answers box names from the installed box table.
#include "net/netdef.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "config/config.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "util/le_bytes.h"

namespace wandr {

namespace {

constexpr std::uint32_t kGroupRecordSize = 256;
constexpr std::size_t kRecordSlots = kNetRecordSlots;
constexpr std::size_t kCrcOffset = 11;
constexpr std::size_t kInUseOffset = 182;

// The box table is only pointed to: nothing in this module releases it, so its block must outlive
// the calls of BoxName. LoadNetDefinitions fills a table but doesn't install it; that takes a
// separate InstallBoxTable.
struct NetDef {
    FarPtr boxTable;
    std::uint8_t boxCount = 0;
    CappedString<79> boxConfPath;
    CappedString<79> netIOPath;
};
NetDef netDef;

// Reads `size` bytes into the block, or moves past them when it is null.
void ReadOrSkip(BinaryFile& file, FarPtr block, std::uint32_t size)
{
    // Either way the file ends up `size` bytes further on, so the next part is read from its right
    // place whichever targets are null.
    if (!block.IsNull())
        file.Read(HeapBytes(block, size));
    else
        file.Seek(file.Position() + size);
}

// Releases slots last-1 down to 0, leaving them null.
void ReleaseSlots(RecordPointers& slots, std::size_t last, std::uint32_t size)
{
    // `last` is the number of slots filled so far, not an index to free: with 3 the slots 2, 1 and
    // 0 are released, and slot 3, which got no block, is left alone.
    while (last > 0) {
        --last;
        FreeMem(slots[last], size);
        slots[last] = FarPtr{};
    }
}

void OpenShared(BinaryFile& file, const std::string& name)
{
    // The record size of 1 makes Position and Seek count in bytes, which the skipping of parts
    // relies on.
    EnsureIoOk(TryOpenFile(file, platform::kOpenSharedReadOnly, name, 1));
}

void CloseChecked(BinaryFile& file) { EnsureIoOk(TryCloseFile(file)); }

// False when the heap ran short; the file is then closed.
bool LoadNetRecords(BinaryFile& file, RecordPointers& slots)
{
    for (std::size_t i = 0; i < kRecordSlots; ++i) {
        // Asked before each GetMem, so that a shortage comes back as false with the blocks of this
        // load released, instead of being met inside GetMem.
        if (MaxAvail() < kNetRecordSize) {
            ReleaseSlots(slots, i, kNetRecordSize);
            CloseChecked(file);
            return false;
        }
        slots[i] = GetMem(kNetRecordSize);
        file.Read(HeapBytes(slots[i], kNetRecordSize));
    }
    return true;
}

// Reads one group record. A file that ends early gives zero records in
// memory; the file itself is never written.
void ReadGroupRecord(BinaryFile& file, std::span<std::uint8_t> record)
{
    // Unchecked, so that the end of the file can be told from other errors. A record read only in
    // part is zeroed as a whole.
    const ResultCode code = file.Read(record, Check::Off);
    if (code == platform::kReadPastEnd)
        std::fill(record.begin(), record.end(), 0);
    else if (code != 0)
        EnsureIoOk(CheckFileResult(file, code));
}

void CheckGroupCrc(std::span<std::uint8_t> record, std::string_view name)
{
    // The sum is taken over the record with its own sum field set to 0, and the field is put back
    // afterwards, so the caller sees the bytes as read. A record of zeros passes, since its sum is
    // 0 too; the zero records of a short file depend on that.
    const std::uint16_t stored = GetU16(record, kCrcOffset);
    PutU16(record, kCrcOffset, 0);
    std::uint16_t crc = 0;
    UpdateCrc16(crc, record);
    if (crc != stored) {
        ConsoleOut().WriteLn({"File defekt: ", name});
        FatalExit(91);
    }
    PutU16(record, kCrcOffset, stored);
}

// On a shortage only the group records are released. What LoadNetDefinitions loaded before stays
// in the caller's targets, and the box count is already set.
bool LoadGroupRecords(RecordPointers& slots)
{
    std::string name = std::string(LurmNetPath().view()) + "NET-GRP.DAT";
    BinaryFile file;
    OpenShared(file, name);
    for (std::size_t i = 0; i < kRecordSlots; ++i) {
        if (MaxAvail() < kGroupRecordSize) {
            ReleaseSlots(slots, i, kGroupRecordSize);
            CloseChecked(file);
            ConsoleOut().Write({" noITG "});
            return false;
        }
        slots[i] = GetMem(kGroupRecordSize);
        std::span<std::uint8_t> record = HeapBytes(slots[i], kGroupRecordSize);
        ReadGroupRecord(file, record);
        // A record that isn't kept gives its block back at once, so after a successful load a null
        // slot means an unused record.
        if (!AcceptGroupRecord(record, i, name)) {
            FreeMem(slots[i], kGroupRecordSize);
            slots[i] = FarPtr{};
        }
    }
    CloseChecked(file);
    return true;
}

}  // namespace

void NetDefStartup()
{
    TraceModuleInit("lnDef");
    netDef.boxTable = FarPtr{};
    ConfigHeading(Requester::lnDef, "Netz-Pfade");
    std::string net(LurmNetPath().view());
    ConfigPath(netDef.boxConfPath, "BoxConfPath", net + "Conf\\", true);
    ConfigPath(netDef.netIOPath, "NetIOPath", net + "IO\\", true);
}

bool LoadNetDefinitions(const NetDefTargets& to)
{
    std::string name = std::string(LurmNetPath().view()) + (to.testNet ? "NET-TST.DAT" : "NET-ALL.DAT");
    BinaryFile file;
    OpenShared(file, name);

    // The file in its order: header, 33-byte records, box table, blocks.
    std::array<std::uint8_t, kNetHeaderSize> header{};
    file.Read(header);

    // The skip covers 512 * 33 = 16896 bytes, from offset 16 to the box table at 16912.
    if (to.records33 == nullptr)
        file.Seek(file.Position() + kRecordSlots * kNetRecordSize);
    else if (!LoadNetRecords(file, *to.records33))
        return false;

    ReadOrSkip(file, to.boxTable, kBoxTableSize);
    // The order must match kNetBlockSizes, not the order of the fields in NetDefTargets: each
    // block is read with the size at its own index.
    const std::array<FarPtr, kNetBlockSizes.size()> blocks = {to.block16320a, to.block16320b, to.block1024,
                                                              to.block16000, to.block13};
    for (std::size_t i = 0; i < blocks.size(); ++i) ReadOrSkip(file, blocks[i], kNetBlockSizes[i]);
    CloseChecked(file);

    ApplyNetHeader(header);

    if (to.groupRecords == nullptr) return true;
    return LoadGroupRecords(*to.groupRecords);
}

void ApplyNetHeader(std::span<const std::uint8_t, 16> header)
{
    // Byte 2 is taken as signed, so 200 counts as -56 and is refused as well. The check precedes
    // the assignment, so a refused header leaves the box count alone.
    CheckRange(static_cast<std::int8_t>(header[2]), 0, 12);
    netDef.boxCount = header[0];
}

bool AcceptGroupRecord(std::span<std::uint8_t> record, std::size_t slot, std::string_view fileName)
{
    // The sum is checked before the in-use byte is looked at, so a damaged record ends the run
    // even in an unused slot.
    CheckGroupCrc(record, fileName);
    return slot == 0 || record[kInUseOffset] != 0;
}

void InstallBoxTable(FarPtr table) { netDef.boxTable = table; }

std::uint8_t BoxCount() { return netDef.boxCount; }

CappedString<8> BoxName(std::uint8_t n)
{
    // Answered before the table is looked at, so box 0 has a name even with no table installed.
    if (n == 0) return CappedString<8>("#0");
    if (netDef.boxTable.IsNull()) FatalExit(95);
    // Box 1 starts at byte 31, box 2 at 127, and box 255 at 24415, so each number from 1 to 255
    // stays within the table. The number isn't compared with BoxCount.
    std::span<std::uint8_t> entry =
        HeapBytes(netDef.boxTable, kBoxTableSize).subspan((n - 1u) * kBoxEntrySize + kBoxNameOffset, 9);
    return CappedString<8>::DecodeFrom(entry);
}

// CRC-16 with the polynomial 0x1021, worked out bytewise without a table. The caller gives the
// start value, and data can be fed in pieces by passing the same crc on. From 0, a single byte 1
// gives x = 1, h = 0x10 and l = 0x21, thus 0x1021.
void UpdateCrc16(std::uint16_t& crc, std::span<const std::uint8_t> data)
{
    for (std::uint8_t b : data) {
        std::uint8_t h = static_cast<std::uint8_t>(crc >> 8);
        std::uint8_t l = static_cast<std::uint8_t>(crc & 0xFF);
        std::uint8_t x = b ^ h;
        x = static_cast<std::uint8_t>(x ^ (x >> 4));
        h = static_cast<std::uint8_t>((x << 4) ^ (x >> 3) ^ l);
        l = static_cast<std::uint8_t>((x << 5) ^ x);
        crc = static_cast<std::uint16_t>((h << 8) | l);
    }
}

const CappedString<79>& BoxConfPath() { return netDef.boxConfPath; }
const CappedString<79>& NetIOPath() { return netDef.netIOPath; }

void ResetNetDefForTests() { netDef = NetDef{}; }

}  // namespace wandr
