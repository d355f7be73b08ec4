// The harnesses: a process-wide temporary drive C:, the end of the program
// turned into an exception, standard output kept in memory, and every
// module reset before and after each input.
#include "harnesses.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "journal/journal.h"
#include "journal/kept_recovery.h"
#include "main/module_reset.h"
#include "main/kept_reason.h"
#include "main/mover.h"
#include "framework/run_end.h"
#include "queue/queue.h"
#include "main/rewrite.h"
#include "members/alias.h"
#include "members/groups.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/host.h"
#include "platform/screen.h"
#include "programs/queue_tool.h"
#include "runtime/heap.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "framework/dostime.h"
#include "util/le_bytes.h"
#include "text/text.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

struct ProgramEnded {
    int status;
};

[[noreturn]] void ThrowProgramEnded(int status) { throw ProgramEnded{status}; }

// A finding of the harness itself: stop so that the fuzzer keeps the input.
[[noreturn]] void Violation(const char* what)
{
    std::fprintf(stderr, "harness: %s\n", what);
    std::abort();
}

// A temporary drive C: with the mailbox directory as the working directory.
struct Installation {
    fs::path root;
    std::string screen;  // standard output of the current input

    Installation()
    {
        std::string tmpl = (fs::temp_directory_path() / "wandr-fuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) Violation("no temporary directory");
        root = tmpl;
        fs::create_directories(root / "LURM" / "NET");
        setenv("DOSDRIVE_C", root.c_str(), 1);
        unsetenv("LURMPATH");
        unsetenv("LURMCONFIG");
        setenv("FUZZA", "wert", 1);
        setenv("FUZZB", "%FUZZA%", 1);
        fs::current_path(root / "LURM");
    }
    // At the process's end (libFuzzer's own ends may skip it).
    ~Installation()
    {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(root, ec);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
};

Installation& TheInstallation()
{
    static Installation inst;
    return inst;
}

void WriteFile(const std::string& rel, Input bytes)
{
    std::ofstream f(TheInstallation().root / rel, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) Violation("cannot write a fixture file");
}

void RemoveFile(const std::string& rel)
{
    std::error_code ec;
    fs::remove(TheInstallation().root / rel, ec);
}

// Runs one input's body on reset modules; the program's end stops it.
template <class Body>
void RunIsolated(Body body)
{
    Installation& inst = TheInstallation();
    inst.screen.clear();
    wandr::ResetAllModulesForTests();
    wandr::platform::SetStdoutCaptureForTests(&inst.screen);
    wandr::platform::SetEndProcessHook(&ThrowProgramEnded);
    try {
        body();
    } catch (const ProgramEnded&) {
        // A fatal or normal end of the program: a legal outcome.
    }
    wandr::ResetAllModulesForTests();
    wandr::platform::SetStdoutCaptureForTests(nullptr);
    wandr::platform::SetEndProcessHook(nullptr);
}

// The start-up order up to the module registry, as the program has it.
void StartThroughModuleRegistry()
{
    wandr::RangeCheckHookStartup();
    wandr::IoReportStartup();
    wandr::platform::ScreenStartup();
    wandr::TextUtilStartup();
    wandr::ConfigStartup();
    wandr::ModuleRegistryStartup();
}

// Ends the program normally; its exit chain must give back the heap that
// the modules started since `before` took.
void EndAndExpectHeap(std::uint32_t before)
{
    try {
        wandr::NormalExit(0);
    } catch (const ProgramEnded&) {
    }
    if (wandr::MemAvail() != before) Violation("the exit chain did not release the heap");
}

constexpr std::size_t kMessageBuffer = 32768;

// A box table in the heap holding the names of boxes 1, 2, ...
void InstallBoxes(std::initializer_list<std::string_view> names)
{
    const wandr::FarPtr table = wandr::GetMem(wandr::kBoxTableSize);
    const std::span<std::uint8_t> bytes = wandr::HeapBytes(table, wandr::kBoxTableSize);
    std::size_t entry = 0;
    for (std::string_view name : names)
        wandr::CappedString<8>(name).EncodeTo(bytes.subspan(entry++ * wandr::kBoxEntrySize + wandr::kBoxNameOffset));
    wandr::InstallBoxTable(table);
}

}  // namespace

void RewriteOneMessage(Input input)
{
    RunIsolated([input]() mutable {
        StartThroughModuleRegistry();
        wandr::TimeStartup();
        // The first byte picks the old box name's length (bits 0-2), so that
        // the An line can name it or a part of it, and the box the message
        // is addressed to (bits 3-4, 0 for none).
        const std::string_view names = "ALPHA-BOXBETA";
        const std::uint8_t pick = input.empty() ? 4 : input[0];
        const std::size_t fromLength = 1 + pick % 8;
        if (!input.empty()) input = input.subspan(1);
        const std::string from(names.substr(0, fromLength));
        const wandr::ForwardLines lines = wandr::BuildForwardLines(from, "BETA");
        InstallBoxes({"ALPHA", "BETA", "GAMMA"});

        // The text lies where it was read, apart from the message buffer.
        std::vector<std::uint8_t> buffer(kMessageBuffer);
        const std::size_t length = std::min(input.size(), buffer.size());
        const std::vector<std::uint8_t> text(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
        wandr::QueueIndexRecord record;
        record.kind = wandr::QueueIndexRecord::kPersonal;
        record.textLength = static_cast<std::uint16_t>(length);
        record.addrBox = static_cast<std::uint8_t>((pick >> 3) % 4);
        wandr::TextChannel out;
        out.Assign("");
        out.Rewrite();
        const bool moved = wandr::RewriteMessage(out, record, text, buffer, lines, from, "BETA");
        if (moved && record.textLength < length) Violation("a rewritten message lost text");
        if (moved && !std::equal(text.begin(), text.end(), buffer.begin() + (record.textLength - length)))
            Violation("a rewritten message does not end with its text");
        if (record.textLength > buffer.size()) Violation("a rewritten message is longer than the buffer");
    });
}

void BoxTableAndGroupRecords(Input input)
{
    // Byte 0: bit 0 takes the rest of the input as the whole file, bit 1
    // gives every group record its proper check sum. Otherwise 16 header
    // bytes, a length and the box table's bytes, then the group records.
    const std::uint8_t mode = input.empty() ? 0 : input[0];
    if (!input.empty()) input = input.subspan(1);
    constexpr std::size_t kNetAllSize = 91069;
    constexpr std::size_t kTableAt = 16 + 512 * 33;
    constexpr std::size_t kGroupRecord = 256;
    std::vector<std::uint8_t> netAll;
    std::vector<std::uint8_t> netGrp;
    if (mode & 1) {
        netAll.assign(input.begin(), input.end());
    } else {
        // Header, then the box table, then the group records.
        netAll.assign(kNetAllSize, 0);
        const Input header = input.first(std::min<std::size_t>(16, input.size()));
        std::copy(header.begin(), header.end(), netAll.begin());
        input = input.subspan(header.size());
        // Two bytes: how many of the following bytes fill the box table.
        std::size_t tableBytes = 0;
        if (input.size() >= 2) {
            tableBytes = wandr::GetU16(input, 0);
            input = input.subspan(2);
        }
        tableBytes = std::min<std::size_t>({tableBytes, wandr::kBoxTableSize, input.size()});
        const Input table = input.first(tableBytes);
        std::copy(table.begin(), table.end(), netAll.begin() + kTableAt);
        input = input.subspan(table.size());
        netGrp.assign(input.begin(), input.end());
        netGrp.resize(std::max<std::size_t>(netGrp.size(), kGroupRecord));
    }
    if (mode & 2) {
        for (std::size_t at = 0; at + kGroupRecord <= netGrp.size(); at += kGroupRecord) {
            const std::span<std::uint8_t> record(netGrp.data() + at, kGroupRecord);
            wandr::PutU16(record, 11, 0);
            std::uint16_t crc = 0;
            wandr::UpdateCrc16(crc, record);
            wandr::PutU16(record, 11, crc);
        }
    }
    WriteFile("LURM/NET/NET-ALL.DAT", netAll);
    WriteFile("LURM/NET/NET-GRP.DAT", netGrp);

    RunIsolated([] {
        StartThroughModuleRegistry();
        wandr::NetDefStartup();
        const wandr::FarPtr table = wandr::GetMem(wandr::kBoxTableSize);
        wandr::InstallBoxTable(table);
        wandr::RecordPointers groups{};
        const bool loaded = wandr::LoadNetDefinitions({.boxTable = table, .groupRecords = &groups});
        if (!loaded) Violation("the heap ran short for the group records");
        for (unsigned n = 0; n <= wandr::BoxCount(); ++n) {
            const auto box = static_cast<std::uint8_t>(n);
            (void)wandr::BoxName(box);
            if (box != 0) (void)wandr::QueueStem(box, box);
            (void)wandr::FindBox(wandr::BoxName(box).view());
        }
    });
}

void ConfigurationText(Input input)
{
    RunIsolated([input] {
        wandr::RangeCheckHookStartup();
        wandr::IoReportStartup();
        wandr::LoadConfigText("LURMNET.CFG", input);
        for (const wandr::ConfigVariableView& v : wandr::ConfigVariablesForTests()) {
            const std::string_view name = v.name.view();
            (void)wandr::ConfigWord(wandr::Requester::Test, name, 7);
            (void)wandr::ConfigBool(wandr::Requester::Test, name, false);
            (void)wandr::ConfigString(wandr::Requester::Test, 255, name, "x");
            (void)wandr::ConfigString(wandr::Requester::Test, 8, name, "x");
            wandr::Str255 path("C:\\");
            wandr::ConfigPath(path, 67, name, "C:\\LURM\\", false);
            (void)wandr::ExpandEnvRef(v.value.view());
            (void)wandr::ParseLiteral(v.value.view());
        }
    });
}

void GroupsFile(Input input)
{
    RemoveFile("LURM/MGRUPPEN.DAT");
    RunIsolated([input] {
        StartThroughModuleRegistry();
        const std::uint32_t before = wandr::MemAvail();
        try {
            wandr::GroupsStartup();
            wandr::LoadGroupRecords(input);
            for (std::int16_t p = 0; p <= wandr::GroupCount(); ++p) {
                const std::int16_t index = wandr::GroupOrderAt(p);
                if (wandr::FindGroup(wandr::GroupName(index).view()) < 0 && !wandr::GroupName(index).empty() &&
                    wandr::NameKey(wandr::GroupName(index)).size() <= 40)
                    Violation("a stored group is not found by its name");
            }
        } catch (const ProgramEnded&) {
            if (wandr::MemAvail() != before) Violation("a fatal end did not release the groups' heap");
            return;
        }
        EndAndExpectHeap(before);
    });
}

void AliasFile(Input input)
{
    RunIsolated([input] {
        StartThroughModuleRegistry();
        const std::uint32_t before = wandr::MemAvail();
        try {
            wandr::AliasStartup();
            const bool held = wandr::LoadAliasRecords(input);
            const auto records = wandr::AliasRecords();
            if (held != !records.empty()) Violation("the alias count and records disagree");
            if (!std::equal(records.begin(), records.end(), input.begin()))
                Violation("the alias records differ from the file");
        } catch (const ProgramEnded&) {
            if (wandr::MemAvail() != before) Violation("a fatal end did not release the alias block");
            return;
        }
        EndAndExpectHeap(before);
    });
}

namespace {

// Checks what the move loop hands on: whole texts, moved ones rewritten.
class CheckingSink : public wandr::MoveSink {
public:
    explicit CheckingSink(const wandr::ForwardLines& lines) : lines_(lines) {}
    wandr::Step Take(wandr::Target target, wandr::QueueIndexRecord& record, std::span<const std::uint8_t> text) override
    {
        if (text.size() != record.textLength) Violation("a handed-on text differs from its length");
        if (record.kind != wandr::QueueIndexRecord::kPersonal) Violation("a message that is not personal moved");
        if (target == wandr::Target::Destination) {
            const std::string_view forward = lines_.forward.view();
            if (text.size() < forward.size() || !std::equal(forward.begin(), forward.end(), text.begin()))
                Violation("a moved message does not begin with the forwarded-by line");
        }
        ++taken;
        return {};
    }
    std::int64_t taken = 0;

private:
    const wandr::ForwardLines& lines_;
};

// Personal messages among the whole records of an index.
std::int64_t PersonalRecords(Input index)
{
    std::int64_t n = 0;
    for (std::size_t at = 0; at + wandr::QueueIndexRecord::kSize <= index.size(); at += wandr::QueueIndexRecord::kSize)
        if (index[at] == wandr::QueueIndexRecord::kPersonal) ++n;
    return n;
}

}  // namespace

void QueuePairMove(Input input)
{
    // Byte 0 picks the old box name as for the rewrite; two bytes give the
    // index file's length; the rest is the text file.
    const std::size_t fromLength = input.empty() ? 5 : 1 + input[0] % 8;
    if (!input.empty()) input = input.subspan(1);
    std::size_t indexBytes = 0;
    if (input.size() >= 2) {
        indexBytes = std::min<std::size_t>(wandr::GetU16(input, 0), input.size() - 2);
        input = input.subspan(2);
    }
    const Input index = input.first(indexBytes);
    fs::create_directories(TheInstallation().root / "LURM" / "NET" / "IO");
    WriteFile("LURM/NET/IO/SRCQUEUE.PAR", index);
    WriteFile("LURM/NET/IO/SRCQUEUE.DAT", input.subspan(indexBytes));

    RunIsolated([fromLength, index] {
        StartThroughModuleRegistry();
        wandr::TimeStartup();
        const std::string from(std::string_view("ALPHA-BOXBETA").substr(0, fromLength));
        const wandr::ForwardLines lines = wandr::BuildForwardLines(from, "BETA");
        InstallBoxes({"ALPHA", "BETA", "GAMMA"});
        wandr::QueuePair pair;
        if (!wandr::OpenPairForReading(pair, "C:\\LURM\\NET\\IO\\SRCQUEUE")) Violation("the pair did not open");
        std::vector<std::uint8_t> buffer(kMessageBuffer);
        CheckingSink sink(lines);
        wandr::TextChannel report;
        report.Assign("");
        report.Rewrite();
        wandr::MoveCounts counts;
        const wandr::Step end = wandr::MoveUntilStable(
            {pair, from, "BETA", lines, buffer}, 0, report, sink,
            [](std::int64_t, std::int64_t) -> wandr::Step {
                Violation("the index grew while nothing wrote to it");
                return {};
            },
            counts);
        if (end) wandr::End(*end);  // a damaged pair ends the program, as in the run
        if (counts.moved + counts.kept != sink.taken || sink.taken != PersonalRecords(index))
            Violation("not every personal message was handed on exactly once");
    });
}

void JournalFile(Input input)
{
    const bool kept = !input.empty() && (input[0] & 1) != 0;
    if (!input.empty()) input = input.subspan(1);
    RunIsolated([kept, input] {
        StartThroughModuleRegistry();
        InstallBoxes({"ALPHA", "BETA", "GAMMA"});
        const std::vector<std::uint8_t> bytes(input.begin(), input.end());
        if (kept) {
            std::string_view why;
            const std::optional<wandr::KeptJournal> j = wandr::DecodeKeptJournal(input, &why);
            if (!j) {
                if (why.empty()) Violation("a kept journal refused without a reason");
                return;
            }
            (void)wandr::KeptJournalMisfit(*j, {"ALPHA", "BETA", 1});
            if (j->version == 3 && wandr::EncodeKeptJournal(*j) != bytes)
                Violation("a kept journal that does not encode to its own bytes");
            return;
        }
        const wandr::DecodedJournal d = wandr::DecodeJournal(input);
        if (!d.journal) {
            if (d.misfit.empty()) Violation("a journal refused without a reason");
            return;
        }
        (void)wandr::JournalMisfit(
            *d.journal, {"C:\\LURM\\NET\\IO\\BETA0001", "C:\\LURM\\NET\\IO\\0001BETA", "C:\\LURM\\NET\\IO\\WPMBEH",
                         "ALPHA", "BETA", "C:\\LURM\\NET\\IO\\WPMQUELL"});
        if (d.journal->version == 4 && wandr::EncodeJournal(*d.journal) != bytes)
            Violation("a journal that does not encode to its own bytes");
    });
}

void KeptReasonOfRecord(Input input)
{
    // Byte 0 picks the old box name as for the rewrite; 48 bytes (padded
    // with zeros) are the record; the rest is what was read of its text,
    // held in a block of exactly its size.
    const std::size_t fromLength = input.empty() ? 5 : 1 + input[0] % 8;
    if (!input.empty()) input = input.subspan(1);
    std::array<std::uint8_t, wandr::QueueIndexRecord::kSize> bytes{};
    const Input head = input.first(std::min(input.size(), bytes.size()));
    std::copy(head.begin(), head.end(), bytes.begin());
    const wandr::QueueIndexRecord record = wandr::QueueIndexRecord::Decode(bytes);
    const std::vector<std::uint8_t> text(input.begin() + static_cast<std::ptrdiff_t>(head.size()), input.end());
    RunIsolated([fromLength, record, &text] {
        StartThroughModuleRegistry();
        wandr::TimeStartup();
        InstallBoxes({"ALPHA", "BETA", "GAMMA"});
        const std::string from(std::string_view("ALPHA-BOXBETA").substr(0, fromLength));
        (void)wandr::BuildForwardLines(from, "BETA");
        const wandr::KeptDecision d = wandr::DecideKept(record, text, from, "BETA");
        if ((text.size() < record.textLength) != (d.reason == wandr::KeptReason::NoText))
            Violation("a text shorter than its length was not told apart");
        // The line quotes the An line, which ends at its CR (an LF is a byte of it).
        if (d.line.find('\r') != std::string::npos) Violation("a reason line holds a line end");
        if (wandr::ReasonKey(d.reason).empty()) Violation("a reason without a name");
    });
}

void QueueToolCommands(Input input)
{
    // Byte 0: bit 0 takes the pair as the kept pair, bits 1-2 the command
    // (list, check, show), bits 3-7 the record shown; two bytes give the
    // index file's length; the rest is the text file.
    const std::uint8_t pick = input.empty() ? 0 : input[0];
    if (!input.empty()) input = input.subspan(1);
    std::size_t indexBytes = 0;
    if (input.size() >= 2) {
        indexBytes = std::min<std::size_t>(wandr::GetU16(input, 0), input.size() - 2);
        input = input.subspan(2);
    }
    const std::string stem = (pick & 1) != 0 ? "WPMBEH" : "BETA0001";
    fs::create_directories(TheInstallation().root / "LURM" / "NET" / "IO");
    WriteFile("LURM/NET/IO/" + stem + ".PAR", input.first(indexBytes));
    WriteFile("LURM/NET/IO/" + stem + ".DAT", input.subspan(indexBytes));
    std::vector<std::uint8_t> netAll(wandr::kNetFileSize, 0);
    netAll[0] = 3;
    for (std::size_t n = 0; std::string_view name : {"ALPHA", "BETA", "GAMMA"})
        wandr::CappedString<8>(name).EncodeTo(
            std::span(netAll).subspan(wandr::kBoxTableOffset + n++ * wandr::kBoxEntrySize + wandr::kBoxNameOffset));
    WriteFile("LURM/NET/NET-ALL.DAT", netAll);
    const std::string_view config = "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n";
    WriteFile("LURM/LURMNET.CFG", Input(reinterpret_cast<const std::uint8_t*>(config.data()), config.size()));

    static const char* const kCommands[] = {"list", "check", "show", "show"};
    const std::string number = std::to_string(pick >> 3);
    std::vector<std::string_view> args = {kCommands[(pick >> 1) & 3], stem};
    if (args[0] == std::string_view("show")) args.push_back(number);
    RunIsolated([&args] {
        const int status = wandr::QueueTool(args);
        if (status != 0 && status != 1 && status != 2) Violation("the queue tool ended with a status it does not name");
    });
    RemoveFile("LURM/NET/IO/" + stem + ".PAR");
    RemoveFile("LURM/NET/IO/" + stem + ".DAT");
    RemoveFile("LURM/LURMNET.CFG");
}

std::span<const Harness> AllHarnesses()
{
    static const Harness harnesses[] = {
        {"rewrite", &RewriteOneMessage}, {"netdef", &BoxTableAndGroupRecords},
        {"config", &ConfigurationText},  {"groups", &GroupsFile},
        {"alias", &AliasFile},           {"queue", &QueuePairMove},
        {"journal", &JournalFile},       {"kept_reason", &KeptReasonOfRecord},
        {"show", &QueueToolCommands},
    };
    return harnesses;
}

}  // namespace fuzz
