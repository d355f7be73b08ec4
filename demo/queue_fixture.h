// Building blocks of a mailbox installation on disk: the net definition
// file with its box names, queue pairs of index records and message texts,
// and the demo installation made of them. Used by the demo generator and
// by the end-to-end tests; the file layouts are the program's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "queue/queue_record.h"
#include "net/net_file_layout.h"

namespace wandr::demo {

constexpr std::size_t kNetAllSize = kNetFileSize;
constexpr std::size_t kRecordSize = QueueIndexRecord::kSize;

struct Box {
    std::uint8_t number;
    std::string name;  // a longer name is stored with its length and cut to 8 bytes
};

inline std::string NetAllDat(const std::vector<Box>& boxes, std::uint8_t boxCount)
{
    std::string file(kNetAllSize, '\0');
    file[0] = static_cast<char>(boxCount);
    file[2] = 5;  // a value in 0..12
    for (const Box& box : boxes) {
        std::size_t at = kBoxTableOffset + (box.number - 1u) * kBoxEntrySize + kBoxNameOffset;
        file[at] = static_cast<char>(box.name.size());
        file.replace(at + 1, std::min<std::size_t>(box.name.size(), 8), box.name.substr(0, 8));
    }
    return file;
}

// One queue index record with the text it points to.
struct Record {
    char kind = 'P';
    std::uint16_t addrUser = 0;
    std::uint8_t addrBox = 0;
    std::uint8_t status = 0;
    std::int32_t textOffset = 0;
    std::uint16_t textLength = 0;
    std::uint8_t fill = 0;  // the uninterpreted bytes are filled with fill, fill+1, ...
};

inline std::string EncodeRecord(const Record& r)
{
    QueueIndexRecord q;
    q.kind = static_cast<std::uint8_t>(r.kind);
    q.addrUser = r.addrUser;
    q.addrBox = r.addrBox;
    for (std::size_t i = 0; i < q.rest4.size(); ++i)
        q.rest4[i] = static_cast<std::uint8_t>(r.fill + QueueIndexRecord::kRest4At + i);
    q.status = r.status;
    q.textOffset = r.textOffset;
    q.textLength = r.textLength;
    for (std::size_t i = 0; i < q.rest44.size(); ++i)
        q.rest44[i] = static_cast<std::uint8_t>(r.fill + QueueIndexRecord::kRest44At + i);
    const QueueIndexRecord::Bytes b = q.Encode();
    return std::string(b.begin(), b.end());
}

// The fields of the record at byte `at` of an index file.
inline Record DecodeRecord(const std::string& index, std::size_t at)
{
    const QueueIndexRecord q = QueueIndexRecord::DecodeAt(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(index.data()), index.size()), at);
    Record r;
    r.kind = static_cast<char>(q.kind);
    r.addrUser = q.addrUser;
    r.addrBox = q.addrBox;
    r.status = q.status;
    r.textOffset = q.textOffset;
    r.textLength = q.textLength;
    r.fill = static_cast<std::uint8_t>(q.rest4[0] - QueueIndexRecord::kRest4At);
    return r;
}

// Lines joined with CR, each line ended by CR.
inline std::string Text(const std::vector<std::string>& lines)
{
    std::string t;
    for (const std::string& line : lines) t += line + "\r";
    return t;
}

struct Message {
    Record record;  // offset and length are set by the queue builder
    std::string text;
};

struct QueueFiles {
    std::string index;
    std::string texts;
};

// Texts one after another, each preceded by `gap` filler bytes that no
// record points to.
inline QueueFiles BuildQueue(const std::vector<Message>& messages, const std::string& gap = "")
{
    QueueFiles q;
    for (const Message& m : messages) {
        q.texts += gap;
        Record r = m.record;
        r.textOffset = static_cast<std::int32_t>(q.texts.size());
        r.textLength = static_cast<std::uint16_t>(m.text.size());
        q.texts += m.text;
        q.index += EncodeRecord(r);
    }
    return q;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// The demo network: ALPHA's queue is moved to BETA.
inline std::vector<Box> DemoBoxes() { return {{1, "ALPHA"}, {2, "BETA"}, {3, "GAMMA"}, {4, "SUEDWESTFALEN"}}; }

// Source queue stem BETA0001: BETA's name part, then ALPHA's (box 1).
inline std::vector<Message> DemoSourceMessages()
{
    return {
        {{'P', 42, 1, 3, 0, 0, 0x10},
         Text({"Von: Fritz Meier @ GAMMA", "An: Hans Huber @ ALPHA", "Betreff: Treffen am Freitag", "", "Hallo Hans,",
               "wir treffen uns um 19 Uhr am Bahnhof.",
               "Gr\x81\xE1"
               "e, Fritz"})},
        {{'P', 7, 2, 1, 0, 0, 0x20},
         Text({"Von: Erika Schulz @ BETA", "An: Klaus Wolf @ GAMMA", "Betreff: Urlaub", "",
               "Diese PM ist nicht f\x81r ALPHA bestimmt."})},
        {{'B', 0, 0, 0, 0, 0, 0x30},
         Text({"Brett: /LURMNET/INFO", "Betreff: Neue Boxen", "", "Ein Brettbeitrag, keine PM."})},
        {{'P', 1234, 4, 0, 0, 0, 0x40},
         Text({"Von: Otto Lang @ SUEDWEST", "Weiter: Anna Berg @ GAMMA", "An: ALPHA-Team @ ALPHA", "Betreff: Netzplan",
               "", "Der neue Netzplan liegt bei ALPHA.", "Otto"})},
        {{'P', 0, 0, 2, 0, 0, 0x50},
         Text({"Von: Sysop @ GAMMA", "An: Lisa M\x81ller @ ALPHA", "", "Kurze Nachricht ohne Betreff."})},
    };
}

// The destination queue stem 0001BETA already holds one message.
inline std::vector<Message> DemoDestMessages()
{
    return {{{'P', 99, 2, 0, 0, 0, 0x60},
             Text({"Von: Hans Huber @ ALPHA", "An: Susi Sonne @ BETA", "Betreff: Danke", "",
                   "Vielen Dank f\x81r die Karte!"})}};
}

inline void WriteQueue(const std::filesystem::path& stem, const QueueFiles& q)
{
    WriteFile(stem.string() + ".PAR", q.index);
    WriteFile(stem.string() + ".DAT", q.texts);
}

// Writes the demo installation below `root` (drive C:).
inline void WriteDemoInstallation(const std::filesystem::path& root)
{
    std::filesystem::path lurm = root / "LURM";
    WriteFile(lurm / "LURMNET.CFG", "; WandrPM: PMs der Queue fuer ALPHA gehen kuenftig ueber BETA\r\n"
                                    "WandrFrom := 'alpha'\r\n"
                                    "WandrTo   := 'BETA'\r\n");
    WriteFile(lurm / "NET" / "NET-ALL.DAT", NetAllDat(DemoBoxes(), 4));
    WriteQueue(lurm / "NET" / "IO" / "BETA0001", BuildQueue(DemoSourceMessages(), "\x1A"));
    WriteQueue(lurm / "NET" / "IO" / "0001BETA", BuildQueue(DemoDestMessages()));
}

}  // namespace wandr::demo
