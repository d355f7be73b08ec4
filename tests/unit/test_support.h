// Shared test support: program ends turned into exceptions, captured
// standard output and a temporary drive C: as the working directory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"

namespace wandr::platform {
// Test messages show an address by its linear value.
inline void PrintTo(FarPtr p, std::ostream* os) { *os << p.linear(); }
}  // namespace wandr::platform

namespace testing_support {

// Thrown by the end-process hook instead of ending the test process.
struct ProcessEnded {
    int status;
};

[[noreturn]] inline void ThrowProcessEnded(int status) { throw ProcessEnded{status}; }

// The bytes of a string, for the parsers that take a file's contents.
inline std::span<const std::uint8_t> AsBytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs a body that must end the program and returns the end status.
template <class F>
int EndStatus(F body)
{
    try {
        body();
    } catch (const ProcessEnded& e) {
        return e.status;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
}

// Records the code address just after its own call site in the caller.
[[gnu::noinline]] inline void Probe(wandr::CodeAddress& at)
{
    at = wandr::CodeAddressOf(__builtin_return_address(0));
    asm volatile("");
}

// Distance in bytes between two code addresses.
inline std::int64_t Distance(wandr::CodeAddress a, wandr::CodeAddress from)
{
    auto linear = [](wandr::CodeAddress c) { return (std::int64_t{c.segment} << 16) + c.offset; };
    return linear(a) - linear(from);
}

// The program's start-up order up to the module registry (steps 1 to 6).
inline void StartThroughModuleRegistry()
{
    wandr::RangeCheckHookStartup();
    wandr::IoReportStartup();
    wandr::platform::ScreenStartup();
    wandr::ConfigStartup();
    wandr::ModuleRegistryStartup();
}

// Captures standard output, turns the process end into ProcessEnded and maps
// drive C: onto a fresh temporary directory that is the working directory.
class DosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "wandr-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        oldCwd_ = fs::current_path().string();
        setenv("DOSDRIVE_C", root_.c_str(), 1);
        fs::current_path(root_);
        wandr::platform::SetStdoutCaptureForTests(&out_);
        wandr::platform::SetEndProcessHook(&ThrowProcessEnded);
        wandr::ResetProgramEndForTests();
    }
    void TearDown() override
    {
        namespace fs = std::filesystem;
        wandr::platform::SetStdoutCaptureForTests(nullptr);
        wandr::platform::SetEndProcessHook(nullptr);
        fs::current_path(oldCwd_);
        unsetenv("DOSDRIVE_C");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string HostPath(const std::string& rel) const { return root_ + "/" + rel; }
    void WriteHost(const std::string& rel, const std::string& bytes) const
    {
        std::filesystem::path p = HostPath(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string ReadHost(const std::string& rel) const
    {
        std::ifstream f(HostPath(rel), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Takes what was written to standard output so far.
    std::string TakeOut()
    {
        std::string s;
        s.swap(out_);
        return s;
    }

    std::string root_;
    std::string oldCwd_;
    std::string out_;
};

}  // namespace testing_support
