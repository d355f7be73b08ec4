// Error texts for the standard error, worded as Unix tools word them.
#include "runtime/error_text.h"

#include <array>
#include <cstdio>
#include <utility>

namespace wandr {
namespace {

// Builds the one-line messages of a fatal end or a stop. ErrorText looks a code up in this table,
// DiagnosticLine joins that text with the program, the path and the number, and StopLine does the
// same for free wording. Paths pass through PrintablePath on the way, so a control byte in a name
// cannot break the line.
constexpr std::array<std::pair<std::uint8_t, const char*>, 37> kTexts{{
    {1, "Invalid function"},
    {2, "No such file or directory"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access mode"},
    {15, "Invalid drive"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "No more files"},
    {91, "Damaged net group file"},
    {93, "Run-time hook does not match the program"},
    {95, "No box table loaded"},
    {100, "Read past end of file"},
    {101, "Disk full"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {152, "Drive not ready"},
    {154, "CRC error in data"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {255, "Interrupted"},
}};

}  // namespace

std::string ErrorText(std::uint8_t code)
{
    // A linear search, so the table needs no order; a code listed twice would give its first text.
    for (const auto& [c, text] : kTexts)
        if (c == code) return text;
    char buf[16];
    // Code 7, which the table lacks, gives "Error 007".
    std::snprintf(buf, sizeof buf, "Error %03u", static_cast<unsigned>(code));
    return buf;
}

bool IsFileErrorCode(std::uint8_t code)
{
    // This does not follow the table: 106 has a text but gives false, while 49 has none and gives
    // true.
    return (code >= 1 && code <= 49) || (code >= 100 && code <= 105) || (code >= 150 && code <= 169);
}

// A path as the line shows it: control bytes (a NUL from a setting, a line
// end, an escape) as octal escapes like ls -b, so the line stays one line
// of text; every other byte as it is.
std::string PrintablePath(std::string_view path)
{
    std::string shown;
    for (const char c : path) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the test below
        // 0x20; the cast keeps it out of the escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            // A line feed, byte 10, becomes \012, and 0x7F becomes \177; with the closing NUL that
            // takes five of the eight bytes.
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(byte));
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string DiagnosticLine(std::string_view program, std::string_view hostPath, std::uint8_t code)
{
    char number[8];
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(code));
    std::string line(program);
    line += ": ";
    if (!hostPath.empty()) {
        line += PrintablePath(hostPath);
        line += ": ";
    }
    // Code 2 is padded to "(Runtime error 002)", whatever text ErrorText finds.
    return line + ErrorText(code) + " (Runtime error " + number + ")\n";
}

std::string StopLine(std::string_view program, std::string_view hostPath, std::string_view what, std::string_view next)
{
    std::string line(program);
    line += ": ";
    if (!hostPath.empty()) line += PrintablePath(hostPath) + ": ";
    return line + PrintablePath(what) + " (" + PrintablePath(next) + ")\n";
}

}  // namespace wandr
