// Shared state of the q7Config source files: the variable store, the loader
// state that error reports show, and the request file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "runtime/files.h"
#include "util/capped_string.h"

namespace wandr::config_detail {

using FileRecord = CappedString<79>;
using VariableName = CappedString<80>;
using VariableValue = CappedString<160>;

// ---- Variable store (store.cpp) ----
// Empties the store: no list, no variables, no cursor.
void ResetStore();
// A list holding only its head entry.
void CreateList();
std::int16_t VariableCount();
// Defines a variable (appended when the name is new): the value is stored
// as given and the requested flag cleared.
void DefineVariable(const VariableName& name, std::string_view value);
// Where a variable's value came from ("C:\LURM\WANDRPM.CFG Zeile 3"), kept
// beside the store for the dry run; "" for a name that is not defined.
void NoteOrigin(const VariableName& name, std::string origin);
std::string OriginOf(std::string_view upperName);
// The value of a defined variable, which is marked requested; nothing when
// the name is not defined. The name must be upper-cased.
std::optional<VariableValue> MarkRequested(std::string_view upperName);
// Sorts the list ascending by name and puts the lookup cursor on its first entry.
void SortVariables();

struct Lookup {
    bool found = false;
    VariableValue value;
};
// The lookup of every request; also starts the request's line in the request file.
Lookup FindVariable(Requester who, std::string_view name);

// ---- Loader (loader.cpp) ----
const FileRecord& CurrentFileName();
const Str255& LineBuffer();
std::int16_t LineNumber();
std::int16_t LinesRead();
std::uint8_t FileCount();
std::uint8_t IncludeCount();
// slot 0..FileCount, and 1..IncludeCount
const FileRecord& ConfigFileSlot(int slot);
const FileRecord& IncludeSlot(int slot);
void ResetLoader();

// ---- Request file (request_file.cpp) ----
bool RequestFileOpen();
TextChannel& RequestFile();
// Writes the group separator when `who` differs from the previous request's
// requester (file open only) and makes `who` the previous requester.
void NoteRequester(Requester who);
void ResetRequestFile();

// ---- Literals (literal.cpp) ----
// The run time's integer syntax: leading blanks, an optional sign, decimal
// digits or "$" and hex digits, nothing after; nothing outside 32 bits.
std::optional<std::int32_t> ParseRunTimeInteger(std::string_view text);

}  // namespace wandr::config_detail
