// English texts of the error codes, for the one line a fatal end writes to
// the standard error in the manner of Unix tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wandr {

// "No such file or directory" for 2, "Range check error" for 201, ...;
// "Error NNN" for a code without a text of its own.
std::string ErrorText(std::uint8_t code);

// Whether the code is the result of a failed file operation, so that the
// file concerned belongs into the line.
bool IsFileErrorCode(std::uint8_t code);

// The line: "<program>: <host path>: <text> (Runtime error NNN)" with the
// path, or "<program>: <text> (Runtime error NNN)" without one; with "\n".
// Control bytes of the path are shown as octal escapes (NUL as \000).
std::string DiagnosticLine(std::string_view program, std::string_view hostPath, std::uint8_t code);

// A path or text as such a line shows it: control bytes as octal escapes
// like ls -b (NUL as \000), every other byte as it is.
std::string PrintablePath(std::string_view path);

// The line of a stop: "<program>: <host path>: <what> (<next step>)" with
// the path, "<program>: <what> (<next step>)" without; with "\n". Control
// bytes of the path and the texts are shown as octal escapes.
std::string StopLine(std::string_view program, std::string_view hostPath, std::string_view what, std::string_view next);

}  // namespace wandr
