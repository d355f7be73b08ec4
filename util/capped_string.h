// Length-limited code page 437 byte strings, as the mailbox framework keeps
// its texts: a capacity of 1..255 characters held in place (no heap), longer
// values cut where they are taken in. Taking a text in, which may cut it, is
// always written out (construction or Assign); reading one as a
// std::string_view is as free as for a std::string.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wandr {

template <std::size_t Cap>
class CappedString {
    static_assert(Cap >= 1 && Cap <= 255, "capacity is 1..255");

public:
    static constexpr std::size_t kCapacity = Cap;

    CappedString() = default;
    // Takes the first Cap characters of v.
    explicit CappedString(std::string_view v) { Assign(v); }
    explicit CappedString(const char* v) : CappedString(std::string_view(v)) {}
    explicit CappedString(const std::string& v) : CappedString(std::string_view(v)) {}
    template <std::size_t Other>
    explicit CappedString(const CappedString<Other>& o) : CappedString(o.view())
    {
    }

    // Replaces the text by the first Cap characters of v.
    CappedString& Assign(std::string_view v)
    {
        size_ = static_cast<std::uint8_t>(std::min(v.size(), Cap));
        if (size_ > 0) std::memcpy(bytes_.data(), v.data(), size_);
        return *this;
    }
    // Appends what still fits.
    CappedString& operator+=(std::string_view v)
    {
        const std::size_t n = std::min(v.size(), Cap - size_);
        if (n > 0) std::memcpy(bytes_.data() + size_, v.data(), n);
        size_ = static_cast<std::uint8_t>(size_ + n);
        return *this;
    }

    std::string_view view() const { return {bytes_.data(), size_}; }
    operator std::string_view() const { return view(); }  // NOLINT: read like a string
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Byte at a 0-based index, as an unsigned code.
    std::uint8_t at(std::size_t i) const
    {
        if (i >= size_) throw std::out_of_range("CappedString::at");
        return static_cast<std::uint8_t>(bytes_[i]);
    }

    // In-memory form: a length byte followed by Cap character bytes.
    static constexpr std::size_t kEncodedSize = Cap + 1;
    void EncodeTo(std::span<std::uint8_t> out) const
    {
        out[0] = size_;
        for (std::size_t i = 0; i < Cap; ++i) out[1 + i] = i < size_ ? static_cast<std::uint8_t>(bytes_[i]) : 0;
    }
    // Reads a length byte and the characters; a length above Cap is cut to Cap.
    static CappedString DecodeFrom(std::span<const std::uint8_t> in)
    {
        const std::size_t n = std::min<std::size_t>(in[0], Cap);
        return CappedString(std::string_view(reinterpret_cast<const char*>(in.data() + 1), n));
    }

    // Byte-wise comparison of the unsigned codes; a prefix sorts first.
    friend bool operator==(const CappedString& a, const CappedString& b) { return a.view() == b.view(); }
    friend auto operator<=>(const CappedString& a, const CappedString& b) { return a.view().compare(b.view()) <=> 0; }

private:
    // Only the first size_ characters are ever read.
    std::array<char, Cap> bytes_;
    std::uint8_t size_ = 0;
};

using Str255 = CappedString<255>;

}  // namespace wandr
