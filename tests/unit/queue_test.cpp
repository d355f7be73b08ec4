// Queue pairs: the 48-byte index record and opening, reading and appending.
#include "queue/queue.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "demo/queue_fixture.h"
#include "test_support.h"

namespace {

using testing_support::EndStatus;

using testing_support::ProcessEnded;
using wandr::QueueIndexRecord;
using wandr::QueuePair;

// Checks queue pairs: a .PAR file of fixed 48-byte index records beside a .DAT file with the texts
// they locate by offset and length. One sample record is encoded and decoded first; then the
// fixture writes both files and walks or extends them through a QueuePair. Operations hand
// failures back as a Step, EndOn turns a failed one into a program end, and EndStatus gives the
// tests its status. Appends are gathered, so the pair is closed before the files are read back.
std::string Bytes(const QueueIndexRecord::Bytes& b) { return std::string(b.begin(), b.end()); }

// Bytes outside the named fields hold 0x70 plus their offset in the record, so a shifted one
// shows: rest4 starts with 0x74, rest44 with 0x9C.
QueueIndexRecord Sample()
{
    QueueIndexRecord r;
    r.kind = 'P';
    r.addrUser = 0x1234;
    r.addrBox = 0xAB;
    for (std::size_t i = 0; i < r.rest4.size(); ++i) r.rest4[i] = static_cast<std::uint8_t>(0x70 + 4 + i);
    r.status = 0x5A;
    r.textOffset = 0x01020304;
    r.textLength = 0xBEEF;
    for (std::size_t i = 0; i < r.rest44.size(); ++i) r.rest44[i] = static_cast<std::uint8_t>(0x70 + 44 + i);
    return r;
}

TEST(QueueIndexRecordTest, LittleEndianLayout)
{
    QueueIndexRecord r = Sample();
    std::string bytes = Bytes(r.Encode());
    wandr::demo::Record expected{'P', 0x1234, 0xAB, 0x5A, 0x01020304, 0xBEEF, 0x70};
    EXPECT_EQ(bytes, wandr::demo::EncodeRecord(expected));
    // The offset fills bytes 38 to 41 and the length 42 and 43, low byte first.
    EXPECT_EQ(bytes.substr(38, 6), std::string("\x04\x03\x02\x01\xEF\xBE"));
    EXPECT_EQ(QueueIndexRecord::Decode(r.Encode()), r);
}

// Ends the program with a step's end, as the run does with it.
void EndOn(const wandr::Step& step)
{
    // An empty step means success.
    if (step) wandr::End(*step);
}

// Opens the pair for appending; false when its index is not there.
bool OpenForAppending(QueuePair& pair, std::string_view stem)
{
    // Only a missing index gives false; other failures end the program inside EndOn.
    bool opened = false;
    EndOn(wandr::OpenPairForAppending(pair, stem, opened));
    return opened;
}

std::int64_t RecordCount(QueuePair& pair)
{
    std::int64_t records = -1;
    EndOn(wandr::IndexRecordCount(pair, records));
    return records;
}

// The caller must set r.textLength to the size of text beforehand. AppendMessage fills in
// r.textOffset, which is why r is not const.
void Append(QueuePair& pair, QueueIndexRecord& r, const std::string& text)
{
    EndOn(wandr::AppendMessage(pair, r, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

class QueueTest : public testing_support::DosTest {
protected:
    void WriteQueue(const wandr::demo::QueueFiles& q)
    {
        WriteHost("Q.PAR", q.index);
        WriteHost("Q.DAT", q.texts);
    }
    static wandr::demo::Message Msg(const std::string& text, char kind = 'P')
    {
        // Offset and length stay 0 here; BuildQueue works them out when it lays out the texts.
        return {{kind, 1, 2, 7, 0, 0, 0x30}, text};
    }
    std::vector<std::string> ReadAllTexts()
    {
        QueuePair pair;
        EXPECT_TRUE(wandr::OpenPairForReading(pair, "Q"));
        std::vector<std::string> texts;
        std::vector<std::uint8_t> buffer(100, 'x');
        for (;;) {
            // Starts as true so that a step leaving it unset stops the loop instead of running on.
            bool atEnd = true;
            EndOn(wandr::AtIndexEnd(pair, atEnd));
            if (atEnd) break;
            QueueIndexRecord r;
            EndOn(wandr::ReadNextRecord(pair, r));
            std::span<const std::uint8_t> text;
            EndOn(wandr::TextOf(pair, r, buffer, text));
            // Copied at once, since the span may point into buffer, which the next round reuses.
            texts.emplace_back(text.begin(), text.end());
        }
        return texts;
    }
};

TEST_F(QueueTest, OpenForReadingNeedsBothFiles)
{
    struct Case {
        bool index, text, opens;
    };
    for (Case c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
        // Both files go first, or one from the previous case would make a pair look complete.
        std::filesystem::remove(HostPath("Q.PAR"));
        std::filesystem::remove(HostPath("Q.DAT"));
        if (c.index) WriteHost("Q.PAR", "");
        if (c.text) WriteHost("Q.DAT", "");
        QueuePair pair;
        EXPECT_EQ(wandr::OpenPairForReading(pair, "Q"), c.opens) << c.index << c.text;
    }
}

TEST_F(QueueTest, ReadsTextsThroughTheirRecords)
{
    WriteQueue(wandr::demo::BuildQueue({Msg("first\r"), Msg(""), Msg("third\r", 'B')}, "gap"));
    EXPECT_EQ(ReadAllTexts(), (std::vector<std::string>{"first\r", "", "third\r"}));
    WriteQueue({});
    EXPECT_TRUE(ReadAllTexts().empty());
}

TEST_F(QueueTest, ReadFailures)
{
    auto q = wandr::demo::BuildQueue({Msg("0123456789")});
    struct Case {
        std::string index, texts;
        int status;
    };
    // Four bytes after the whole record are not the end of the index, so the loop tries another
    // record and gets 100. In the second case nine of ten text bytes exist.
    const std::vector<Case> cases = {
        {q.index + "abcd", q.texts, 100},      // trailing partial record is read and fails
        {q.index, q.texts.substr(0, 9), 100},  // text ends before offset + length
    };
    for (const Case& c : cases) {
        WriteQueue({c.index, c.texts});
        EXPECT_EQ(EndStatus([&] { ReadAllTexts(); }), c.status);
        // The recorded end would otherwise carry over into the next case.
        wandr::ResetProgramEndForTests();
    }
}

// Every write goes to the end of the file as it is then: a message another
// program appends meanwhile stays whole, and the record points at the text
// where it landed, behind its prefix.
TEST_F(QueueTest, AppendGoesToTheEndAsItIsWhenWritten)
{
    auto old = wandr::demo::BuildQueue({Msg("old text\r")});
    WriteQueue({old.index, old.texts + "tail"});
    QueuePair pair;
    ASSERT_TRUE(OpenForAppending(pair, "Q"));
    QueueIndexRecord r = Sample();
    r.textLength = 4;
    const std::string text = "new\r", prefix = "ID";
    EndOn(wandr::AppendMessage(pair, r, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                               {reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()}));
    // The other program's message, as the mailbox software appends it.
    const std::string otherText = "other\r";
    const wandr::demo::Record other{'P', 5, 6, 0, static_cast<std::int32_t>(old.texts.size() + 4), 6, 0x40};
    WriteHost("Q.DAT", ReadHost("Q.DAT") + otherText);
    WriteHost("Q.PAR", ReadHost("Q.PAR") + wandr::demo::EncodeRecord(other));
    EXPECT_EQ(RecordCount(pair), 3);
    pair.text.Close();
    pair.index.Close();

    r.textOffset = static_cast<std::int32_t>(old.texts.size() + 4 + otherText.size() + prefix.size());
    EXPECT_EQ(ReadHost("Q.DAT"), old.texts + "tail" + otherText + prefix + text);
    EXPECT_EQ(ReadHost("Q.PAR"), old.index + wandr::demo::EncodeRecord(other) + Bytes(r.Encode()));
}

// A text that another program's append pushes past the 2^31 offsets ends
// with 201 before its record is written.
TEST_F(QueueTest, AnOffsetPushedPastTheLimitEndsBeforeTheRecord)
{
    auto old = wandr::demo::BuildQueue({Msg("old text\r")});
    WriteQueue(old);
    std::filesystem::resize_file(HostPath("Q.DAT"), INT32_MAX - 8);  // sparse
    QueuePair pair;
    ASSERT_TRUE(OpenForAppending(pair, "Q"));
    QueueIndexRecord r = Sample();
    r.textLength = 4;
    Append(pair, r, "new\r");
    std::filesystem::resize_file(HostPath("Q.DAT"), INT64_C(1) << 31);  // the other program's text
    EXPECT_EQ(EndStatus([&] { EndOn(wandr::WriteGathered(pair)); }), 201);
    wandr::ResetProgramEndForTests();
    wandr::WriteGatheredOnEnd(pair);
    pair.index.Close();
    pair.text.Close();
    EXPECT_EQ(ReadHost("Q.PAR"), old.index);
    std::filesystem::remove(HostPath("Q.DAT"));
}

// Appends are gathered; when their text cannot be written, no record is
// written either, whether the failure ends the program (5, as the write of
// one text would) or comes on the exit path, where it is only dropped.
TEST_F(QueueTest, FailedTextWriteWritesNoRecord)
{
    auto old = wandr::demo::BuildQueue({Msg("old text\r")});
    for (bool onEnd : {false, true}) {
        WriteQueue(old);
        QueuePair pair;
        ASSERT_TRUE(OpenForAppending(pair, "Q"));
        for (const std::string text : {"one\r", "two\r"}) {
            QueueIndexRecord r = Sample();
            r.textLength = static_cast<std::uint16_t>(text.size());
            Append(pair, r, text);
        }
        // The mode applies to the next Reset and is shared by all files, so it is put back right
        // after. Reopening the text read-only makes the gathered write fail.
        wandr::SetFileMode(wandr::platform::kOpenRead);
        pair.text.Reset(1);  // the text file can no longer be written
        wandr::SetFileMode(wandr::platform::kOpenReadWrite);
        if (!onEnd)
            EXPECT_EQ(EndStatus([&] { EndOn(wandr::WriteGathered(pair)); }), 5);
        else
            wandr::WriteGatheredOnEnd(pair);
        wandr::ResetProgramEndForTests();
        pair.index.Close();
        pair.text.Close();
        // The text has to be written before its record; otherwise the index would point at text
        // that is not there.
        EXPECT_EQ(ReadHost("Q.PAR"), old.index);
        EXPECT_EQ(ReadHost("Q.DAT"), old.texts);
    }
}

// A text file without its index may hold another program's text whose
// record is still to come: the pair is made around it, never cut.
TEST_F(QueueTest, AppendWithoutIndexCreatesTheIndexBesideTheTexts)
{
    WriteHost("Q.DAT", "orphan text");
    QueuePair pair;
    EXPECT_FALSE(OpenForAppending(pair, "Q"));
    EXPECT_EQ(ReadHost("Q.DAT"), "orphan text");
    EndOn(wandr::CreatePair(pair, "Q"));
    EXPECT_EQ(RecordCount(pair), 0);
    pair.text.Close();
    pair.index.Close();
    EXPECT_EQ(ReadHost("Q.DAT"), "orphan text");
    EXPECT_EQ(ReadHost("Q.PAR"), "");
    // One that another program has made meanwhile is opened as it is.
    WriteHost("Q.PAR", wandr::demo::BuildQueue({Msg("x")}).index);
    WriteHost("Q.DAT", "x");
    EndOn(wandr::CreatePair(pair, "Q"));
    EXPECT_EQ(RecordCount(pair), 1);
    pair.text.Close();
    pair.index.Close();
    EXPECT_EQ(ReadHost("Q.DAT"), "x");
}

TEST_F(QueueTest, AppendWithIndexButNoTextEnds)
{
    WriteHost("Q.PAR", "");
    QueuePair pair;
    // Opening must not create the missing text file: the index exists, so this is an error (2),
    // not a new pair.
    EXPECT_EQ(EndStatus([&] { OpenForAppending(pair, "Q"); }), 2);
    EXPECT_FALSE(std::filesystem::exists(HostPath("Q.DAT")));
}

// An index that is there but cannot be opened is never replaced.
TEST_F(QueueTest, AppendToAnIndexThatCannotBeOpenedEnds)
{
    // A directory under the index's name exists but cannot be opened as a file. Reporting it as
    // missing would lead a caller to CreatePair, which would empty the texts.
    std::filesystem::create_directory(HostPath("Q.PAR"));
    WriteHost("Q.DAT", "kept text");
    QueuePair pair;
    EXPECT_EQ(EndStatus([&] { OpenForAppending(pair, "Q"); }), 5);
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("Q.PAR")));
    EXPECT_EQ(ReadHost("Q.DAT"), "kept text");
}

}  // namespace
