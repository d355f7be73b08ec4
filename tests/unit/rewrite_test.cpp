// Header rewrite: line reading, the An-line scan and replacement, the report
// lines, the header block in front of the text, the forwarded-by stamp and
// the kept reason decided by the rewrite.
#include "main/rewrite.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/kept_reason.h"
#include "net/netdef.h"
#include "runtime/heap.h"
#include "test_support.h"
#include "framework/dostime.h"

namespace {

using wandr::QueueIndexRecord;

// Size of the message buffer a rewritten text has to fit. RewrittenTextMustFitTheBuffer fills it
// to the last byte and then goes one over.
constexpr std::size_t kBufferSize = 32768;
const std::string CR = "\r";

std::string Str(const wandr::Str255& s) { return s.str(); }

// Collects lines until the cursor stands at the end. The end has to be asked for before each read:
// ReadTextLine hands back \x1A there without moving on, so a loop without that check would not
// finish.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    wandr::TextCursor cursor{bytes, 0};
    std::vector<std::string> lines;
    while (!wandr::AtEndMarker(cursor)) lines.push_back(std::string(wandr::ReadTextLine(cursor)));
    return lines;
}

TEST(ReadTextLineTest, LinesAreCutAt255AndSplitAfter301)
{
    const std::string a(400, 'a');
    struct Case {
        std::size_t length;  // of the first line, before its CR
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {255, {a.substr(0, 255), "next"}},
        {256, {a.substr(0, 255), "next"}},
        {301, {a.substr(0, 255), "next"}},
        {302, {a.substr(0, 255), "a", "next"}},
        {400, {a.substr(0, 255), a.substr(0, 99), "next"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(a.substr(0, c.length) + CR + "next" + CR), c.lines) << c.length;
}

TEST(ReadTextLineTest, EndMarkerAndEndOfTextAreNotConsumed)
{
    // The first literal is split because a hex escape takes in every hex digit after it, so the c
    // and d would become part of the escape.
    for (const std::string& text : {std::string("ab\x1A"
                                                "cd\r"),
                                    std::string("ab")}) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        wandr::TextCursor cursor{bytes, 0};
        EXPECT_EQ(std::string(wandr::ReadTextLine(cursor)), "ab");
        // Asking again at the end changes nothing: the position stays 2, on the marker in the
        // first text and just past the last byte in the second.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(std::string(wandr::ReadTextLine(cursor)), "\x1A");
            EXPECT_EQ(cursor.pos, 2u);
        }
    }
}

// Holds what RewriteMessage needs: a box table naming box 2, the forward and reason lines, and a
// report channel whose output TakeOut collects. Tests call Rewrite, which compares two runs of
// RewriteOnce.
class RewriteTest : public testing_support::DosTest {
protected:
    // The table is taken from the heap, so the heap reset has to come before GetMem.
    void SetUp() override
    {
        DosTest::SetUp();
        wandr::ResetHeapForTests();
        table_ = wandr::GetMem(wandr::kBoxTableSize);
        SetBoxName(2, "BETA");
        wandr::InstallBoxTable(table_);
        out_.Assign("");
        out_.Rewrite();
        lines_ = wandr::BuildForwardLines("ALPHA", "BETA");
    }
    // A null table is installed because table_ points into the heap that the next SetUp resets.
    void TearDown() override
    {
        out_.Close();
        wandr::InstallBoxTable(wandr::FarPtr{});
        DosTest::TearDown();
    }
    // Writes a length byte and then the characters, so BETA is stored as 4, B, E, T, A. Box
    // numbers start at 1, hence n - 1, and the 9 bytes leave room for a name of at most 8
    // characters.
    void SetBoxName(std::uint8_t n, const std::string& name)
    {
        auto entry = wandr::HeapBytes(table_, wandr::kBoxTableSize)
                         .subspan((n - 1u) * wandr::kBoxEntrySize + wandr::kBoxNameOffset, 9);
        entry[0] = static_cast<std::uint8_t>(name.size());
        std::copy(name.begin(), name.end(), entry.begin() + 1);
    }

