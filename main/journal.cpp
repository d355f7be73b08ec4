// Journal file: encoding, checksum and the durable write and removal.
#include "main/journal.h"

#include <array>

#include "net/netdef.h"
#include "runtime/files.h"
#include "runtime/program_end.h"

namespace wandr {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'P', 'M', 'J'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMaxJournalBytes = 4096;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

class Writer {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Text(const std::string& s)
    {
        U8(static_cast<std::uint8_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(),
                     s.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), 255)));
    }
    std::vector<std::uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : bytes_(b) {}
    bool ok() const { return ok_; }
    std::uint8_t U8()
    {
        if (pos_ >= bytes_.size()) {
            ok_ = false;
            return 0;
        }
        return bytes_[pos_++];
    }
    std::uint64_t U64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(U8()) << (8 * i);
        return v;
    }
    std::string Text()
    {
        std::size_t n = U8();
        if (pos_ + n > bytes_.size()) ok_ = false;
        if (!ok_) return {};
        std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return s;
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void PutPair(Writer& w, const PairBefore& p)
{
    w.U8(p.existed ? 1 : 0);
    w.U64(static_cast<std::uint64_t>(p.indexBytes));
    w.U64(static_cast<std::uint64_t>(p.textBytes));
}

PairBefore GetPair(Reader& r)
{
    PairBefore p;
    p.existed = r.U8() == 1;
    p.indexBytes = static_cast<std::int64_t>(r.U64());
    p.textBytes = static_cast<std::int64_t>(r.U64());
    return p;
}

void Durable(platform::ResultCode code)
{
    if (code != platform::kOk) FatalExit(platform::ExitCodeOf(code));
}

}  // namespace

std::vector<std::uint8_t> EncodeJournal(const Journal& j)
{
    Writer w;
    for (std::uint8_t m : kMagic) w.U8(m);
    w.U8(kVersion);
    for (const std::string* s : {&j.sourceStem, &j.destStem, &j.keptStem, &j.from, &j.to, &j.forwardLine}) w.Text(*s);
    for (const platform::FileIdentity* id : {&j.sourceIndexId, &j.sourceTextId}) {
        w.U64(id->device);
        w.U64(id->inode);
    }
    w.U64(static_cast<std::uint64_t>(j.sourceIndexBytes));
    w.U64(static_cast<std::uint64_t>(j.sourceTextBytes));
    PutPair(w, j.dest);
    PutPair(w, j.kept);
    const std::uint32_t crc = Crc32(w.bytes);
    for (int i = 0; i < 4; ++i) w.U8(static_cast<std::uint8_t>(crc >> (8 * i)));
    return w.bytes;
}

std::optional<Journal> DecodeJournal(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kMagic.size() + 5) return std::nullopt;
    std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<std::uint32_t>(bytes[body.size() + static_cast<std::size_t>(i)]) << (8 * i);
    if (stored != Crc32(body)) return std::nullopt;
    Reader r(body);
    for (std::uint8_t m : kMagic)
        if (r.U8() != m) return std::nullopt;
    if (r.U8() != kVersion) return std::nullopt;
    Journal j;
    for (std::string* s : {&j.sourceStem, &j.destStem, &j.keptStem, &j.from, &j.to, &j.forwardLine}) *s = r.Text();
    for (platform::FileIdentity* id : {&j.sourceIndexId, &j.sourceTextId}) {
        id->device = r.U64();
        id->inode = r.U64();
    }
    j.sourceIndexBytes = static_cast<std::int64_t>(r.U64());
    j.sourceTextBytes = static_cast<std::int64_t>(r.U64());
    j.dest = GetPair(r);
    j.kept = GetPair(r);
    if (!r.ok() || !r.AtEnd()) return std::nullopt;
    return j;
}

std::string JournalName() { return std::string(NetIOPath().view()) + "WANDRPM.JRN"; }

bool JournalExists() { return platform::EntryExists(JournalName(), true); }

std::optional<Journal> ReadJournal()
{
    BinaryFile file;
    file.Assign(JournalName());
    file.Reset(1);
    const std::int64_t size = file.Size();
    if (size > static_cast<std::int64_t>(kMaxJournalBytes)) {
        file.Close();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.Read(bytes);
    file.Close();
    return DecodeJournal(bytes);
}

void WriteJournal(const Journal& journal)
{
    BinaryFile file;
    file.Assign(JournalName());
    file.Rewrite(1);
    file.Write(EncodeJournal(journal));
    file.Sync();
    file.Close();
    Durable(platform::SyncDirectoryOf(JournalName()));
}

void RemoveJournal()
{
    BinaryFile file;
    file.Assign(JournalName());
    file.Erase();
    Durable(platform::SyncDirectoryOf(JournalName()));
}

}  // namespace wandr
