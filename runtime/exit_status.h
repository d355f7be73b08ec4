// The exit statuses of the program's own stops besides the DOS error codes,
// after the sysexits convention.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wandr {

constexpr std::uint8_t kUsageStatus = 64;         // an unknown option or an operand
constexpr std::uint8_t kDataErrorStatus = 65;     // a damaged queue, a refused recovery
constexpr std::uint8_t kLockBusyStatus = 75;      // another run holds the run lock
constexpr std::uint8_t kNoPermissionStatus = 77;  // the source queue cannot be deleted
constexpr std::uint8_t kConfigErrorStatus = 78;   // DOSDRIVE_C, the box settings, the queue names

// A run's end before its normal end, as a helper hands it back to the one
// that ends the program: the lines to write and the status; for a status
// other than 0 also what the English line on the standard error says: the
// file concerned (a DOS name, or none), what happened and the next step.
struct RunStop {
    RunStop(std::uint8_t status_ = 0, std::vector<std::string> lines_ = {}) : status(status_), lines(std::move(lines_))
    {
    }
    std::uint8_t status = 0;
    std::vector<std::string> lines;
    std::string file, what, next;
};

}  // namespace wandr
