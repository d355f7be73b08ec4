// Little-endian fields of a journal file: a writer, a reader that notes
// when the bytes run out, and the CRC-32 that closes a journal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wandr {

// CRC-32 as zlib computes it (the one of zip and PNG), continued from `crc`
// (0 to begin).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
// The CRC-32 of two pieces one after the other, from theirs and the second's length.
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength);

namespace journal_codec {

class Writer {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Text(const std::string& s)
    {
        const std::size_t n = std::min<std::size_t>(s.size(), 255);
        U8(static_cast<std::uint8_t>(n));
        bytes.insert(bytes.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<std::uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : bytes_(b) {}
    bool ok() const { return ok_; }
    void Fail() { ok_ = false; }
    bool AtEnd() const { return pos_ == bytes_.size(); }
    std::uint8_t U8()
    {
        if (pos_ >= bytes_.size()) {
            ok_ = false;
            return 0;
        }
        return bytes_[pos_++];
    }
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(U8()) << (8 * i);
        return v;
    }
    std::uint64_t U64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(U8()) << (8 * i);
        return v;
    }
    std::string Text()
    {
        const std::size_t n = U8();
        std::string s;
        for (std::size_t i = 0; i < n && ok_; ++i) s += static_cast<char>(U8());
        return s;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace journal_codec

}  // namespace wandr
