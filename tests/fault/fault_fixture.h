// Shared ground of the fault and power-loss tests: the installation of a
// readdressing run (a source with several messages, one not personal, and a
// destination that holds messages already or does not exist yet), runs of
// the program on the fault seam and of the normal program, and the checks
// that must hold after any fault and after the following normal run.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace fault {

namespace demo = wandr::demo;

constexpr int kPowerLossStatus = 99;  // the fault seam's end at a power loss
using e2e::kIo, e2e::kSource, e2e::kDest, e2e::kKept;
const std::string kTaken = "WPMQUELL";        // the source's private name while a run moves it
const std::string kLockFile = "WANDRPM.LCK";  // kept between runs by design

enum class Destination { Existing, New };

inline const char* NameOf(Destination d) { return d == Destination::Existing ? "existing" : "new"; }

// One operation of a traced run.
struct Op {
    long index = 0;
    std::string kind;
    std::string path;  // host path, relative to the installation's root when below it
};

struct Pair {
    std::string index, texts;
    bool indexExists = false, textsExists = false;
    friend bool operator==(const Pair&, const Pair&) = default;
};

inline void PrintTo(const Pair& p, std::ostream* os)
{
    *os << "index " << (p.indexExists ? std::to_string(p.index.size()) + " bytes" : "missing") << ", texts "
        << (p.textsExists ? std::to_string(p.texts.size()) + " bytes" : "missing");
}

// A pair of the queue directory as it is on the disk.
inline Pair ReadPair(const e2e::Installation& inst, const std::string& stem)
{
    Pair p;
    p.indexExists = inst.Exists(kIo + e2e::IndexFile(stem));
    p.textsExists = inst.Exists(kIo + e2e::TextFile(stem));
    if (p.indexExists) p.index = inst.Read(kIo + e2e::IndexFile(stem));
    if (p.textsExists) p.texts = inst.Read(kIo + e2e::TextFile(stem));
    return p;
}

// An index names only texts that are there: where it exists, its text file
// exists and every whole record's text (with `personalOnly` every personal
// one's) lies inside it. A text file without its index is allowed.
inline testing::AssertionResult IndexNamesOnlyPresentTexts(const Pair& p, bool personalOnly = false)
{
    if (!p.indexExists) return testing::AssertionSuccess();
    if (!p.textsExists) return testing::AssertionFailure() << "an index without its text file";
    for (std::size_t at = 0; at + demo::kRecordSize <= p.index.size(); at += demo::kRecordSize) {
        const demo::Record r = demo::DecodeRecord(p.index, at);
        if (personalOnly && r.kind != 'P') continue;
        if (r.textOffset < 0 || static_cast<std::size_t>(r.textOffset) + r.textLength > p.texts.size())
            return testing::AssertionFailure()
                   << "record at " << at << " names text beyond the " << p.texts.size() << " bytes of its text file";
    }
    return testing::AssertionSuccess();
}

// The source as the run holds it: each file under its private name once the
// run has taken it there, else under its own.
inline Pair ReadSource(const e2e::Installation& inst)
{
    const Pair own = ReadPair(inst, kSource), taken = ReadPair(inst, kTaken);
    Pair p = own;
    if (taken.indexExists || taken.textsExists) {
        p.indexExists = taken.indexExists;
        p.index = taken.index;
    }
    if (taken.textsExists) {
        p.textsExists = true;
        p.texts = taken.texts;
    }
    return p;
}

using Files = std::map<std::string, std::string>;

// The queue directory's files by name, without the run lock that stays.
inline Files QueueFiles(const e2e::Installation& inst)
{
    Files files;
    for (const std::string& name : inst.List(kIo))
        if (name != kLockFile) files[name] = inst.Read(kIo + name);
    return files;
}

// True when the long mode is asked for (every operation, every combination).
inline bool Exhaustive()
{
    const char* v = std::getenv("WANDR_FAULT_EXHAUSTIVE");
    return v != nullptr && std::string(v) == "1";
}

// What an installation holds before the run.
struct Shape {
    Destination dest = Destination::Existing;
    bool longTexts = false;   // texts that fill several of the run's 1 MiB append blocks
    bool keptExists = false;  // the kept pair holds messages of an earlier run
};

inline std::string NameOf(const Shape& shape)
{
    return std::string(NameOf(shape.dest)) + " destination" + (shape.longTexts ? ", long texts" : "") +
           (shape.keptExists ? ", existing kept pair" : "");
}

