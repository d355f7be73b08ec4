// Module q7utilg: the fatal-error report written by its exit handler, the
// memory dump and the framework's general settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/capped_string.h"

namespace wandr {

void UtilgStartup();
// Tests: the general settings back to their defaults, the handler forgotten.
void ResetUtilgForTests();

struct GeneralSettings {
    CappedString<79> ComSpec;
    std::uint16_t BeitragsLevel = 0;
    bool DumpCore = false;
    bool CloseAllHandles = false;
    bool CloseFilesDebug = false;
    bool PromiDarfChatten = false;
    std::uint16_t NeulingFrist = 0;
    bool NeulingSchreibSperre = false;
    std::uint16_t GeizhalsNach = 40;
    std::uint16_t GeizhalsSchonfrist = 0;
    std::int32_t GeizhalsTauschLimit = 0;
    bool GeizhalsTauschOk = true;
};
const GeneralSettings& Settings();

// "SSSS:OOOO" in lower-case hexadecimal for a traceback address.
CappedString<9> CodeAddressText(std::uint16_t segment, std::uint16_t offset);

void CoreDump();

}  // namespace wandr
