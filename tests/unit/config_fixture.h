// Fixture of the configuration tests: a fresh heap and module state on a
// temporary drive C:, configuration files written with CR LF line ends.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/heap.h"
#include "runtime/program_end.h"
#include "test_support.h"

namespace config_test {

class ConfigTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        unsetenv("LURMPATH");
        unsetenv("LURMCONFIG");
        wandr::ResetHeapForTests();
        wandr::ResetConfigForTests();
    }
    void TearDown() override
    {
        wandr::ResetConfigForTests();
        DosTest::TearDown();
    }

    // A text file of the given lines, each ended by CR LF.
    void WriteLines(const std::string& rel, const std::vector<std::string>& lines)
    {
        std::string bytes;
        for (const std::string& l : lines) bytes += l + "\r\n";
        WriteHost(rel, bytes);
    }

    // The program's file name without directory and extension.
    static std::string OwnName()
    {
        std::string p = wandr::platform::ProgramPath();
        p = p.substr(p.rfind('\\') + 1);
        return p.substr(0, p.rfind('.'));
    }

    // Host path of the request file.
    static std::string RequestFileHost()
    {
        std::string p = wandr::platform::ProgramPath();
        return wandr::platform::ResolveHost(p.substr(0, p.size() - 3) + "Req").path;
    }

    // Ends the program normally (which closes the request file) and returns
    // the file's bytes.
    std::string EndAndReadRequestFile()
    {
        EXPECT_EQ(testing_support::EndStatus([] { wandr::NormalExit(0); }), 0);
        std::ifstream f(RequestFileHost(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    static std::map<std::string, std::string> Values()
    {
        std::map<std::string, std::string> m;
        for (const auto& v : wandr::ConfigVariablesForTests()) m[v.name.str()] = v.value.str();
        return m;
    }
};

}  // namespace config_test