// The demo messages, and with long texts 108 more of 30,000 bytes each
// (every third for another box, so kept): 2.2 MB moved, 1.1 MB kept.
inline std::vector<demo::Message> SourceMessages(const Shape& shape)
{
    std::vector<demo::Message> messages = demo::DemoSourceMessages();
    for (int i = 1; shape.longTexts && i <= 108; ++i) {
        const std::string to = i % 3 == 0 ? "GAMMA" : "ALPHA";
        messages.push_back({{'P', static_cast<std::uint16_t>(1000 + i), 3, 9, 0, 0, static_cast<std::uint8_t>(i)},
                            demo::Text({"Von: S" + std::to_string(i) + " @ GAMMA",
                                        "An: U" + std::to_string(i) + " @ " + to, std::string(30000, 'y')})});
    }
    return messages;
}

inline demo::QueueFiles KeptBefore()
{
    return demo::BuildQueue({{{'P', 5, 3, 0, 0, 0, 0x70}, demo::Text({"Von: Alt @ BETA", "An: K @ GAMMA"})},
                             {{'P', 6, 3, 0, 0, 0, 0x71}, demo::Text({"Von: Alt2 @ BETA", "An: L @ DELTA"})}});
}

// A normal run of `binary` in an installation; every run stamps the same minute.
inline e2e::RunResult RunIn(const e2e::Installation& inst, const char* binary,
                            std::vector<std::pair<std::string, std::string>> env = {})
{
    e2e::RunOptions options;
    options.binary = binary;
    options.env = std::move(env);
    options.fakeTime = "2026-12-23 14:03:00";
    return inst.Run(options);
}

class Setup {
public:
    explicit Setup(Destination dest) : Setup(Shape{dest}) {}
    explicit Setup(const Shape& shape) : shape_(shape)
    {
        inst_.Write("LURM/LURMNET.CFG", "WandrFrom := 'alpha'\r\nWandrTo := 'BETA'\r\n");
        inst_.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
        const demo::QueueFiles source = demo::BuildQueue(SourceMessages(shape), "\x1A");
        inst_.Write(kIo + e2e::IndexFile(kSource), source.index);
        inst_.Write(kIo + e2e::TextFile(kSource), source.texts);
        if (shape.dest == Destination::Existing) {
            const demo::QueueFiles d = demo::BuildQueue(demo::DemoDestMessages());
            inst_.Write(kIo + e2e::IndexFile(kDest), d.index);
            inst_.Write(kIo + e2e::TextFile(kDest), d.texts);
        }
        if (shape.keptExists) {
            inst_.Write(kIo + e2e::IndexFile(kKept), KeptBefore().index);
            inst_.Write(kIo + e2e::TextFile(kKept), KeptBefore().texts);
        }
        sourceBefore_ = Read(kSource);
        destBefore_ = Read(kDest);
        keptBefore_ = Read(kKept);
    }