    struct Result {
        bool moved;
        std::string text;  // the message as the buffer holds it afterwards
        std::string out;
    };
    // Rewrites `text` followed by `behind`, once where it was read and once
    // at the front of the buffer; both give the same.
    Result Rewrite(const std::string& text, std::uint8_t box = 2, std::string_view from = "ALPHA",
                   std::string_view to = "BETA", const std::string& behind = "")
    {
        std::vector<std::uint8_t> read(text.begin(), text.end());
        read.insert(read.end(), behind.begin(), behind.end());
        // The length passed on counts `text` alone: the bytes of `behind` are handed over with it
        // but lie past the message's end.
        const Result apart = RewriteOnce(read, text.size(), false, box, from, to);
        const Result inPlace = RewriteOnce(read, text.size(), true, box, from, to);
        EXPECT_EQ(apart.moved, inPlace.moved);
        EXPECT_EQ(apart.text, inPlace.text);
        EXPECT_EQ(apart.out, inPlace.out);
        return apart;
    }
    // The read bytes lie at the front of the message buffer or behind it.
    Result RewriteOnce(const std::vector<std::uint8_t>& read, std::size_t length, bool inBuffer, std::uint8_t box,
                       std::string_view from, std::string_view to)
    {
        // The buffer is the first 32768 bytes of one block of memory. The read bytes start either
        // at 0, inside it, or at 32768, directly behind it.
        const std::size_t at = inBuffer ? 0 : kBufferSize;
        std::vector<std::uint8_t> memory(at, 0);
        memory.insert(memory.end(), read.begin(), read.end());
        // Only the in-buffer layout grows here. Both layouts end up equally large, and the spans
        // are taken afterwards because a resize may move the bytes.
        memory.resize(kBufferSize + read.size(), 0);
        const std::span<std::uint8_t> buffer = std::span(memory).first(kBufferSize);
        QueueIndexRecord record;
        record.addrUser = 42;
        record.addrBox = box;
        record.textLength = static_cast<std::uint16_t>(length);
        bool moved =
            wandr::RewriteMessage(out_, record, std::span(memory).subspan(at, read.size()), buffer, lines_, from, to);
        // A message not moved leaves the buffer as it was: the text read there, or nothing.
        const std::span<const std::uint8_t> shown = moved || inBuffer ? buffer : std::span(memory).subspan(at);
        // The length is read back from the record, since a move raises it by the header block put
        // in front.
        std::string after(shown.begin(), shown.begin() + record.textLength);
        return {moved, after, TakeOut()};
    }
    // The expected header block: forward line, new An line, reason line and an empty line. The old
    // text follows it whole, its own An line included.
    std::string Block(const std::string& newAn) const
    {
        return Str(lines_.forward) + CR + newAn + CR + Str(lines_.reason) + CR + CR;
    }

    wandr::ForwardLines lines_;
    wandr::FarPtr table_;
    wandr::TextChannel out_;
};

TEST_F(RewriteTest, MovedMessageGetsTheHeaderBlockInFront)
{
    const std::string text = "Von: Fritz @ GAMMA\rAn: Hans @ ALPHA\rBetreff: Treffen\r\rHallo\r";
    Result r = Rewrite(text);
    EXPECT_TRUE(r.moved);
    EXPECT_EQ(r.text, Block("An: Hans @ BETA") + text);
    // The address is the record's user 42 and the name that SetUp gave box 2 in the table.
    EXPECT_EQ(r.out, "Wandress PM       Von: Fritz @ GAMMA\r\n  P   42@BETA     An: Hans @ BETA\r\n");
    EXPECT_EQ(Str(lines_.reason), "Automatische PM-Readressierung ALPHA -> BETA");
    // Only the beginning is compared, because the stamp in the parentheses follows the clock;
    // FixedDate checks it in full.
    EXPECT_EQ(Str(lines_.forward).rfind("Weitergegeben von: WandrPM @ BETA (", 0), 0u);
}

TEST_F(RewriteTest, AnLineReplacement)
{
    struct Case {
        std::string anLine, newAnLine;
    };
    const std::vector<Case> cases = {
        {"An: ALPHA-Team @ ALPHA", "An: ALPHA-Team @ BETA"},  // the last occurrence only
        {"An: Sysop XALPHAY", "An: Sysop XBETAY"},            // a plain substring
        {"Antwort an ALPHA", "Antwort an BETA"},              // any line beginning with An
        {"An:ALPHA", "An:BETA"},
    };
    for (const Case& c : cases) {
        // The second An line names ALPHA too, but the first one decides and is the one reported.
        Result r = Rewrite("Von: X\r" + c.anLine + "\rAn: later @ ALPHA\r");
        EXPECT_TRUE(r.moved) << c.anLine;
        // Two blanks and a P first occur together at the start of the second report line, so the
        // sender line is skipped.
        EXPECT_EQ(r.out.substr(r.out.find("  P")), "  P   42@BETA     " + c.newAnLine + "\r\n");
    }
}

