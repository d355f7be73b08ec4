// The console view: code page 437 shown as UTF-8, the choice of the view,
// and the test for values saved as UTF-8.
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/console_view.h"

namespace {

using namespace wandr::platform;

// glibc's own CP437 converter as the reference for the table.
std::string IconvCp437(const std::string& in)
{
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out(in.size() * 4, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(ConsoleView, UpperHalfMatchesTheReferenceConverter)
{
    std::string upper;
    for (int b = 0x80; b <= 0xFF; ++b) upper += static_cast<char>(b);
    const std::string reference = IconvCp437(upper);
    if (reference.empty()) GTEST_SKIP() << "iconv has no CP437";
    EXPECT_EQ(Cp437ToUtf8(upper), reference);
}

TEST(ConsoleView, ControlBytesAndAsciiPassUnchanged)
{
    std::string low;
    for (int b = 0; b < 0x80; ++b) low += static_cast<char>(b);
    EXPECT_EQ(Cp437ToUtf8(low), low);  // CR, LF, the bell 7 and DEL stay bytes
    EXPECT_EQ(Cp437ToUtf8("J\x81rgen Gro\xE1\r\n\a"), "J\xC3\xBCrgen Gro\xC3\x9F\r\n\a");
}

TEST(ConsoleView, LocaleNamesTheUtf8CodeSet)
{
    struct Case {
        const char* locale;
        bool utf8;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", true}, {"C.utf8", true}, {"en_US.UTF-8@euro", true},  {"de_DE.Utf8", true},
        {"C", false},          {"POSIX", false}, {"de_DE.ISO-8859-1", false}, {"de_DE@euro", false},
        {"", false},           {"UTF-8", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LocaleIsUtf8(c.locale), c.utf8) << c.locale;
}

TEST(ConsoleView, EnvironmentForcesTheView)
{
    struct Case {
        const char* setting;
        ConsoleView view;
    };
    // The test's standard output may or may not be a terminal: only the
    // forced settings have a fixed answer.
    const Case cases[] = {{"utf8", ConsoleView::Utf8}, {"UTF-8", ConsoleView::Utf8}, {"cp437", ConsoleView::Cp437}};
    for (const Case& c : cases) {
        setenv("WANDR_CONSOLE", c.setting, 1);
        EXPECT_EQ(ChooseConsoleView(), c.view) << c.setting;
    }
    unsetenv("WANDR_CONSOLE");
    if (isatty(1) != 1) {
        EXPECT_EQ(ChooseConsoleView(), ConsoleView::Cp437);
    }
}

TEST(ConsoleView, ValuesSavedAsUtf8AreRecognised)
{
    struct Case {
        const char* value;
        bool utf8;
    };
    const Case cases[] = {
        {"K\xC3\xB6ln", true},         // ö saved as UTF-8
        {"\xE2\x82\xAC", true},        // the euro sign
        {"\xF0\x9F\x98\x80", true},    // four bytes
        {"K\x94ln", false},            // ö in code page 437
        {"J\x81rgen Gro\xE1", false},  // ü and ß in code page 437
        {"\xC3", false},               // a lead byte alone
        {"\xC0\x80", false},           // overlong lead
        {"plain ASCII", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasUtf8Sequence(c.value), c.utf8) << c.value;
}

}  // namespace
