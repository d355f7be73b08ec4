// ModuleRegistry: the start-up trace, the file registry, the system paths of
// the installation, the console channels on "CON" and LURMVAR.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/files.h"
#include "util/capped_string.h"

namespace wandr {

void ModuleRegistryStartup();

// Writes "Init module <name> at <ticks>" to ConsoleOut when ModulDebug is on.
void TraceModuleInit(std::string_view name);

void RegisterFile(BinaryFile& file, std::uint8_t flag);
void RegisterText(TextChannel& channel, std::uint8_t flag);

TextChannel& ConsoleOut();
TextChannel& ConsoleOut2();

// The system paths, each a full path ending in "\".
using SystemPath = CappedString<67>;
const SystemPath& LurmPath();
const SystemPath& MittAllgPath();
const SystemPath& MittPersPath();
const SystemPath& NMittAllgPath();
const SystemPath& NMittPersPath();
const SystemPath& UserPath();
const SystemPath& LurmNetPath();
const SystemPath& InfoPath();
const SystemPath& BatchExecPath();
const SystemPath& LogPath();

bool ModulDebug();
bool LoadLurmVar();
const std::array<std::uint8_t, 100>& LurmVar();

// Tests: closes the console channels and forgets all module state.
void ResetModuleRegistryForTests();

}  // namespace wandr