TEST_F(RewriteTest, AnLineWithoutTheOldBoxIsNotMoved)
{
    // The old name is matched with its case, and ALPHA in the body does not count. A bare An is
    // already an An line, so it is reported as such and not as missing.
    for (const std::string& an :
         {std::string("An: hans @ alpha"), std::string("An: Hans @ GAMMA"), std::string("An")}) {
        const std::string text = "Von: X\r" + an + "\rBody ALPHA\r";
        Result r = Rewrite(text);
        EXPECT_FALSE(r.moved);
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.out, "PM nicht an ALPHA: " + an + "\r\n");
    }
}

TEST_F(RewriteTest, SenderLineIsTheLastVonOrWeiterBeforeTheAnLine)
{
    struct Case {
        std::string header, sender;
    };
    const std::vector<Case> cases = {
        {"Betreff: x\r", ""},
        {"Von: A\rWeiter: B\rWeiter: C\r", "Weiter: C"},
        {"Weiter: B\rVon: A\r", "Von: A"},
        {"Von: A\rvon: b\rWeite: c\rVo\r", "Von: A"},  // exact, case-sensitive prefixes
    };
    for (const Case& c : cases) {
        // The Von line behind the An line must not replace the sender found before it.
        Result r = Rewrite(c.header + "An: H @ ALPHA\rVon: after\r");
        EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "Wandress PM       " + c.sender) << c.header;
    }
}

TEST_F(RewriteTest, AddressWithoutBoxShowsNineBlanks)
{
    // Box 0 prints no user number either, though the record still holds 42; the new An line is
    // reported all the same.
    Result r = Rewrite("An: H @ ALPHA\r", 0);
    EXPECT_EQ(r.out, "Wandress PM       \r\n  P          An: H @ BETA\r\n");
}

TEST_F(RewriteTest, LongLinesAreCutAt255)
{
    // The new An line is cut at 255, and the header block as well.
    const std::string an = "An: " + std::string(246, 'x') + "ALPHA";  // 255 characters
    wandr::BuildForwardLines("ALPHA", "LONGERNAME");
    Result r = Rewrite(an + CR + "Body\r", 2, "ALPHA", "LONGERNAME");
    ASSERT_TRUE(r.moved);
    // The old line has 4 + 246 + 5 = 255 characters. The longer name makes it 260, so the cut
    // leaves only LONGE of the name.
    const std::string newAn = ("An: " + std::string(246, 'x') + "LONGERNAME").substr(0, 255);
    // The cut falls inside the new An line. With a forward line of 54 characters and its CR, 255 -
    // 55 = 200 characters of it remain; the reason line and the closing CRs are lost, and the old
    // An line follows directly.
    const std::string block = Block(newAn).substr(0, 255);
    EXPECT_EQ(r.text, block + an + CR + "Body\r");
    // The report shows the new An line with all its 255 characters, not the shorter piece left in
    // the block.
    EXPECT_EQ(r.out.substr(r.out.find("  P")), "  P   42@BETA     " + newAn + "\r\n");
}

TEST_F(RewriteTest, NoAnLineNeverReadsPastTheText)
{
    // The buffer still holds an earlier message behind the text. Lines end
    // with CR alone: after CR LF the next line begins with the LF.
    const std::string earlier = "Von: old\rAn: Old @ ALPHA\r";
    for (const std::string& text :
         {std::string("Von: Z\rBetreff: ohne\r\rText"), std::string(""),
          std::string("Von: Z\r\x1A\rAn: Hans @ ALPHA\r"), std::string("Von: Z\r\nAn: Hans @ ALPHA\r")}) {
        Result r = Rewrite(text, 2, "ALPHA", "BETA", earlier);
        EXPECT_FALSE(r.moved);
        EXPECT_EQ(r.text, text);
        // Each text but the empty one has a Von line, which is reported even though no An line
        // follows.
        const std::string sender = text.empty() ? "" : " Von: Z";
        EXPECT_EQ(r.out, "PM ohne An-Zeile: P   42@BETA    " + sender + "\r\n");
    }
}

