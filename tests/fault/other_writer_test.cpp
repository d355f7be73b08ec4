// The mailbox software appends to the queues while a run works on them (it
// knows nothing of the run's lock): one message of its own, to the source or
// to the destination, at every operation of a run that then goes on, and
// after a kill at every operation before the next run. Every message, the
// run's and the other program's, must end up exactly once, each record with
// its own text.
#include <algorithm>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

using fault::Destination;
using fault::Shape;

// One message as another program of the box writes it.
struct Foreign {
    std::string stem;
    std::string text;
    std::string record;  // TextOffset 0 until it is appended
};

Foreign ForeignFor(const std::string& stem)
{
    // To the source: a message for the WandrFrom box, which the run moves.
    const std::string text = fault::demo::Text({"Von: Fremd @ GAMMA", "An: Eva @ ALPHA", "", "Fremd"});
    const fault::demo::Record r{'P', 4242, 3, 0, 0, static_cast<std::uint16_t>(text.size()), 0x11};
    return {stem, text, fault::demo::EncodeRecord(r)};
}

// As the mailbox software appends: text at the end of the .DAT, record with
// TextOffset = the old .DAT size at the end of the .PAR.
void AppendNow(const e2e::Installation& inst, const Foreign& f)
{
    const std::string dat = fault::kIo + f.stem + ".DAT", par = fault::kIo + f.stem + ".PAR";
    const std::string texts = inst.Exists(dat) ? inst.Read(dat) : "";
    std::string record = f.record;
    for (int i = 0; i < 4; ++i) record[38 + i] = static_cast<char>(static_cast<std::uint32_t>(texts.size()) >> (8 * i));
    inst.Write(dat, texts + f.text);
    inst.Write(par, (inst.Exists(par) ? inst.Read(par) : "") + record);
}

std::string Hex(const std::string& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
    return hex;
}

std::vector<std::pair<std::string, std::string>> AppendAt(const e2e::Installation& inst, const Foreign& f, long at)
{
    return {{"WANDR_FAULT_APPEND_AT", std::to_string(at)},
            {"WANDR_FAULT_APPEND_STEM", inst.Path(fault::kIo + f.stem)},
            {"WANDR_FAULT_APPEND_TEXT", f.text},
            {"WANDR_FAULT_APPEND_RECORD", Hex(f.record)}};
}

// The messages of a pair, each its record (TextOffset left out) and its
// text, sorted: the order of appends that raced differs from point to point.
std::vector<std::string> Messages(const fault::Pair& p)
{
    std::vector<std::string> messages;
    for (std::size_t at = 0; at + fault::demo::kRecordSize <= p.index.size(); at += fault::demo::kRecordSize) {
        const fault::demo::Record r = fault::demo::DecodeRecord(p.index, at);
        std::string record = p.index.substr(at, fault::demo::kRecordSize);
        record.replace(38, 4, 4, '\0');
        messages.push_back(record + p.texts.substr(static_cast<std::size_t>(r.textOffset), r.textLength));
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

struct Settled {
    std::vector<std::string> dest, kept;
};

Settled MessagesNow(const fault::Setup& s) { return {Messages(s.Read(fault::kDest)), Messages(s.Read(fault::kKept))}; }

// What a clean run leaves when the other program appended before it.
Settled Expected(const Shape& shape, const Foreign& f)
{
    fault::Setup s(shape);
    AppendNow(s.Inst(), f);
    const e2e::RunResult r = s.RunNormal();
    EXPECT_EQ(r.status, 0) << r.out;
    return MessagesNow(s);
}

// After the next normal run: every message once, the source gone, no journal.
void ExpectSettled(const fault::Setup& s, const Settled& expected, const std::string& what)
{
    SCOPED_TRACE(what);
    const e2e::RunResult r = s.RunNormal();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& stem : {fault::kDest, fault::kKept, fault::kSource})
        EXPECT_TRUE(fault::IndexNamesOnlyPresentTexts(s.Read(stem))) << stem;
    const Settled now = MessagesNow(s);
    EXPECT_EQ(now.dest, expected.dest) << "destination\n" << r.out;
    EXPECT_EQ(now.kept, expected.kept) << "kept pair\n" << r.out;
    const fault::Files files = fault::QueueFiles(s.Inst());
    EXPECT_FALSE(files.contains(fault::kSource + ".PAR") || files.contains(fault::kSource + ".DAT"))
        << fault::Listing(files);
    EXPECT_FALSE(files.contains("WANDRPM.JRN")) << fault::Listing(files);
}

// The points of a run: every operation in the long mode, else those after a change.
std::vector<long> Points(const Shape& shape)
{
    fault::Setup s(shape);
    return fault::CutPoints(s.Trace());
}

const Shape kShapes[] = {{Destination::Existing}, {Destination::New}};

// Each shape, each pair the other program appends to and each point of the
// run; `label` names the coverage line.
template <class Each>
void ForEveryPoint(const std::string& label, Each each)
{
    for (const Shape& shape : kShapes) {
        const std::vector<long> points = Points(shape);
        for (const std::string& stem : {fault::kDest, fault::kSource}) {
            const Foreign f = ForeignFor(stem);
            const Settled expected = Expected(shape, f);
            for (long at : points) {
                each(shape, f, expected, at);
                if (testing::Test::HasFailure()) return;
            }
            fault::PrintCoverage(fault::NameOf(shape) + label + stem, static_cast<long>(points.size()),
                                 static_cast<long>(points.size()));
        }
    }
}

TEST(OtherWriter, AnAppendAtEveryPointOfARunThatGoesOnIsMovedOrKept)
{
    E2E_NEEDS_FAKETIME();
    ForEveryPoint(", appends to ", [](const Shape& shape, const Foreign& f, const Settled& expected, long at) {
        const std::string what = fault::NameOf(shape) + ", to " + f.stem + " at " + std::to_string(at);
        fault::Setup s(shape);
        const e2e::RunResult r = s.RunFaulted(AppendAt(s.Inst(), f, at));
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        ExpectSettled(s, expected, what);
    });
}

TEST(OtherWriter, AnAppendAfterAKillAtEveryPointIsMovedOrKeptByTheNextRun)
{
    E2E_NEEDS_FAKETIME();
    ForEveryPoint(", killed, then appends to ", [](const Shape& shape, const Foreign& f, const Settled& expected,
                                                   long at) {
        const std::string what = fault::NameOf(shape) + ", killed at " + std::to_string(at) + ", to " + f.stem;
        fault::Setup s(shape);
        const e2e::RunResult r = s.RunFaulted({{"WANDR_FAULT_AT", std::to_string(at)}, {"WANDR_FAULT_ERROR", "KILL"}});
        EXPECT_EQ(r.status, fault::kKilledStatus) << what << "\n" << r.out;
        AppendNow(s.Inst(), f);
        ExpectSettled(s, expected, what);
    });
}

}  // namespace
