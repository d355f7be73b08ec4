// Every input kept in the fuzz corpora (seeds and the inputs of findings)
// runs through its harness in the normal test run: none may crash.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harnesses.h"

namespace {

namespace fs = std::filesystem;

// Feeds stored inputs to the fuzz harnesses, one parameterised test per harness. The test lists
// the regular files in the corpus directory that bears the harness's name, reads each as raw bytes
// and hands them to the harness's run function. The results are not compared; a missing or empty
// directory fails the test.
std::vector<std::uint8_t> ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public ::testing::TestWithParam<fuzz::Harness> {};

TEST_P(CorpusReplay, EveryKeptInputRunsThrough)
{
    const fs::path dir = fs::path(WANDR_FUZZ_CORPUS) / GetParam().name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration order is unspecified, so sorting keeps the replay order the same from
    // run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    // The empty input runs first, whether or not the corpus keeps an empty file.
    GetParam().run({});
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<std::uint8_t> input = ReadAll(file);
        GetParam().run(input);
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, CorpusReplay,
                         ::testing::ValuesIn(fuzz::AllHarnesses().begin(), fuzz::AllHarnesses().end()),
                         [](const ::testing::TestParamInfo<fuzz::Harness>& p) { return std::string(p.param.name); });

}  // namespace
