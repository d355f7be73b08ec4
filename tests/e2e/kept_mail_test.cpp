// The kept mail commands end to end: each kept message shown with the
// reason the run gives it, sent on to a box's queue or deleted, under a
// held lock refused, and the queue tool safe with hostile queues.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kept_fixture.h"

namespace {

using kept::KeptInstallation;
namespace demo = wandr::demo;

// The line `show` prints for kept message 1. The reason's short name comes first, then in brackets
// the reason in words with the An line that caused it.
const std::string kNotAddressed = "Grund:   nicht-an (PM nicht an ALPHA: An: Klaus @ GAMMA)\n";

// Checks the queue tool's two views of the pair the fixture's run left behind: `list` gives one
// short reason per message, `show` the reason in full. Nothing here changes the pair, so all calls
// read the same three messages.
TEST(KeptMail, TheToolShowsEachKeptMessageWithTheRunsReason)
{
    E2E_NEEDS_FAKETIME();
    KeptInstallation k;
    // Four messages went in. The first is addressed to Hans @ ALPHA and is not kept, so identities
    // 1, 2 and 3 stand for SourceMessages()[1], [2] and [3].
    ASSERT_EQ(k.KeptBefore().size(), 3u);
    const e2e::RunResult list = k.Wandrq({"list", "WPMBEH"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("  Grund\n"), std::string::npos) << list.out;
    // The numbers are text lengths in bytes, each line counted with one end byte. For nicht-an
    // that is 18 + 18 + 1 + 17 = 54, for zu-lang 18 + 16 + 14 + 1 = 49 bytes of header and then
    // 33000 of x. A changed text in SourceMessages() needs new numbers here.
    for (const char* line : {"     54  nicht-an\n", "     48  ohne-an\n", "  33049  zu-lang\n"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
    EXPECT_NE(list.out.find("\n  Kennung  A"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n        1  P      7@BETA"), std::string::npos) << list.out;
    // A kept message is shown by the identity the commands take.
    const e2e::RunResult show = k.Wandrq({"show", "WPMBEH.IDX", "1"});
    EXPECT_EQ(show.status, 0);
    // Two ways of counting meet in this output: the record position starts at 0, the identity at
    // 1. The argument 1 therefore names the first record, not the second.
    EXPECT_NE(show.out.find(", Satz 0 von 3\nKennung: 1\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(kNotAddressed), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Text:\n  Von: Erika @ BETA\n  An: Klaus @ GAMMA\n  \n  Nicht f\x81r ALPHA.\n"),
              std::string::npos)
        << show.out;
    EXPECT_NE(k.Wandrq({"show", "WPMBEH", "2"})
                  .out.find("Grund:   ohne-an (PM ohne An-Zeile: P    8@GAMMA    "
                            "Von: Ohne @ GAMMA)\n"),
              std::string::npos);
    EXPECT_NE(k.Wandrq({"show", "WPMBEH", "3"})
                  .out.find("Grund:   zu-lang (PM zu lang: P    9@SUEDWEST "
                            "(33049 Bytes))\n"),
              std::string::npos);
    // With three messages kept, 4 is the first identity not yet given. The tool fails with 2 and
    // names the index by its host path, where wandrpm's messages use the DOS form.
    const e2e::RunResult missing = k.Wandrq({"show", "WPMBEH", "4"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "wandrq: " + k.Inst().Path(kept::kKeptPar) + ": no kept message 4\n");
}

// Sending to a box other than WandrTo passes the text on byte for byte, without the lines a run
// puts in front. The box name is given in lower case to show that case does not matter.
TEST(KeptMail, SendOnToAnotherBoxAppendsTheMessageUnchanged)
{
    E2E_NEEDS_FAKETIME();
    KeptInstallation k;
    const e2e::RunResult r = k.Wandrpm({"--send-kept", "1", "--to", "gamma"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string lines = "Behaltene PM 1 (nicht-an) weitergegeben an GAMMA: P    7@BETA\r\n"
                              "1 behaltene PM weitergegeben, 2 PM bleiben behalten.\r\n";
    // The first line still names the configured pair of boxes, ALPHA -> BETA, although this
    // command sends to GAMMA.
    EXPECT_NE(r.out.find("WandrPM Version 1.2 ALPHA -> BETA\r\n" + lines), std::string::npos) << r.out;
    // The first 40 bytes reach just past "weitergegeben ", enough to show that the log received
    // the line as well as the screen.
    EXPECT_NE(k.Inst().Read("LURM/NET/LurmNet.Log").find(lines.substr(0, 40)), std::string::npos);
    const std::vector<kept::Message> sent = k.Messages(kept::kGammaQueue);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, k.KeptBefore()[0].text);
    EXPECT_EQ(sent[0].record.status, 0);
    // The list holds positions in KeptBefore(), which start at 0, so identity 1 is position 0.
    // With a destination given, the helper demands each message exactly once in either place; the
    // size check after it shows that two of them stayed.
    kept::ExactlyOnce(k, kept::kGammaQueue, {0});
    EXPECT_EQ(k.Kept().size(), 2u);
    // The command's own journal must be gone once it has finished, because nothing is left to
    // recover.
    EXPECT_FALSE(k.Inst().Exists(e2e::kIo + "WPMBEH.JRN"));
}

// Sending to WandrTo itself treats the message as a run would: it is readdressed and gets the
// three lines in front. The selection is given as a reason here instead of an identity.
TEST(KeptMail, SendOnToWandrToWritesTheRunsThreeLines)
{
    E2E_NEEDS_FAKETIME();
    // The settings changed since the run kept it: now a run would move it.
    KeptInstallation k("WandrFrom := 'GAMMA'\r\nWandrTo := 'BETA'\r\n");
    // The message was kept as nicht-an while WandrFrom was alpha. It is addressed to Klaus @
    // GAMMA, so with WandrFrom now GAMMA it is listed as weiterleitbar: the reason follows the
    // present settings, not those of the run that kept it.
    EXPECT_NE(k.Wandrq({"list", "WPMBEH"}).out.find("  weiterleitbar\n"), std::string::npos);
    const e2e::RunResult r = k.Wandrpm({"--send-kept", "weiterleitbar", "--to", "BETA"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Wandress PM       Von: Erika @ BETA\r\n"
                         "  P    7@BETA     An: Klaus @ BETA\r\n"
                         "Behaltene PM 1 (weiterleitbar) weitergegeben an BETA: P    7@BETA\r\n"),
              std::string::npos)
        << r.out;
    // The stem starts with 0003 for GAMMA, the new WandrFrom; a run from ALPHA would append to
    // 0001BETA.
    const std::vector<kept::Message> sent = k.Messages("0003BETA");
    ASSERT_EQ(sent.size(), 1u);
    // The added lines end in CR alone and an empty line closes them before the untouched original
    // text. The time can be compared literally only because the fixture runs the program at
    // kFakeTime, 14:03 on 23 December 2026.
    EXPECT_EQ(sent[0].text, "Weitergegeben von: WandrPM @ BETA (Mi, 23.12.26 14:03)\rAn: Klaus @ BETA\r"
                            "Automatische PM-Readressierung GAMMA -> BETA\r\r" +
                                k.KeptBefore()[0].text);
    EXPECT_EQ(k.Kept().size(), 2u);
}

// Covers the three forms of a selection: a reason, a list of identities in any order, and alle.
// Each case needs an installation of its own, because the deletion before it would leave fewer
// than three messages.
TEST(KeptMail, DeleteTakesOutTheChosenMessagesOnly)
{
    E2E_NEEDS_FAKETIME();
    struct Case {
        std::string selection;
        std::vector<std::size_t> taken;
    };
    // The selections count from 1 and `taken` from 0, so "3,1" becomes {0, 2}.
    for (const Case& c : {Case{"ohne-an", {1}}, Case{"3,1", {0, 2}}, Case{"alle", {0, 1, 2}}}) {
        SCOPED_TRACE(c.selection);
        KeptInstallation k;
        const e2e::RunResult r = k.Wandrpm({"--delete-kept", c.selection});
        EXPECT_EQ(r.status, 0) << r.out;
        // The verb follows the number that stays, 3 less those taken. Only two deletions leave
        // exactly one message and so "bleibt"; one deletion leaves 2 and three leave 0, both with
        // "bleiben".
        EXPECT_NE(r.out.find(std::to_string(c.taken.size()) + " behaltene PM gel\x94scht, " +
                             std::to_string(3 - c.taken.size()) +
                             (c.taken.size() == 2 ? " PM bleibt behalten.\r\n" : " PM bleiben behalten.\r\n")),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(k.Kept().size(), 3 - c.taken.size());
        // An empty destination means the messages are deleted: those taken may be gone, but all
        // the others must still be there exactly once.
        kept::ExactlyOnce(k, "", c.taken);
        // A pair that becomes empty is removed, not left as two files of length 0. With all three
        // taken, 3 < 3 is false and neither file may exist.
        EXPECT_EQ(k.Inst().Exists(kept::kKeptPar), c.taken.size() < 3);
        EXPECT_EQ(k.Inst().Exists(kept::kKeptDat), c.taken.size() < 3);
    }
}

// A kept message keeps its identity when others are taken out, and no
// identity is given twice: a command repeated after it finished takes out
// nothing, and a byte-identical copy kept later is a message of its own.
TEST(KeptMail, IdentitiesStayAndAreNeverGivenAgain)
{
    E2E_NEEDS_FAKETIME();
    KeptInstallation k;
    const std::vector<kept::Message> before = k.KeptBefore();
    struct Step {
        std::string selection;
        std::string line;
    };
    // The steps share one installation and build on each other. The second repeats the first and
    // must find nothing, still with status 0. The third takes out the highest identity, 3, which
    // prepares the check further down that a new message does not get this number back.
    const Step steps[] = {
        {"1", "Behaltene PM 1 (nicht-an) gel\x94scht: P    7@BETA\r\n"},
        {"1", "Behaltene PM 1 ist nicht (mehr) in der Behalten-Queue.\r\n"
              "Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert.\r\n"},
        {"3", "Behaltene PM 3 (zu-lang) gel\x94scht: P    9@SUEDWEST\r\n"},
    };
    for (const Step& step : steps) {
        const e2e::RunResult r = k.Wandrpm({"--delete-kept", step.selection});
        EXPECT_EQ(r.status, 0) << step.selection << r.out << r.err;
        EXPECT_NE(r.out.find(step.line), std::string::npos) << r.out;
    }
    ASSERT_EQ(k.Kept().size(), 1u);
    EXPECT_EQ(k.Kept()[0].text, before[1].text);
    // The run keeps a copy of the message deleted first: a new identity.
    const demo::QueueFiles copy = demo::BuildQueue({kept::SourceMessages()[1]});
    k.Inst().Write(e2e::kIo + e2e::IndexFile(e2e::kSource), copy.index);
    k.Inst().Write(e2e::kIo + e2e::TextFile(e2e::kSource), copy.texts);
    ASSERT_EQ(k.Wandrpm({}).status, 0);
    // Only identity 2 is left in the pair at this point, so counting on from the highest one
    // present would give 3. The new message answers to 4, which shows that numbers already used up
    // are remembered.
    const e2e::RunResult r = k.Wandrpm({"--delete-kept", "4"});
    EXPECT_NE(r.out.find("Behaltene PM 4 (nicht-an) gel\x94scht: P    7@BETA\r\n"), std::string::npos) << r.out;
    ASSERT_EQ(k.Kept().size(), 1u);
    EXPECT_EQ(k.Kept()[0].text, before[1].text);
    // Identities that do not belong to the pair are refused, nothing changed.
    k.Inst().Write(e2e::kIo + e2e::kKept + ".KEN", "WPMI damaged");
    // Starting the program writes the log and the request file. Both are removed before each of
    // the two snapshots, so that a difference between them can only come from the queues or their
    // side files.
    std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
    std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
    const std::string snapshot = k.Inst().Snapshot();
    const e2e::RunResult refused = k.Wandrpm({"--delete-kept", "2"});
    EXPECT_EQ(refused.status, 65);
    EXPECT_NE(refused.out.find("C:\\LURM\\NET\\IO\\WPMBEH.KEN: Kennungen passen nicht zur Behalten-Queue, nichts "
                               "ver\x84ndert.\r\n"),
              std::string::npos)
        << refused.out;
    std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
    std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
    EXPECT_EQ(k.Inst().Snapshot(), snapshot);
}

// A kept pair under the names of the version before is taken over once:
// the dry run says so and changes nothing, the next command renames it
// and works on it; a link at an old name, or a pair under both, is refused.
TEST(KeptMail, APairUnderTheOldNamesIsTakenOverOnce)
{
    E2E_NEEDS_FAKETIME();
    const std::string io = e2e::kIo, dos = "C:\\LURM\\NET\\IO\\";
    // Puts the fixture's pair back under the old names. KeptBefore() was read earlier and stays
    // valid for the later comparison.
    auto oldNames = [&](const KeptInstallation& k) {
        std::filesystem::rename(k.Inst().Path(kept::kKeptDat), k.Inst().Path(io + "WANDRPM-BEHALTEN.DAT"));
        std::filesystem::rename(k.Inst().Path(kept::kKeptPar), k.Inst().Path(io + "WANDRPM-BEHALTEN.PAR"));
    };
    {
        KeptInstallation k;
        oldNames(k);
        std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
        const std::string before = k.Inst().Snapshot();
        // The dry run has to find message 2 although the pair still lies under its old names, and
        // may only announce the renaming. The snapshot after it proves that no file was moved.
        const e2e::RunResult dry = k.Wandrpm({"-n", "--delete-kept", "2"});
        EXPECT_EQ(dry.status, 0) << dry.out;
        EXPECT_NE(
            dry.out.find("Probelauf: " + dos + "WANDRPM-BEHALTEN.PAR w\x81rde umbenannt in " + dos + "WPMBEH.IDX.\r\n"),
            std::string::npos)
            << dry.out;
        EXPECT_NE(dry.out.find("Behaltene PM 2 (ohne-an) w\x81rde gel\x94scht"), std::string::npos) << dry.out;
        std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
        std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
        EXPECT_EQ(k.Inst().Snapshot(), before);
        const e2e::RunResult r = k.Wandrpm({"--delete-kept", "2"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Behalten-Queue: " + dos + "WANDRPM-BEHALTEN.DAT umbenannt in " + dos + "WPMBEH.TXT.\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(k.Inst().Exists(io + "WANDRPM-BEHALTEN.PAR"));
        EXPECT_FALSE(k.Inst().Exists(io + "WANDRPM-BEHALTEN.DAT"));
        // Kept() reads the new names, so this also shows that the renamed pair is complete and has
        // lost only identity 2, position 1.
        kept::ExactlyOnce(k, "", {1});
        EXPECT_EQ(k.Kept().size(), 2u);
    }
    {
        KeptInstallation k;
        oldNames(k);
        // A link at the old journal name alone is enough for a refusal, even in a plain run
        // without a kept command. The pair itself must then stay where it is, not be half renamed.
        std::filesystem::create_symlink("/nowhere", k.Inst().Path(io + "WANDRPM-BEHALTEN.JRN"));
        EXPECT_EQ(k.Wandrpm({}).status, 73);
        EXPECT_TRUE(k.Inst().Exists(io + "WANDRPM-BEHALTEN.PAR"));
    }
    {
        KeptInstallation k;
        // Only the index is copied to its old name. One file there already counts as a pair under
        // both names, and the program does not choose between them.
        k.Inst().Write(io + "WANDRPM-BEHALTEN.PAR", k.Inst().Read(kept::kKeptPar));
        const e2e::RunResult r = k.Wandrpm({});
        EXPECT_EQ(r.status, 65);
        EXPECT_NE(r.out.find("Behalten-Queue unter altem und neuem Namen: " + dos + "WANDRPM-BEHALTEN.PAR und " + dos +
                             "WPMBEH.IDX, nichts ver\x84ndert.\r\n"),
                  std::string::npos)
            << r.out;
    }
}

// A kept command reads the kept pair a record and a text at a time and
// writes the new one as it goes: 40 MiB of kept mail take hardly more
// memory than three messages. Not in a sanitizer build, whose own memory
// hides the program's.
#if !defined(__SANITIZE_ADDRESS__)
TEST(KeptMail, ACommandOnAKeptPairOfAnySizeTakesTheSameMemory)
{
    E2E_NEEDS_FAKETIME();
    // Returns the peak memory of one deletion. With 0 messages the fixture's own three stay in
    // place; any other number replaces them with that many of equal size.
    auto peak = [](std::size_t messages) {
        KeptInstallation k;
        if (messages > 0) {
            // Written a message at a time: a started process begins as a
            // copy of this one, whose memory would count as its own.
            std::ofstream index(k.Inst().Path(kept::kKeptPar), std::ios::binary | std::ios::trunc);
            std::ofstream texts(k.Inst().Path(kept::kKeptDat), std::ios::binary | std::ios::trunc);
            // The text has 37 bytes of header and 4000 of x, 4037 in all. Ten thousand of them
            // make about 40 million bytes, so the highest offset still fits the record's signed
            // 32-bit field.
            const std::string text =
                demo::Text({"Von: Fritz @ GAMMA", "An: Hans @ GAMMA", ""}) + std::string(4000, 'x');
            for (std::size_t n = 0; n < messages; ++n) {
                // The remainder keeps the message number inside its 16 bits should the test be
                // given more messages. Each offset is n times the text size, because the texts lie
                // one behind the other.
                index << demo::EncodeRecord({'P', static_cast<std::uint16_t>(n % 60000), 3, 0,
                                             static_cast<std::int32_t>(n * text.size()),
                                             static_cast<std::uint16_t>(text.size()), 0x10});
                texts << text;
            }
        }
        // Both streams went out of scope with the block above and are flushed and closed by now.
        // Without that block the program could meet files whose last part is still in a buffer.
        const e2e::RunResult r = k.Wandrpm({"--delete-kept", "1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("1 behaltene PM gel\x94scht"), std::string::npos) << r.out;
        return r.maxRssKiB;
    };
    const long small = peak(0), large = peak(10000);
    // The limit is 4096 KiB, about a tenth of the large text file, so holding all the texts in
    // memory at once would exceed it.
    EXPECT_LT(large - small, 4096) << small << " KiB for 3 messages, " << large << " KiB for 10000";
}
#endif

// All cases share one installation, which works only because none of them may change anything. The
// statuses fall into three groups: 0 for a dry run or an empty selection, 78 for an unsuitable box
// and 64 for a command line that cannot be understood.
TEST(KeptMail, DryRunAndRefusalsChangeNothing)
{
    E2E_NEEDS_FAKETIME();
    KeptInstallation k;
    // The fixture's run left this file behind. It has to go before the first snapshot, because the
    // loop removes it before comparing.
    std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    // A number in the right form is never a usage error, even if no message can have it: 0 lies
    // below the first identity and 99999999999999999999 does not fit 64 bits, yet both are
    // reported as typed. "0;1" is refused because the list separator is a comma.
    const Case cases[] = {
        {{"-n", "--send-kept", "zu-lang", "--to", "GAMMA"},
         0,
         "Behaltene PM 3 (zu-lang) w\x81rde weitergegeben an GAMMA: P    9@SUEDWEST\r\n"
         "Probelauf: 1 behaltene PM w\x81rde weitergegeben, 2 PM blieben behalten.\r\n"},
        {{"--dry-run", "--delete-kept", "alle"},
         0,
         "Probelauf: 3 behaltene PM w\x81rden gel\x94scht, 0 PM blieben behalten.\r\n"},
        {{"--delete-kept", "7"},
         0,
         "Behaltene PM 7 ist nicht (mehr) in der Behalten-Queue.\r\n"
         "Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert.\r\n"},
        {{"--delete-kept", "0,99999999999999999999"},
         0,
         "Behaltene PM 0 ist nicht (mehr) in der Behalten-Queue.\r\n"
         "Behaltene PM 99999999999999999999 ist nicht (mehr) in der Behalten-Queue.\r\n"},
        {{"--delete-kept", "weiterleitbar"}, 0, "Keine behaltene PM ausgew\x84hlt, nichts ver\x84ndert.\r\n"},
        {{"--send-kept", "1", "--to", "NORD"}, 78, "--to: Box 'NORD' nicht gefunden.\r\n"},
        {{"--send-kept", "1", "--to", ""}, 78, "--to: Box '' nicht gefunden.\r\n"},
        {{"--send-kept", "1", "--to", "alpha"}, 78, "--to: Box 'ALPHA' ist WandrFrom, nichts ver\x84ndert.\r\n"},
        {{"--send-kept", "0"}, 64, ""},
        {{"--delete-kept", "0;1"}, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const std::string before = k.Inst().Snapshot();
        const e2e::RunResult r = k.Wandrpm(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.line.empty()) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        // Usage errors appear on standard error under the program's name, so these cases expect no
        // line on the screen.
        if (c.status == 64) {
            EXPECT_NE(r.err.find("wandrpm: "), std::string::npos);
        }
        std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
        std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
        EXPECT_EQ(k.Inst().Snapshot(), before);
    }
}

// The test itself holds the lock that a running program would hold, and both changing commands
// must give up at once with 75 instead of waiting.
TEST(KeptMail, AHeldLockRefusesEveryCommandUntouched)
{
    E2E_NEEDS_FAKETIME();
    KeptInstallation k;
    const int fd = ::open(k.Inst().Path(e2e::kIo + "WANDRPM.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor and lasts until it is closed at the end of the
    // test. The program opens the file anew and so runs into it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Only the pair's bytes are compared here, not a snapshot of everything, since the refused
    // commands may still write their log.
    const std::string queues = k.Inst().Read(kept::kKeptPar) + k.Inst().Read(kept::kKeptDat);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--send-kept", "1", "--to", "GAMMA"}, {"--delete-kept", "alle"}}) {
        const e2e::RunResult r = k.Wandrpm(args);
        EXPECT_EQ(r.status, 75) << r.out;
        EXPECT_NE(
            r.out.find("Ein anderer WandrPM-Lauf ist aktiv, nichts ver\x84ndert: C:\\LURM\\NET\\IO\\WANDRPM.LCK\r\n"),
            std::string::npos);
        EXPECT_EQ(k.Inst().Read(kept::kKeptPar) + k.Inst().Read(kept::kKeptDat), queues);
        EXPECT_FALSE(k.Inst().Exists(e2e::kIo + e2e::IndexFile(kept::kGammaQueue)));
    }
    EXPECT_EQ(k.Wandrq({"show", "WPMBEH", "1"}).status, 0);  // reading needs no lock
    ::close(fd);
}

// A kept command does not carry out the recovery of an interrupted run. It stops with 75, the
// status of a held lock as well, and leaves the journal and the kept pair as they were for the run
// that will recover them.
TEST(KeptMail, AWaitingRecoveryOfARunComesFirst)
{
    E2E_NEEDS_FAKETIME();
    KeptInstallation k;
    k.Inst().Write(e2e::kIo + "WANDRPM.JRN", "a journal of an interrupted run");
    std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
    const std::string before = k.Inst().Snapshot();
    const e2e::RunResult r = k.Wandrpm({"--delete-kept", "alle"});
    EXPECT_EQ(r.status, 75) << r.out;
    EXPECT_NE(r.out.find("Wiederherstellung eines unterbrochenen Laufs steht an, nichts ver\x84ndert: "
                         "C:\\LURM\\NET\\IO\\WANDRPM.JRN\r\n"),
              std::string::npos)
        << r.out;
    std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
    std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
    EXPECT_EQ(k.Inst().Snapshot(), before);
}

// A pair that arrived over the net: control bytes in the header, a kind
// byte LF, offsets out of range.
void WriteHostilePair(const e2e::Installation& inst)
{
    // The escape sequences would set a terminal's title, clear its screen and turn the text red if
    // they came through raw. The An line is built with its length of 15, because a plain literal
    // would end at the zero byte after "An: A".
    const std::string text =
        demo::Text({"Von: \x1B]0;owned\x07\x1B[2J @ GAMMA", std::string("An: A\0Z @ ALPHA", 15), "", "\x1B[31mrot"});
    demo::QueueFiles q = demo::BuildQueue({{{'P', 1, 1, 0, 0, 0, 0}, text}, {{'\n', 2, 1, 0, 0, 0, 0}, "x"}});
    // BuildQueue gives the first two records correct offsets. This one and the next are appended
    // with offsets of their own and no text behind them: a bulletin at a negative offset, then an
    // empty personal message at the largest 32-bit value.
    q.index += demo::EncodeRecord({'B', 3, 1, 220, -1171718881, 9, 0});
    q.index += demo::EncodeRecord({'P', 4, 1, 0, 2147483647, 0, 0});  // empty text, offset far out
    inst.Write(e2e::kIo + "HOSTILE.PAR", q.index);
    inst.Write(e2e::kIo + "HOSTILE.DAT", q.texts);
}

// Runs each reading command on the same pair twice, with its output going to a pipe and to a
// pseudo-terminal. The pair is only read, so one installation serves all ten runs.
TEST(KeptMail, HostileQueuesAreShownSafelyOnATerminalAndIntoAPipe)
{
    e2e::Installation inst;
    inst.Write("LURM/NET/NET-ALL.DAT", wandr::demo::NetAllDat(wandr::demo::DemoBoxes(), 4));
    WriteHostilePair(inst);
    for (const bool terminal : {false, true}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "HOSTILE"},
                                                     {"show", "HOSTILE", "0"},
                                                     {"show", "HOSTILE", "1"},
                                                     {"show", "HOSTILE", "2"},
                                                     {"check", "HOSTILE"}}) {
            SCOPED_TRACE(args[0] + (args.size() > 2 ? args[2] : "") + (terminal ? " terminal" : " pipe"));
            e2e::RunOptions options;
            options.binary = WANDRQ_BINARY;
            options.programDir = "";
            options.args = args;
            options.terminal = terminal;
            options.env = {{"LANG", "C.UTF-8"}};
            const e2e::RunResult r = inst.Run(options);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            // The cast matters where char is signed: letters such as \x84 would be negative and
            // count as control bytes. CR is allowed on the terminal only, where it may be part of
            // a line end.
            for (const char c : r.out)
                EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\n' || (terminal && c == '\r'))
                    << "control byte " << static_cast<int>(c);
            if (args[0] == "list") {
                // Control bytes come out as visible text, a backslash, x and two hex digits, so
                // the zero byte in the name neither cuts the line nor disappears.
                EXPECT_NE(r.out.find("      Von: \\x1B]0;owned\\x07\\x1B[2J @ GAMMA\n      An: A\\x00Z @ ALPHA\n"),
                          std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find("\n   1  \\x0A  "), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("    220 -1171718881      9\n"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("      0  2147483647      0\n"), std::string::npos) << r.out;
            }
            // The console view: UTF-8 on a UTF-8 terminal, code page 437 into a pipe.
            if (args[0] == "show") {
                EXPECT_NE(r.out.find(terminal ? "L\xC3\xA4nge:" : "L\x84nge:"), std::string::npos) << r.out;
            }
            if (args[0] == "check") {
                // All four records count as in order: damage needs a personal message with a text
                // that lies outside the file, and here the stray offsets belong to a bulletin and
                // to an empty text.
                EXPECT_NE(r.out.find("in Ordnung: 4 S"), std::string::npos) << r.out;
            }
        }
    }
}

// The same damaged pairs given to the run and to the queue tool: both find
// damage in the same ones.
TEST(KeptMail, TheRunAndTheToolAgreeOnDamage)
{
    E2E_NEEDS_FAKETIME();
    const demo::QueueFiles good = demo::BuildQueue(kept::SourceMessages());
    struct Case {
        const char* what;
        std::string extra;
        bool damaged;
    };
    // The rule both programs share: a partial record is damage, and so is a personal message whose
    // non-empty text is not wholly inside the text file. The third case is the smallest breach,
    // one byte starting exactly at the end of the file. Bulletins and empty texts may carry any
    // offset.
    const Case cases[] = {
        {"intact", "", false},
        {"partial record", std::string(20, 'x'), true},
        {"personal text outside",
         demo::EncodeRecord({'P', 1, 1, 0, static_cast<std::int32_t>(good.texts.size()), 1, 0}), true},
        {"negative offset", demo::EncodeRecord({'P', 1, 1, 0, -5, 3, 0}), true},
        {"empty text far out", demo::EncodeRecord({'P', 1, 1, 0, 2000000000, 0, 0}), false},
        {"empty text at a negative offset", demo::EncodeRecord({'P', 1, 1, 0, -1, 0, 0}), false},
        {"bulletin text outside", demo::EncodeRecord({'B', 1, 1, 0, 999999, 40, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::Installation inst;
        inst.Write("LURM/LURMNET.CFG", "WandrFrom := 'alpha'\r\nWandrTo := 'BETA'\r\n");
        inst.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
        // Only the index gets the extra bytes. The text file stays as built, so the offsets in the
        // cases are measured against good.texts.
        inst.Write(e2e::kIo + e2e::IndexFile(e2e::kSource), good.index + c.extra);
        inst.Write(e2e::kIo + e2e::TextFile(e2e::kSource), good.texts);
        e2e::RunOptions tool;
        tool.binary = WANDRQ_BINARY;
        tool.programDir = "";
        tool.args = {"check", e2e::kSource};
        // The tool has to go first: it only reads, while a run that finds no damage takes the
        // messages out of the source queue. The two report damage by different statuses, 1 from
        // the tool and 65 from the run.
        EXPECT_EQ(inst.Run(tool).status, c.damaged ? 1 : 0);
        e2e::RunOptions run;
        run.fakeTime = kept::kFakeTime;
        const e2e::RunResult r = inst.Run(run);
        EXPECT_EQ(r.status, c.damaged ? 65 : 0) << r.out;
    }
}

}  // namespace
