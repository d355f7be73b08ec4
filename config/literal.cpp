// Value literals ('quoted', #codes, ";" comments), their written form and
// the expansion of one %NAME% environment reference.
#include <string>

#include "config/config.h"
#include "config/config_internal.h"
#include "platform/host.h"
#include "runtime/range_check.h"
#include "text/text.h"

namespace wandr {

namespace config_detail {

namespace {

// Converts configuration values between their written form and plain text, without keeping any
// state. ParseLiteral walks the text in two states, inside and outside quotes, and leaves each "#"
// code to ScanCharCode, which finds its end and has ParseRunTimeInteger read the number.
// FormatLiteral goes the other way and groups printable characters into quoted runs. ExpandEnvRef
// works on the raw text and knows nothing of quotes; the loader applies it before a value is
// stored, so the inserted text is parsed as part of the literal.
int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> ParseRunTimeInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    // Nothing is left after the blanks, sign and "$", so "", "-" and "$" give no number.
    if (i == text.size()) return std::nullopt;
    // The limit applies to hex as well: "$FFFFFFFF" is refused and does not become -1, while
    // "-$10" gives -16.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int d = DigitValue(text[i], hex);
        if (d < 0) return std::nullopt;
        magnitude = magnitude * (hex ? 16 : 10) + d;
        // Testing after each digit keeps the 64-bit value from overflowing, however long the text
        // is.
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace config_detail

namespace {

struct CodeScan {
    bool wellFormed = false;
    std::uint8_t code = 0;
    std::size_t next = 0;  // where scanning goes on
    bool quoteFollows = false;
    bool stop = false;  // the code ended the literal (end of text or ";")
};

// The character code after the "#" at `hash`.
CodeScan ScanCharCode(std::string_view t, std::size_t hash)
{
    CodeScan r;
    std::string_view rest = t.substr(hash + 1);
    std::size_t end = rest.find('\'');
    r.quoteFollows = end != std::string_view::npos;
    // A "#" before the quote ends the code first. In "#13#10'x'" the first code is "13", and the
    // quote belongs to the second.
    std::size_t nextHash = rest.substr(0, end).find('#');
    if (nextHash != std::string_view::npos) {
        end = nextHash;
        r.quoteFollows = false;
    }
    std::string_view digits = rest.substr(0, end);
    // A ";" before the delimiter starts a comment, so a quote or "#" found behind it no longer
    // counts.
    std::size_t semicolon = digits.find(';');
    if (semicolon != std::string_view::npos) {
        digits = digits.substr(0, semicolon);
        r.stop = true;
    } else if (end == std::string_view::npos) {
        r.stop = true;
    }
    // Skips the opening quote but stops on a "#". "#65'B'" goes on at index 4, the B, already
    // inside quotes; "#13#10" goes on at index 3, the second "#".
    if (!r.stop) r.next = hash + 1 + end + (r.quoteFollows ? 1 : 0);

    std::optional<std::int32_t> v = config_detail::ParseRunTimeInteger(Trim(digits).view());
    if (!v) return r;
    CheckInteger(*v);  // a code beyond 16 bits is a range error
    if (*v < 0 || *v > 255) return r;
    r.code = static_cast<std::uint8_t>(*v);
    r.wellFormed = true;
    return r;
}

bool IsPlain(std::uint8_t c)
{
    switch (c) {
    case 0x84:
    case 0x94:
    case 0x81:
    case 0xE1:
    case 0x8E:
    case 0x99:
    case 0x9A: return true;
    default: return c >= 32 && c <= 126;
    }
}

}  // namespace

// Text is well formed if it is empty or lacks its closing quote. Example: 'It''s'#33 gives It's!
// because the doubled quote stands for one and 33 is the code of "!".
Literal ParseLiteral(std::string_view text)
{
    const Str255 trimmed = Trim(text);
    const std::string_view t = trimmed.view();
    std::string out;
    bool quoted = false;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (quoted) {
            if (c != '\'') {
                out += c;
                ++i;
            } else if (i + 1 < t.size() && t[i + 1] == '\'') {
                out += '\'';
                i += 2;
            } else {
                quoted = false;
                ++i;
            }
            continue;
        }
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            quoted = true;
            ++i;
        } else if (c == ';') {
            break;
        } else if (c == '#') {
            CodeScan code = ScanCharCode(t, i);
            if (!code.wellFormed) return Literal{};
            out += static_cast<char>(code.code);
            if (code.stop) break;
            quoted = code.quoteFollows;
            i = code.next;
        } else {
            // Any other character outside quotes spoils the whole literal, and the text collected
            // so far is dropped.
            return Literal{};
        }
    }
    return Literal{Str255(out), true};
}

Str255 FormatLiteral(std::string_view s)
{
    if (s.empty()) return Str255("''");
    std::string out;
    bool inRun = false;
    for (char ch : s) {
        auto c = static_cast<std::uint8_t>(ch);
        // True just where a quoted run begins or ends, so one quote is written at each change.
        // "A", CR, LF, "B" becomes 'A'#13#10'B'.
        if (IsPlain(c) != inRun) {
            out += '\'';
            inRun = !inRun;
        }
        if (inRun) {
            out += ch;
        } else {
            out += '#';
            out += DecStr(c).view();
        }
    }
    if (inRun) out += '\'';
    return Str255(out);
}

CappedString<160> ExpandEnvRef(std::string_view text)
{
    // The text is cut to 160 characters before the search, so a reference whose closing "%" lies
    // beyond that stays as it is.
    const CappedString<160> work(text);
    const std::string_view t = work.view();
    std::size_t first = t.find('%');
    if (first == std::string_view::npos) return work;
    std::size_t second = t.find('%', first + 1);
    if (second == std::string_view::npos || second == first + 1) return work;
    std::optional<std::string> value = platform::GetEnv(t.substr(first + 1, second - first - 1));
    // An unset or empty variable leaves the reference in the text. The value inserted below is not
    // searched again for "%", and the result is cut to 160 characters.
    if (!value || value->empty()) return work;
    std::string expanded(t.substr(0, first));
    expanded += *value;
    expanded += t.substr(second + 1);
    return CappedString<160>(expanded);
}

}  // namespace wandr
