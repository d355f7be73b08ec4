// Code page 437 to UTF-8 for the terminal, and the choice of the view.
#include "platform/console_view.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace wandr::platform {
namespace {

// Unicode code points of the bytes 128..255 of code page 437.
constexpr std::array<std::uint16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Empty until the view is first asked for or set by a test; the choice then stays, so later
// changes to the environment or to standard output don't alter it.
std::optional<ConsoleView> chosen;

// Handles only code points 0x80 to 0xFFFF, which covers the table: 0x00F6 becomes C3 B6, 0x2502
// becomes E2 94 82.
void PutUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `a` is folded, so `b` must already be in lower case.
bool SameLower(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != b[i]) return false;
    return true;
}

// An unset variable and an empty one look the same to the caller. The view points into the
// environment, so it must be used before that variable is changed.
std::string_view EnvOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v == nullptr ? std::string_view() : std::string_view(v);
}

}  // namespace

bool HasUtf8Sequence(std::string_view bytes)
{
    // The bounds test comes first, so a sequence cut off by the end of the text doesn't count as
    // whole.
    auto continuation = [&](std::size_t at) {
        return at < bytes.size() && (static_cast<std::uint8_t>(bytes[at]) & 0xC0) == 0x80;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF; they get
        // 0, as do ASCII and stray continuation bytes.
        const std::size_t tail = b >= 0xC2 && b <= 0xDF   ? 1
                                 : b >= 0xE0 && b <= 0xEF ? 2
                                 : b >= 0xF0 && b <= 0xF4 ? 3
                                                          : 0;
        if (tail == 0) continue;
        bool whole = true;
        for (std::size_t k = 1; k <= tail; ++k) whole = whole && continuation(i + k);
        if (whole) return true;
    }
    return false;
}

bool LocaleIsUtf8(std::string_view locale)
{
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view codeset = locale.substr(dot + 1);
    // Drops a modifier: "de_DE.UTF-8@euro" leaves "UTF-8". Without "@" the find gives npos and the
    // whole rest is kept.
    codeset = codeset.substr(0, codeset.find('@'));
    return SameLower(codeset, "utf-8") || SameLower(codeset, "utf8");
}

ConsoleView ChooseConsoleView()
{
    // Tested before the terminal check, so a forced view also holds for redirected output; an
    // unrecognised value falls through to the automatic choice.
    const std::string_view forced = EnvOrEmpty("WANDR_CONSOLE");
    if (SameLower(forced, "utf8") || SameLower(forced, "utf-8")) return ConsoleView::Utf8;
    if (SameLower(forced, "cp437")) return ConsoleView::Cp437;
    if (isatty(1) != 1) return ConsoleView::Cp437;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const std::string_view value = EnvOrEmpty(name);
        // The first non-empty variable decides even against UTF-8: LC_ALL=C with LANG=de_DE.UTF-8
        // gives Cp437.
        if (!value.empty()) return LocaleIsUtf8(value) ? ConsoleView::Utf8 : ConsoleView::Cp437;
    }
    return ConsoleView::Cp437;
}

ConsoleView CurrentConsoleView()
{
    if (!chosen) chosen = ChooseConsoleView();
    return *chosen;
}

void SetConsoleViewForTests(ConsoleView view) { chosen = view; }

std::string Cp437ToUtf8(std::string_view bytes)
{
    std::string out;
    // Only an estimate; text full of line-drawing characters needs three bytes for each and makes
    // the string grow.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        // Plain char may be signed, so the cast comes before the comparison and the index: byte
        // 0x94 takes entry 20, 0x00F6.
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            out += c;
        else
            PutUtf8(out, kUpperHalf[b - 0x80]);
    }
    return out;
}

}  // namespace wandr::platform
