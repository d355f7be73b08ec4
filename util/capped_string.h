// Length-limited code page 437 byte strings, as the mailbox framework keeps
// its texts: a capacity of 1..255 characters, longer values cut on assignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace wandr {

template <std::size_t Cap>
class CappedString {
    static_assert(Cap >= 1 && Cap <= 255, "capacity is 1..255");

public:
    static constexpr std::size_t kCapacity = Cap;

    CappedString() = default;
    CappedString(std::string_view v) : text_(v.substr(0, Cap)) {}              // NOLINT: implicit like a string
    CappedString(const char* v) : CappedString(std::string_view(v)) {}         // NOLINT
    CappedString(const std::string& v) : CappedString(std::string_view(v)) {}  // NOLINT
    // A string built for the purpose is taken over, cut to the capacity.
    CappedString(std::string&& v) : text_(std::move(v))  // NOLINT
    {
        if (text_.size() > Cap) text_.resize(Cap);
    }
    template <std::size_t Other>
    CappedString(const CappedString<Other>& o) : CappedString(o.view())
    {
    }  // NOLINT

    CappedString& operator=(std::string_view v)
    {
        text_.assign(v.substr(0, Cap));
        return *this;
    }
    // Exact forms, so that assigning a string, a literal or a string of
    // another capacity is not ambiguous.
    CappedString& operator=(const std::string& v) { return *this = std::string_view(v); }
    CappedString& operator=(std::string&& v) { return *this = CappedString(std::move(v)); }
    CappedString& operator=(const char* v) { return *this = std::string_view(v); }
    template <std::size_t Other>
    CappedString& operator=(const CappedString<Other>& o)
    {
        return *this = o.view();
    }

    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }
    operator std::string_view() const { return text_; }  // NOLINT
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // Byte at a 0-based index, as an unsigned code.
    std::uint8_t at(std::size_t i) const { return static_cast<std::uint8_t>(text_.at(i)); }

    // Appends what still fits.
    CappedString& operator+=(std::string_view v)
    {
        text_.append(v.substr(0, Cap - text_.size()));
        return *this;
    }

    // In-memory form: a length byte followed by Cap character bytes.
    static constexpr std::size_t kEncodedSize = Cap + 1;
    void EncodeTo(std::span<std::uint8_t> out) const
    {
        out[0] = static_cast<std::uint8_t>(text_.size());
        for (std::size_t i = 0; i < Cap; ++i) out[1 + i] = i < text_.size() ? static_cast<std::uint8_t>(text_[i]) : 0;
    }
    // Reads a length byte and the characters; a length above Cap is cut to Cap.
    static CappedString DecodeFrom(std::span<const std::uint8_t> in)
    {
        std::size_t n = in[0];
        if (n > Cap) n = Cap;
        return CappedString(std::string_view(reinterpret_cast<const char*>(in.data() + 1), n));
    }

    // Byte-wise comparison of the unsigned codes; a prefix sorts first.
    friend bool operator==(const CappedString& a, const CappedString& b) { return a.text_ == b.text_; }
    friend auto operator<=>(const CappedString& a, const CappedString& b) { return a.text_.compare(b.text_) <=> 0; }

private:
    std::string text_;
};

using Str255 = CappedString<255>;

}  // namespace wandr
