// Bytes of a queue or the box table as the queue tool shows them.
#pragma once

#include <string>
#include <string_view>

namespace wandr {

// A control byte (0..31, 127) as \xNN, a backslash doubled; every other
// byte as it is. Paths keep their backslashes: only their control bytes
// are escaped.
inline std::string Shown(std::string_view bytes, bool path = false)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            s += "\\x";
            s += kHex[b >> 4];
            s += kHex[b & 15];
        } else if (c == '\\' && !path) {
            s += "\\\\";
        } else {
            s += c;
        }
    }
    return s;
}

}  // namespace wandr