    ~Setup()
    {
        std::error_code ec;
        std::filesystem::remove(ReportFile(), ec);
        std::filesystem::remove_all(inst_.Root() + ".stash", ec);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    const e2e::Installation& Inst() const { return inst_; }
    const Shape& GetShape() const { return shape_; }
    const Pair& SourceBefore() const { return sourceBefore_; }
    const Pair& DestBefore() const { return destBefore_; }
    const Pair& KeptBefore() const { return keptBefore_; }

    Pair Read(const std::string& stem) const { return ReadPair(inst_, stem); }

    // A run of the program on the fault seam with these settings.
    e2e::RunResult RunFaulted(std::vector<std::pair<std::string, std::string>> env) const
    {
        env.emplace_back("WANDR_FAULT_REPORT", ReportFile());
        env.emplace_back("WANDR_FAULT_STASH", inst_.Root() + ".stash");
        std::remove(ReportFile().c_str());
        return RunIn(inst_, WANDRPM_FAULT_BINARY, std::move(env));
    }
    // A run of the normal program.
    e2e::RunResult RunNormal() const { return RunIn(inst_, WANDRPM_BINARY); }

    // The operations of an undisturbed run on the fault seam; the run's own
    // results must be those of the normal program.
    std::vector<Op> Trace() const
    {
        const std::string file = inst_.Root() + ".trace";  // outside drive C:, unseen by the run
        const e2e::RunResult r = RunIn(inst_, WANDRPM_FAULT_BINARY, {{"WANDR_FAULT_TRACE", file}});
        EXPECT_EQ(r.status, 0) << r.out;
        std::ifstream in(file);
        std::vector<Op> ops = ReadOps(in);
        std::remove(file.c_str());
        return ops;
    }

    // The entry changes a power loss found pending, as the seam reported them.
    std::vector<Op> Pending() const
    {
        std::istringstream in(Report());
        std::string line;
        std::getline(in, line);  // fired ...
        std::getline(in, line);  // pending n
        return ReadOps(in);
    }

    // The seam's report of the fault that fired ("" when none fired).
    std::string Report() const
    {
        std::ifstream in(ReportFile());
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    // Lines "index kind path", paths made relative to the installation.
    std::vector<Op> ReadOps(std::istream& in) const
    {
        std::vector<Op> ops;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Op op;
            fields >> op.index >> op.kind;
            std::getline(fields >> std::ws, op.path);
            if (op.path.rfind(inst_.Root() + "/", 0) == 0) op.path.erase(0, inst_.Root().size() + 1);
            ops.push_back(op);
        }
        return ops;
    }
    std::string ReportFile() const { return inst_.Root() + ".report"; }

    Shape shape_;
    e2e::Installation inst_;
    Pair sourceBefore_, destBefore_, keptBefore_;
};

inline Pair PairOf(const Files& files, const std::string& stem)
{
    Pair p;
    p.indexExists = files.contains(e2e::IndexFile(stem));
    p.textsExists = files.contains(e2e::TextFile(stem));
    if (p.indexExists) p.index = files.at(e2e::IndexFile(stem));
    if (p.textsExists) p.texts = files.at(e2e::TextFile(stem));
    return p;
}

// The queue directory after a clean run: what every interrupted run must
// end in once a normal run followed it.
inline const Files& CleanResult(const Shape& shape)
{
    static std::map<std::string, Files> results;
    const std::string key = NameOf(shape);
    if (!results.contains(key)) {
        Setup s(shape);
        const e2e::RunResult r = s.RunNormal();
        EXPECT_EQ(r.status, 0) << r.out;
        const Files clean = QueueFiles(s.Inst());
        EXPECT_FALSE(clean.contains(e2e::IndexFile(kSource)) || clean.contains(e2e::TextFile(kSource)));
        results[key] = clean;
    }
    return results.at(key);
}

// Names and sizes, for failure messages.
inline std::string Listing(const Files& files)
{
    std::string text;
    for (const auto& [name, bytes] : files) text += " " + name + ":" + std::to_string(bytes.size());
    return text;
}

// Every whole record's text lies inside the text file; the records and
// texts that were there before are unchanged.
inline testing::AssertionResult WellFormed(const Pair& dest, const Pair& before)
{
    if (!dest.indexExists) {
        if (before.indexExists) return testing::AssertionFailure() << "the destination index is gone";
        return testing::AssertionSuccess();
    }
    if (dest.index.compare(0, before.index.size(), before.index) != 0 ||
        dest.texts.compare(0, before.texts.size(), before.texts) != 0)
        return testing::AssertionFailure() << "earlier records or texts changed";
    for (std::size_t at = 0; at + demo::kRecordSize <= dest.index.size(); at += demo::kRecordSize) {
        const demo::Record r = demo::DecodeRecord(dest.index, at);
        if (r.textOffset < 0 || static_cast<std::size_t>(r.textOffset) + r.textLength > dest.texts.size())
            return testing::AssertionFailure() << "record at " << at << " points outside the text file";
    }
    return testing::AssertionSuccess();
}

// The run's own ends that delete nothing, each with a line of its own (data
// error, run lock taken, no permission, configuration error).
inline bool IsOwnEnd(int status) { return status == 65 || status == 75 || status == 77 || status == 78; }

constexpr int kKilledStatus = 128 + 9;  // the fault seam's end at a kill

// Operations after which the disk may hold a new state.
inline const std::set<std::string> kChanging = {"open",   "write",  "ftruncate", "fsync", "dirsync",
                                                "unlink", "rename", "mkdir",     "close"};

// The points where a cut meets a state of its own: the start and every
// operation after a change; in the long mode every operation.
inline std::vector<long> CutPoints(const std::vector<Op>& ops, bool everyOperation = Exhaustive())
{
    std::vector<long> points;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (i == 0 || everyOperation || kChanging.contains(ops[i - 1].kind)) points.push_back(ops[i].index);
    return points;
}

inline std::vector<std::pair<std::string, std::string>> Cut(long at, const std::string& keep)
{
    return {{"WANDR_FAULT_AT", std::to_string(at)}, {"WANDR_FAULT_ERROR", "POWER"}, {"WANDR_FAULT_KEEP", keep}};
}

// The first and last operation of a traced run between which a cut can
// leave a journal: from the first write of its temporary to the directory
// sync that makes its removal durable.
inline std::pair<long, long> JournalWindow(const std::vector<Op>& ops)
{
    long first = 0, removed = 0;
    for (const Op& op : ops) {
        if (first == 0 && op.path.find("WANDRPM.JR~") != std::string::npos) first = op.index;
        if (op.kind == "unlink" && op.path.ends_with("WANDRPM.JRN")) removed = op.index;
        if (removed != 0 && op.kind == "dirsync") return {first, op.index};
    }
    ADD_FAILURE() << "the run has no journal that it removes";
    return {0, 0};
}

struct Fit {
    const char* kind;
    std::vector<const char*> errors;
};

// The errors each kind of operation can meet on a real disk.
inline const std::vector<Fit> kFits = {
    {"open", {"EACCES", "EIO"}},
    {"read", {"EIO"}},
    {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "SHORT"}},
    {"seek", {"EIO"}},
    {"fstat", {"EIO"}},
    {"fsync", {"EIO", "EDQUOT"}},
    {"writebehind", {"EIO"}},
    {"reserve", {"ENOSPC"}},
    {"dirsync", {"EIO"}},
    {"close", {"EIO"}},
    {"unlink", {"EACCES", "EIO"}},
    {"rename", {"EACCES", "EIO"}},
    {"mkdir", {"EACCES", "EIO"}},
    {"ftruncate", {"EIO"}},
    {"flock", {"EIO"}},
};

