// Loading: the search for the main configuration file, the files listed in
// CONFIGFILE and the CONFIGINCLUDE files, each read line by line into the
// variable store.
#include <array>
#include <span>
#include <string>

#include "config/config.h"
#include "config/config_internal.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/files.h"
#include "runtime/range_check.h"
#include "text/text.h"

namespace wandr {

namespace config_detail {

namespace {

constexpr int kMaxConfigFiles = 10;
constexpr int kMaxIncludes = 20;

std::array<FileRecord, kMaxConfigFiles + 1> fileList;  // slot 0: the main file
std::uint8_t fileCount = 0;
std::array<FileRecord, kMaxIncludes> includeList;  // slots 1..20
std::uint8_t includeCount = 0;

FileRecord currentFileName;
Str255 lineBuffer;
std::int16_t lineNumber = 1;
std::int16_t linesRead = 0;

TextChannel configFile;

FileRecord NotFound(std::string_view name)
{
    FileRecord r(name);
    r += " nicht gefunden";
    return r;
}

// Opens CurrentFileName and records the outcome in the slot's file record.
bool OpenConfigFile(FileRecord& slot, bool mainSlot)
{
    if (mainSlot) slot = NotFound(currentFileName);
    if (currentFileName.empty()) return false;
    configFile.Assign(currentFileName.view());
    const std::uint16_t result = configFile.Reset(Check::Off);
    if (result == 0) {
        slot = FileRecord(platform::FullPath(currentFileName.view()));
        return true;
    }
    if (result != 2) ConfigError(21, DecStr(result).view());
    return false;
}

void AddInclude()
{
    const std::size_t at = CheckIndex(includeCount + 1, 1, kMaxIncludes);
    ++includeCount;
    includeList[at] = FileRecord(ParseLiteral(lineBuffer.view()).text.view());
}

// One configuration line, already in LineBuffer.
void HandleLine()
{
    TrimInPlace(lineBuffer);
    if (lineBuffer.empty() || lineBuffer.at(0) == ';') return;
    const std::string line(lineBuffer.view());
    const std::size_t assign = line.find(":=");
    if (assign == std::string::npos || assign == 0) {
        ConfigError(1, "");
        return;
    }
    VariableName name(UpCaseStr(line.substr(0, assign)).view());
    TrimInPlace(name);
    lineBuffer = Trim(line.substr(assign + 2));
    if (lineBuffer.empty() || lineBuffer.at(0) != '\'') {
        const std::string value(lineBuffer.view());
        lineBuffer = Trim(value.substr(0, value.find(';')));
    }
    if (lineBuffer.empty()) {
        ConfigError(3, name.view());
        return;
    }
    if (name.view() == "CONFIGINCLUDE") {
        AddInclude();
        return;
    }
    const CappedString<160> value = ExpandEnvRef(lineBuffer.view());
    DefineVariable(name, value.view());
    std::string origin = platform::FullPath(currentFileName.view()) + " Zeile " + DecStr(lineNumber).str();
    if (value.view() != LeftStr(lineBuffer.view(), 160).view()) origin += " mit Umgebung";
    NoteOrigin(name, std::move(origin));
}

// The lines of a configuration text held in memory, split as a text
// channel splits them: CR LF, LF or CR end a line, at most 255 characters
// are kept, byte 26 ends the text.
class TextLines {
public:
    explicit TextLines(std::span<const std::uint8_t> text) : text_(text) {}
    Str255 ReadLn()
    {
        std::string line;
        while (!AtEnd()) {
            const std::uint8_t byte = text_[pos_++];
            if (byte == '\n') break;
            if (byte == '\r') {
                if (!AtEnd() && text_[pos_] == '\n') ++pos_;
                break;
            }
            if (line.size() < kMaxLine) line.push_back(static_cast<char>(byte));
        }
        return Str255(line);
    }
    bool Eof() const { return AtEnd(); }

private:
    static constexpr std::size_t kMaxLine = 255;
    static constexpr std::uint8_t kEndOfFile = 26;
    bool AtEnd() const { return pos_ >= text_.size() || text_[pos_] == kEndOfFile; }
    std::span<const std::uint8_t> text_;
    std::size_t pos_ = 0;
};

// Handles every line of a source to its end; an empty source counts one line.
template <class Lines>
void ReadLines(Lines& lines)
{
    do {
        lineBuffer = lines.ReadLn();
        HandleLine();
        lineNumber = CheckInteger(lineNumber + 1);
    } while (!lines.Eof());
    linesRead = CheckInteger(linesRead + lineNumber - 1);
    lineNumber = 1;
}

// Reads the open file to its end, line by line: a failed read ends the run
// after the lines before it have been handled.
void ReadConfigFile()
{
    ReadLines(configFile);
    configFile.Close();
}

// Tries the five candidates for the main file; true when one is open.
bool OpenMainFile()
{
    const std::string program = platform::ProgramPath();
    const std::size_t dirEnd = program.find_last_of("\\:") + 1;  // npos + 1 == 0
    const std::string dir = program.substr(0, dirEnd);
    std::string name = program.substr(dirEnd);
    name = name.substr(0, name.rfind('.'));
    const std::string own = name + ".cfg";
    const std::string common(UpCaseStr("LurmNet.CFG").view());
    const std::string candidates[] = {
        own,
        dir + own,
        common,
        platform::GetEnv("LURMPATH").value_or("") + common,
        platform::GetEnv("LURMCONFIG").value_or("") + common,
    };
    for (const std::string& candidate : candidates) {
        currentFileName.Assign(candidate);
        if (OpenConfigFile(fileList[0], true)) return true;
    }
    return false;
}

// The files named by the CONFIGFILE value of the main file.
void AddConfigFile(std::string_view piece)
{
    const int slot = fileCount + 1;
    if (slot > kMaxConfigFiles) ConfigError(22, "");
    fileList[CheckIndex(slot, 1, kMaxConfigFiles) + 1] = FileRecord(piece);
    fileCount = static_cast<std::uint8_t>(slot);
}

void ListConfigFiles()
{
    if (VariableCount() == 0) return;
    const std::optional<VariableValue> value = MarkRequested("CONFIGFILE");
    if (!value) return;
    const Literal list = ParseLiteral(value->view());
    if (!list.wellFormed) {
        ConfigError(4, "<CONFIGFILE>");
        return;
    }
    std::string_view rest = list.text.view();
    for (;;) {
        const std::size_t comma = rest.find(',');
        AddConfigFile(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
}

// Reads the file named in a list slot, or marks the slot as not found.
void ReadListedFile(FileRecord& slot)
{
    currentFileName = slot;
    if (OpenConfigFile(slot, false))
        ReadConfigFile();
    else
        slot = NotFound(slot);
}

}  // namespace

const FileRecord& CurrentFileName() { return currentFileName; }
const Str255& LineBuffer() { return lineBuffer; }
std::int16_t LineNumber() { return lineNumber; }
std::int16_t LinesRead() { return linesRead; }
std::uint8_t FileCount() { return fileCount; }
std::uint8_t IncludeCount() { return includeCount; }
const FileRecord& ConfigFileSlot(int slot) { return fileList[CheckIndex(slot, 0, kMaxConfigFiles)]; }
const FileRecord& IncludeSlot(int slot) { return includeList[CheckIndex(slot, 1, kMaxIncludes)]; }

void ResetLoader()
{
    if (configFile.IsOpen()) {
        (void)configFile.Close(Check::Off);
    }
    fileList.fill(FileRecord());
    includeList.fill(FileRecord());
    fileCount = 0;
    includeCount = 0;
    currentFileName = FileRecord();
    lineBuffer = Str255();
    lineNumber = 1;
    linesRead = 0;
}

namespace {
// An empty store, no files listed, the line count at its start.
void BeginLoad()
{
    CreateList();
    lineNumber = 1;
    linesRead = 0;
    fileList.fill(FileRecord());
    includeList.fill(FileRecord());
}
}  // namespace

}  // namespace config_detail

void LoadConfigFiles()
{
    using namespace config_detail;
    BeginLoad();
    if (!OpenMainFile()) return;
    ReadConfigFile();
    ListConfigFiles();
    for (int slot = 1; slot <= fileCount; ++slot) ReadListedFile(fileList[static_cast<std::size_t>(slot)]);
    for (int i = 1; i <= includeCount; ++i) ReadListedFile(includeList[CheckIndex(i, 1, kMaxIncludes)]);
    SortVariables();
}

void LoadConfigText(std::string_view fileName, std::span<const std::uint8_t> text)
{
    using namespace config_detail;
    BeginLoad();
    currentFileName.Assign(fileName);
    fileList[0] = currentFileName;
    TextLines lines(text);
    ReadLines(lines);
    SortVariables();
}

ConfigFilesView ConfigFilesForTests()
{
    using namespace config_detail;
    ConfigFilesView v;
    for (int slot = 0; slot <= fileCount; ++slot) v.files.push_back(ConfigFileSlot(slot));
    for (int slot = 1; slot <= includeCount; ++slot) v.includes.push_back(IncludeSlot(slot));
    v.currentFileName = currentFileName;
    v.lineBuffer = lineBuffer;
    v.lineNumber = lineNumber;
    v.linesRead = linesRead;
    return v;
}

}  // namespace wandr