TEST_F(RewriteTest, RewrittenTextMustFitTheBuffer)
{
    const std::string head = "An: H @ ALPHA\r";
    const std::size_t block = Block("An: H @ BETA").size();
    // The longest text that can still be moved, as the block and the text share the buffer.
    const std::size_t fits = kBufferSize - block;
    Result ok = Rewrite(head + std::string(fits - head.size(), 'b'));
    EXPECT_TRUE(ok.moved);
    EXPECT_EQ(ok.text.size(), kBufferSize);

    const std::string big = head + std::string(fits + 1 - head.size(), 'b');
    Result tooLong = Rewrite(big);
    EXPECT_FALSE(tooLong.moved);
    EXPECT_EQ(tooLong.text, big);
    // The reported size is that of the rewritten text, block included: 32768 + 1.
    EXPECT_EQ(tooLong.out, "PM zu lang: P   42@BETA     (32769 Bytes)\r\n");
}

// The kept reason is the rewrite's decision; a text shorter than the
// record's length (its place outside the text file) is read no byte of.
TEST_F(RewriteTest, TheKeptReasonIsTheRunsDecisionAndNoTextWhenTheTextIsShort)
{
    const std::string to = "Von: Z\rAn: Hans @ ALPHA\r\rHallo\r";
    struct Case {
        std::string text;
        std::size_t length;  // the record's TextLength
        wandr::KeptReason reason;
    };
    // The fourth text could be moved but for its size, 31 + 33000 = 33031 bytes. The fifth ends
    // within its An line, yet the missing bytes decide before any line does.
    const Case cases[] = {
        {to, to.size(), wandr::KeptReason::Movable},
        {"Von: Z\rAn: Hans @ GAMMA\r", 24, wandr::KeptReason::NotAddressed},
        {"Von: Z\r", 7, wandr::KeptReason::NoAnLine},
        {to + std::string(33000, 'x'), to.size() + 33000, wandr::KeptReason::TooLong},
        {to.substr(0, 10), to.size(), wandr::KeptReason::NoText},
        {"", 301, wandr::KeptReason::NoText},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> text(c.text.begin(), c.text.end());  // exactly what was read
        QueueIndexRecord record;
        record.kind = QueueIndexRecord::kPersonal;
        record.addrBox = 2;
        record.textLength = static_cast<std::uint16_t>(c.length);
        EXPECT_EQ(wandr::DecideKept(record, text, "ALPHA", "BETA").reason, c.reason) << c.length;
    }
}

// The stamp is checked in a child run of this test under faketime.
TEST(ForwardStampTest, FixedDate)
{
    // The variable is set only in the command built below and tells the child to check the stamp.
    // The return at the end of this branch keeps the child from starting a child of its own.
    if (std::getenv("WANDR_STAMP_CHILD") != nullptr) {
        wandr::TimeStartup();
        EXPECT_EQ(wandr::ForwardStamp().str(), " (Mo, 25.12.95 18:30)");
        const wandr::ForwardLines lines = wandr::BuildForwardLines("ALPHA", "BETA");
        EXPECT_EQ(Str(lines.forward), "Weitergegeben von: WandrPM @ BETA (Mo, 25.12.95 18:30)");
        EXPECT_EQ(Str(lines.reason), "Automatische PM-Readressierung ALPHA -> BETA");
        return;
    }
    if (WANDR_FAKETIME[0] == '\0') GTEST_SKIP() << "faketime not found (Debian package faketime)";
    // The caller's sanitizer options are kept and one is added: faketime preloads its library, and
    // the address sanitizer would otherwise refuse to start when it is not loaded first.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The child runs this very test, under whatever name it has.
    const testing::TestInfo& me = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(me.test_suite_name()) + "." + me.name();
    std::string command = "WANDR_STAMP_CHILD=1 ASAN_OPTIONS='" + asan +
                          ":verify_asan_link_order=0' '" WANDR_FAKETIME "' '1995-12-25 18:30:00' '" + self +
                          "' --gtest_filter='" + filter + "' 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    // All output is read before pclose, so the child can finish writing and its messages are at
    // hand if a check fails.
    std::string output;
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, child)) output.append(chunk, n);
    int status = pclose(child);
    EXPECT_EQ(status, 0) << output;
    // A filter that matched nothing would pass as well: the child ran the test.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
