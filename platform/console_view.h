// The console as the operator sees it: code page 437 bytes, or on a
// terminal with a UTF-8 locale the same text as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace wandr::platform {

enum class ConsoleView { Cp437, Utf8 };

// WANDR_CONSOLE=utf8 or cp437 forces a view; otherwise UTF-8 when the
// standard output is a terminal and the locale (LC_ALL, LC_CTYPE, LANG,
// the first one set) names the UTF-8 code set.
ConsoleView ChooseConsoleView();

// The view WriteStdout uses; chosen at its first use.
ConsoleView CurrentConsoleView();
void SetConsoleViewForTests(ConsoleView view);

// Code page 437 text as UTF-8: control bytes (0..31, 127) pass unchanged,
// so CR, LF and the bell stay what they are.
std::string Cp437ToUtf8(std::string_view bytes);

// True when the bytes hold a well-formed UTF-8 sequence of two or more
// bytes ("\xC3\xB6" for ö), which code page 437 text almost never does.
bool HasUtf8Sequence(std::string_view bytes);

// True when the locale value's code set is UTF-8 ("de_DE.UTF-8", "C.utf8").
bool LocaleIsUtf8(std::string_view locale);

}  // namespace wandr::platform
