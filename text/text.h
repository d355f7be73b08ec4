// Text operations on code page 437 strings: upper case with the accented
// letters, trimming, number texts, cutting and padding, last-occurrence
// search, group name keys, the index sort and strings held on the heap.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/memory.h"
#include "util/capped_string.h"

namespace wandr {

void TextUtilStartup();  // does nothing

std::uint8_t UpCaseChar(std::uint8_t c);
template <std::size_t Cap>
void UpCaseInPlace(CappedString<Cap>& s)
{
    std::string t(s.view());
    for (char& c : t) c = static_cast<char>(UpCaseChar(static_cast<std::uint8_t>(c)));
    s.Assign(t);
}
Str255 UpCaseStr(std::string_view s);

Str255 TrimLeft(std::string_view s);
Str255 TrimRight(std::string_view s);
Str255 Trim(std::string_view s);
template <std::size_t Cap>
void TrimInPlace(CappedString<Cap>& s)
{
    s.Assign(Trim(s.view()).view());
}

std::int32_t LongMin(std::int32_t a, std::int32_t b);
std::int32_t LongMax(std::int32_t a, std::int32_t b);
Str255 DecStr(std::int32_t v);
Str255 HexStr(std::uint32_t v, std::int16_t digits);

Str255 LeftStr(std::string_view s, std::uint8_t n);
Str255 TailStr(std::string_view s, std::uint8_t n);
Str255 FitStr(std::string_view s, std::uint8_t n);

// 1-based position of the last occurrence of pattern in text, 0 for none.
std::uint8_t LastPos(std::string_view pattern, std::string_view text);

// Replaces the German special letters by two-letter forms, within `limit`
// characters and the capacity of 255.
void ExpandUmlauts(Str255& s, std::int16_t limit);
void NameKeyInPlace(Str255& s);
Str255 NameKey(std::string_view s);

// Quicksort over positions lo..hi through the caller's order test and exchange.
using OrderTest = bool (*)(std::int16_t a, std::int16_t b);
using Exchange = void (*)(std::int16_t a, std::int16_t b);
void IndexSort(std::int16_t lo, std::int16_t hi, OrderTest inOrder, Exchange swap);

// Strings on the heap in a block of exactly length + 1 bytes; null for empty.
using HeapStr = platform::FarPtr;
void NewHeapStr(HeapStr& p, std::string_view s);
void FreeHeapStr(HeapStr& p);
Str255 HeapStrText(HeapStr p);

}  // namespace wandr