// The long mode adds the look-ups of name resolution.
inline const std::vector<Fit> kLookupFits = {
    {"stat", {"EIO"}},    {"lstat", {"EIO"}},    {"opendir", {"EACCES", "EIO"}},
    {"readdir", {"EIO"}}, {"realpath", {"EIO"}}, {"getcwd", {"EIO"}},
    {"access", {"EIO"}},  {"fcntl", {"EIO"}},
};

inline std::vector<const char*> ErrorsFor(const std::string& kind)
{
    std::vector<Fit> fits = kFits;
    if (Exhaustive()) fits.insert(fits.end(), kLookupFits.begin(), kLookupFits.end());
    for (const Fit& fit : fits)
        if (kind == fit.kind) return fit.errors;
    return {};
}

// A fatal end names its code: in the fatal-error report, or in the run
// time's own line when the end comes before the handler is in place.
inline void ExpectFatalEndNamesItsCode(const e2e::RunResult& r)
{
    if (r.status == 0 || r.status == kPowerLossStatus || r.status == kKilledStatus || IsOwnEnd(r.status)) return;
    const std::string code = std::to_string(r.status);
    const std::string padded = std::string(3 - std::min<std::size_t>(3, code.size()), '0') + code;
    EXPECT_TRUE(r.out.find("Fehler #" + code + " bei ") != std::string::npos ||
                r.out.find("Runtime error " + padded + " at ") != std::string::npos)
        << "status " << r.status << "\n"
        << r.out;
}

// What must hold right after a run that met a fault: a fatal end names its
// code, the destination and kept pairs are well-formed, a source index that
// is left names only texts that are there (the source is deleted index
// first) and the source is intact unless the targets durably hold every
// message.
inline void CheckAfterFault(const Setup& s, const e2e::RunResult& r, const std::string& what)
{
    SCOPED_TRACE(what);
    ExpectFatalEndNamesItsCode(r);
    EXPECT_TRUE(WellFormed(s.Read(kDest), s.DestBefore())) << "destination";
    EXPECT_TRUE(WellFormed(s.Read(kKept), s.KeptBefore())) << "kept pair";
    EXPECT_TRUE(IndexNamesOnlyPresentTexts(ReadSource(s.Inst()), true)) << "source";
    if (ReadSource(s.Inst()) != s.SourceBefore()) {
        // Every message of the source is where the clean run puts it.
        for (const std::string& stem : {kDest, kKept})
            EXPECT_EQ(s.Read(stem), PairOf(CleanResult(s.GetShape()), stem))
                << stem << ": the source changed before every message was in place";
    }
}

// What must hold after a normal run in `inst` that follows a fault: the
// queue directory is that of a clean run (every message exactly once, the
// source pair gone, no journal left). Returns the run's screen output.
inline std::string CheckSettled(const e2e::Installation& inst, const Shape& shape, const std::string& what)
{
    SCOPED_TRACE(what);
    const e2e::RunResult r = RunIn(inst, WANDRPM_BINARY);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Files now = QueueFiles(inst);
    EXPECT_TRUE(now == CleanResult(shape)) << "now" << Listing(now) << "\nclean" << Listing(CleanResult(shape)) << "\n"
                                           << r.out;
    return r.out;
}

inline std::string CheckAfterRerun(const Setup& s, const std::string& what)
{
    return CheckSettled(s.Inst(), s.GetShape(), what);
}

inline void PrintCoverage(const std::string& what, long points, long runs)
{
    std::cout << "[ covered  ] " << what << ": " << points << " operation points, " << runs << " faulted runs"
              << std::endl;
}

}  // namespace fault
