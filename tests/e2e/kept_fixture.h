// An installation whose kept pair holds messages kept for several reasons,
// made by a run of the program, and the checks of the kept mail commands:
// every message exactly once, in the kept pair or at its destination.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace kept {

namespace demo = wandr::demo;

inline const std::string kKeptPar = e2e::kIo + e2e::IndexFile(e2e::kKept);
inline const std::string kKeptDat = e2e::kIo + e2e::TextFile(e2e::kKept);
inline const std::string kGammaQueue = "00010003";  // what a run from ALPHA to GAMMA appends to
inline const std::string kFakeTime = "2026-12-23 14:03:00";

inline std::string LongText()
{
    return demo::Text({"Von: Otto @ GAMMA", "An: Eva @ ALPHA", "Betreff: Lang", ""}) + std::string(33000, 'x');
}

// Kept by the run in this order: not addressed to ALPHA, no An line, too long.
inline std::vector<demo::Message> SourceMessages()
{
    return {
        {{'P', 42, 1, 3, 0, 0, 0x10}, demo::Text({"Von: Fritz @ GAMMA", "An: Hans @ ALPHA", "", "Hallo"})},
        {{'P', 7, 2, 1, 0, 0, 0x20}, demo::Text({"Von: Erika @ BETA", "An: Klaus @ GAMMA", "", "Nicht f\x81r ALPHA."})},
        {{'P', 8, 3, 2, 0, 0, 0x30}, demo::Text({"Von: Ohne @ GAMMA", "Betreff: Kein Empf\x84nger", "", "Text"})},
        {{'P', 9, 4, 5, 0, 0, 0x40}, LongText()},
    };
}

struct Message {
    demo::Record record;
    std::string text;
};

// The records of a pair with their texts.
inline std::vector<Message> MessagesOf(const std::string& index, const std::string& texts)
{
    std::vector<Message> out;
    for (std::size_t at = 0; at + demo::kRecordSize <= index.size(); at += demo::kRecordSize) {
        const demo::Record r = demo::DecodeRecord(index, at);
        Message m{r, ""};
        if (r.textOffset >= 0 && static_cast<std::size_t>(r.textOffset) + r.textLength <= texts.size())
            m.text = texts.substr(static_cast<std::size_t>(r.textOffset), r.textLength);
        out.push_back(m);
    }
    return out;
}

// A record as far as it travels unchanged (its offset set aside).
inline std::string Identity(const Message& m)
{
    demo::Record r = m.record;
    r.textOffset = 0;
    return demo::EncodeRecord(r) + m.text;
}

class KeptInstallation {
public:
    explicit KeptInstallation(const std::string& config = "WandrFrom := 'alpha'\r\nWandrTo := 'BETA'\r\n")
    {
        inst_.Write("LURM/LURMNET.CFG", "WandrFrom := 'alpha'\r\nWandrTo := 'BETA'\r\n");
        inst_.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
        const demo::QueueFiles source = demo::BuildQueue(SourceMessages());
        inst_.Write(e2e::kIo + e2e::IndexFile(e2e::kSource), source.index);
        inst_.Write(e2e::kIo + e2e::TextFile(e2e::kSource), source.texts);
        const e2e::RunResult r = Wandrpm({});
        EXPECT_EQ(r.status, 0) << r.out;
        inst_.Write("LURM/LURMNET.CFG", config);
        std::remove(inst_.Path("LURM/NET/LurmNet.Log").c_str());
        keptBefore_ = Kept();
    }

    const e2e::Installation& Inst() const { return inst_; }
    const std::vector<Message>& KeptBefore() const { return keptBefore_; }
    std::vector<Message> Kept() const { return Messages(e2e::kKept); }
    std::vector<Message> Messages(const std::string& stem) const
    {
        const std::string index = e2e::kIo + e2e::IndexFile(stem), texts = e2e::kIo + e2e::TextFile(stem);
        if (!inst_.Exists(index)) return {};
        return MessagesOf(inst_.Read(index), inst_.Exists(texts) ? inst_.Read(texts) : "");
    }

    e2e::RunResult Run(const char* binary, const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env = {}) const
    {
        e2e::RunOptions options;
        options.binary = binary;
        options.args = args;
        options.env = std::move(env);
        options.fakeTime = kFakeTime;
        return inst_.Run(options);
    }
    e2e::RunResult Wandrpm(const std::vector<std::string>& args) const { return Run(WANDRPM_BINARY, args); }
    e2e::RunResult Wandrq(const std::vector<std::string>& args, bool terminal = false) const
    {
        e2e::RunOptions options;
        options.binary = WANDRQ_BINARY;
        options.programDir = "";
        options.args = args;
        options.terminal = terminal;
        if (terminal) options.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
        return inst_.Run(options);
    }

private:
    e2e::Installation inst_;
    std::vector<Message> keptBefore_;
};

// Every whole record's text lies inside the text file and no record is partial.
inline testing::AssertionResult WellFormed(const KeptInstallation& k, const std::string& stem)
{
    const std::string index = e2e::kIo + e2e::IndexFile(stem), texts = e2e::kIo + e2e::TextFile(stem);
    if (!k.Inst().Exists(index)) {
        if (k.Inst().Exists(texts)) return testing::AssertionFailure() << stem << ": text file without index";
        return testing::AssertionSuccess();
    }
    const std::string i = k.Inst().Read(index);
    const std::string t = k.Inst().Exists(texts) ? k.Inst().Read(texts) : "";
    if (i.size() % demo::kRecordSize != 0) return testing::AssertionFailure() << stem << ": partial record";
    for (const Message& m : MessagesOf(i, t))
        if (m.record.textOffset < 0 || static_cast<std::size_t>(m.record.textOffset) + m.record.textLength > t.size())
            return testing::AssertionFailure() << stem << ": a text outside the text file";
    return testing::AssertionSuccess();
}

// Each kept message is once in the kept pair or once in the destination
// (`taken`: the numbers the command takes out), never in both, never lost;
// the messages that stay are unchanged but for their offsets.
inline void ExactlyOnce(const KeptInstallation& k, const std::string& dest, const std::vector<std::size_t>& taken)
{
    EXPECT_TRUE(WellFormed(k, e2e::kKept));
    if (!dest.empty()) {
        EXPECT_TRUE(WellFormed(k, dest));
    }
    std::map<std::string, int> kept, sent;
    for (const Message& m : k.Kept()) ++kept[Identity(m)];
    for (const Message& m : dest.empty() ? std::vector<Message>{} : k.Messages(dest)) {
        Message original = m;
        original.record.status = 0;
        ++sent[original.text];
    }
    for (std::size_t n = 0; n < k.KeptBefore().size(); ++n) {
        const Message& m = k.KeptBefore()[n];
        const int inKept = kept[Identity(m)];
        const int inDest = dest.empty() ? 0 : sent[m.text];
        const bool isTaken = std::find(taken.begin(), taken.end(), n) != taken.end();
        if (dest.empty()) {
            EXPECT_LE(inKept, 1) << "message " << n << " doubled";
            if (!isTaken) {
                EXPECT_EQ(inKept, 1) << "message " << n << " lost";
            }
        } else {
            EXPECT_EQ(inKept + inDest, 1)
                << "message " << n << ": " << inKept << " in the kept pair, " << inDest << " at the destination";
        }
    }
}

}  // namespace kept
