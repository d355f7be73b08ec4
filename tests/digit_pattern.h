// Texts that hold the time of a run, compared with a pattern in which each
// '#' stands for one digit (unit and end-to-end tests alike).
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace testing_support {

inline ::testing::AssertionResult FitsDigitPattern(std::string_view text, std::string_view pattern)
{
    bool fits = text.size() == pattern.size();
    for (std::size_t i = 0; fits && i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        fits = pattern[i] == '#' ? digit : pattern[i] == text[i];
    }
    if (fits) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(std::string(text)) << " does not fit "
                                         << ::testing::PrintToString(std::string(pattern));
}

}  // namespace testing_support
