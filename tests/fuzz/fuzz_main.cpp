// A libFuzzer target for the harness named by WANDR_FUZZ_HARNESS.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Harness* harness = [] {
        for (const fuzz::Harness& h : fuzz::AllHarnesses())
            if (std::string_view(h.name) == WANDR_FUZZ_HARNESS) return &h;
        std::abort();
    }();
    harness->run(fuzz::Input(data, size));
    return 0;
}
