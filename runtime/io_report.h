// I/O error details: the record of the last failed file operation and the
// one-line "I/O Error " report on the report channel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/files.h"
#include "util/capped_string.h"

namespace wandr {

struct IoErrorRecord {
    ResultCode code = 0;
    std::uint16_t extendedError = 0;
    std::uint8_t errorClass = 0;
    std::uint8_t action = 0;
    std::uint8_t locus = 0;
    std::array<std::uint8_t, 255> volume{};  // meaningful up to the first NUL
    CappedString<80> fileName;
};

void IoReportStartup();
// Tests: forgets the last error and the report channel.
void ResetIoReportForTests();
const IoErrorRecord& LastIoError();

void SetIoReportChannel(TextChannel& channel);
TextChannel& IoReportChannel();

// True for a result of 0; a failure is recorded with fresh extended error
// details and the file variable's name (or the given text).
bool CheckFileResult(const BinaryFile& file, ResultCode code);
bool CheckIoResult(std::string_view name, ResultCode code);

// Opens an existing file with the given open mode, without the automatic
// check; the open mode is set back to 2 afterwards.
bool TryOpenFile(BinaryFile& file, std::uint8_t openMode, std::string_view name, std::uint16_t recordSize);
bool TryCloseFile(BinaryFile& file);

void WriteIoErrorReport(TextChannel& channel);
// Writes the report line to the report channel when ok is false; returns ok.
bool ReportIoFailure(bool ok);
// Writes the report line and ends the program with the recorded code when
// ok is false (raised at the call site of EnsureIoOk).
bool EnsureIoOk(bool ok);

}  // namespace wandr
