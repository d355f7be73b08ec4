// A test implementation of the platform's file seam: the plain host calls,
// plus, driven by the environment (read at the first call):
//   WANDR_FAULT_TRACE=file   one line per operation: "index kind path"
//   WANDR_FAULT_AT=k         the k-th operation (of WANDR_FAULT_KIND, when
//                            given) meets the fault WANDR_FAULT_ERROR:
//                            EIO, ENOSPC, EDQUOT, EFBIG or EACCES where the
//                            error fits the kind (the operation is not made; a close
//                            still releases its descriptor),
//                            SHORT (a write of half the bytes whose next
//                            write on that descriptor finds the disk full),
//                            POWER (a power loss before the operation),
//                            or KILL (the process ends before the
//                            operation as on SIGKILL, with status 137:
//                            what was written stays, as after a crash)
//   WANDR_FAULT_KEEP=all|none|j,k,...  which directory entry changes not
//                            yet made durable survive a power loss (j,k,...:
//                            only those, counted from 0)
//   WANDR_FAULT_STASH=dir    where hard links keep removed files (default
//                            /tmp/wandr-fault-stash-PID), same file system
//   WANDR_FAULT_REPORT=file  written when the fault fires: "fired index
//                            kind path", "pending n", then one line "j kind
//                            path" for each pending entry change
//   WANDR_FAULT_APPEND_AT=k  before the k-th operation another program
//                            appends one message to the pair
//                            WANDR_FAULT_APPEND_STEM (host path without
//                            ".PAR"/".DAT", created when missing) as the
//                            mailbox software does: the text
//                            WANDR_FAULT_APPEND_TEXT at the end of the .DAT,
//                            then the record WANDR_FAULT_APPEND_RECORD (96
//                            hex digits) with TextOffset = the old .DAT size
//                            at the end of the .PAR; the run goes on
// A power loss keeps of every file what it held at its last fsync (empty
// when never synced since it was created or truncated; files untouched
// since the start keep their content) and ends the process at once.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys.h"
#include "seam_hook.h"

namespace wandr::platform::sys {
namespace {

constexpr int kPowerLossStatus = 99;
constexpr int kKilledStatus = 128 + 9;  // as the shell reports a SIGKILL
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

enum class Fault { None, Error, Short, Power, Kill };

struct Settings {
    int traceFd = -1;
    long at = 0;
    std::string kind;
    Fault fault = Fault::None;
    int error = 0;
    std::string keep = "all";
    std::string report;
    std::string stash;  // directory for the hard links of removed files
    long appendAt = 0;
    std::string appendStem, appendText, appendRecord;
};

// A file whose durable content the power loss must restore.
struct TrackedFile {
    std::string path;     // where it is now
    std::string durable;  // its content as of its last fsync
    bool present = true;
    std::string keptLink;  // a hard link kept of it while it has no entry of its own
};

// A directory entry change not yet made durable by fsync of its directory
// (for a rename: of both directories).
struct Change {
    enum Kind { Create, Unlink, Rename, Mkdir } kind;
    std::string path;  // the entry created, removed or renamed to
    std::string from;  // a rename's old name
    std::size_t file = 0;
    std::size_t replaced = kNone;  // the file a rename replaced
    bool dirSynced = false;
    bool fromDirSynced = true;
};

struct Descriptor {
    std::string path;
    bool directory = false;
    bool diskFullNext = false;
};

struct State {
    Settings settings;
    long index = 0;
    std::map<std::string, long> kindCount;
    bool fired = false;
    std::map<int, Descriptor> fds;
    std::map<DIR*, std::string> dirs;
    std::vector<TrackedFile> files;
    std::vector<Change> pending;
};

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

Settings ReadSettings()
{
    Settings s;
    if (const std::string trace = Env("WANDR_FAULT_TRACE"); !trace.empty()) {
        // Above the standard descriptors, which the program may still have to open.
        const int fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        s.traceFd = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (fd >= 0) ::close(fd);
    }
    s.at = std::atol(Env("WANDR_FAULT_AT").c_str());
    s.kind = Env("WANDR_FAULT_KIND");
    const std::string error = Env("WANDR_FAULT_ERROR");
    if (error == "EIO")
        s.error = EIO;
    else if (error == "ENOSPC")
        s.error = ENOSPC;
    else if (error == "EDQUOT")
        s.error = EDQUOT;
    else if (error == "EFBIG")
        s.error = EFBIG;
    else if (error == "EACCES")
        s.error = EACCES;
    if (s.error != 0)
        s.fault = Fault::Error;
    else if (error == "SHORT")
        s.fault = Fault::Short;
    else if (error == "POWER")
        s.fault = Fault::Power;
    else if (error == "KILL")
        s.fault = Fault::Kill;
    if (s.at <= 0) s.fault = Fault::None;
    if (const std::string keep = Env("WANDR_FAULT_KEEP"); !keep.empty()) s.keep = keep;
    s.report = Env("WANDR_FAULT_REPORT");
    s.stash = Env("WANDR_FAULT_STASH");
    if (s.stash.empty()) s.stash = "/tmp/wandr-fault-stash-" + std::to_string(::getpid());
    s.appendAt = std::atol(Env("WANDR_FAULT_APPEND_AT").c_str());
    s.appendStem = Env("WANDR_FAULT_APPEND_STEM");
    s.appendText = Env("WANDR_FAULT_APPEND_TEXT");
    const std::string hex = Env("WANDR_FAULT_APPEND_RECORD");
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        s.appendRecord.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return s;
}

State& S()
{
    static State state = [] {
        State fresh;
        fresh.settings = ReadSettings();
        return fresh;
    }();
    return state;
}

bool Tracking() { return S().settings.fault == Fault::Power; }

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void WriteReport(const std::string& text)
{
    if (S().settings.report.empty()) return;
    const int fd = ::open(S().settings.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    WriteAll(fd, text);
    ::close(fd);
}

std::string Absolute(const char* path)
{
    if (path == nullptr) return "";
    if (path[0] == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    std::string abs = cwd == nullptr ? std::string(path) : std::string(cwd) + "/" + path;
    std::free(cwd);
    return abs;
}

std::string ParentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string PathOf(int fd)
{
    const auto it = S().fds.find(fd);
    return it == S().fds.end() ? "fd:" + std::to_string(fd) : it->second.path;
}

std::optional<std::string> ReadWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buf[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

void WriteWhole(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    WriteAll(fd, content);
    ::close(fd);
}

bool IsRegular(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The present file at `path`, taken into the model with its content (durable
// so far, as nothing changed it since the start) when first met; kNone
// when there is no regular file.
std::size_t Track(const std::string& path)
{
    auto& files = S().files;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].present && files[i].path == path) return i;
    if (!IsRegular(path)) return kNone;
    files.push_back({path, ReadWhole(path).value_or(""), true, ""});
    return files.size() - 1;
}

// Before a file loses its entry: a hard link elsewhere keeps its inode, so
// that an undone removal brings back the very file (the same identity).
void KeepLink(std::size_t file)
{
    TrackedFile& f = S().files[file];
    ::mkdir(S().settings.stash.c_str(), 0700);
    const std::string link = S().settings.stash + "/" + std::to_string(file);
    ::unlink(link.c_str());
    f.keptLink = ::link(f.path.c_str(), link.c_str()) == 0 ? link : "";
}

// Gives a removed file its entry `path` again (a new file when no link was kept).
void RestoreEntry(TrackedFile& f, const std::string& path)
{
    // Without the link (none kept, or it fails) the entry comes back as a new
    // file: the power loss writes every present file with its durable bytes.
    const bool linked = !f.keptLink.empty() && ::link(f.keptLink.c_str(), path.c_str()) == 0;
    if (!linked) WriteWhole(path, f.durable);
    f.present = true;
    f.path = path;
}

void RemoveStash()
{
    for (const TrackedFile& f : S().files)
        if (!f.keptLink.empty()) ::unlink(f.keptLink.c_str());
    ::rmdir(S().settings.stash.c_str());
}

void NoteDirectorySynced(const std::string& dir)
{
    auto& pending = S().pending;
    for (Change& c : pending) {
        if (ParentOf(c.path) == dir) c.dirSynced = true;
        if (c.kind == Change::Rename && ParentOf(c.from) == dir) c.fromDirSynced = true;
    }
    std::erase_if(pending, [](const Change& c) { return c.dirSynced && c.fromDirSynced; });
}

bool Kept(std::size_t j)
{
    const std::string& keep = S().settings.keep;
    if (keep == "all") return true;
    if (keep == "none") return false;
    // A comma-separated list of the changes that survive.
    std::string list(1, ',');
    list.append(keep).push_back(',');
    std::string item(1, ',');
    item.append(std::to_string(j)).push_back(',');
    return list.find(item) != std::string::npos;
}

void Undo(const Change& c)
{
    auto& files = S().files;
    if (c.kind == Change::Mkdir) {
        std::error_code ec;
        std::filesystem::remove_all(c.path, ec);
        for (TrackedFile& t : files)
            if (t.path.rfind(c.path + "/", 0) == 0) t.present = false;
        return;
    }
    TrackedFile& f = files[c.file];
    switch (c.kind) {
    case Change::Create:
        if (f.present && f.path == c.path) {
            ::unlink(c.path.c_str());
            f.present = false;
        }
        break;
    case Change::Unlink:
        if (std::error_code ec; !f.present && !std::filesystem::exists(c.path, ec)) RestoreEntry(f, c.path);
        break;
    case Change::Rename:
        if (f.present && f.path == c.path && ::rename(c.path.c_str(), c.from.c_str()) == 0) {
            f.path = c.from;
            if (c.replaced != kNone) RestoreEntry(files[c.replaced], c.path);
        }
        break;
    case Change::Mkdir: break;
    }
}

[[noreturn]] void LosePower()
{
    State& s = S();
    for (std::size_t j = s.pending.size(); j-- > 0;)
        if (!Kept(j)) Undo(s.pending[j]);
    for (const TrackedFile& f : s.files)
        if (f.present) WriteWhole(f.path, f.durable);
    RemoveStash();
    _exit(kPowerLossStatus);
}

// Whether the chosen fault can happen to an operation of this kind.
bool Fits(const Settings& settings, std::string_view kind)
{
    auto among = [&](std::initializer_list<std::string_view> kinds) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    switch (settings.fault) {
    case Fault::None: return false;
    case Fault::Power:
    case Fault::Kill: return true;
    case Fault::Short: return kind == "write";
    case Fault::Error: break;
    }
    // A quota runs out where the disk would fill; a file grows past the size limit only by a write.
    if (settings.error == ENOSPC || settings.error == EDQUOT)
        return among({"open", "write", "reserve", "fsync", "dirsync", "ftruncate", "rename", "mkdir"});
    if (settings.error == EFBIG) return kind == "write";
    if (settings.error == EACCES)
        return among({"open", "opendir", "unlink", "rename", "mkdir", "stat", "lstat", "access", "realpath", "getcwd"});
    return true;  // EIO
}

CallHook callHook = nullptr;

// Appends at the end of the file as it is now; the size it had before.
off_t AppendToFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    WriteAll(fd, bytes);
    ::close(fd);
    return size;
}

// The other program's message: its text, then its record pointing at it.
void AppendAsTheMailboxSoftware(const Settings& s)
{
    const off_t offset = AppendToFile(s.appendStem + ".DAT", s.appendText);
    std::string record = s.appendRecord;
    if (offset < 0 || record.size() != 48) return;
    for (int i = 0; i < 4; ++i) record[38 + i] = static_cast<char>(static_cast<std::uint32_t>(offset) >> (8 * i));
    AppendToFile(s.appendStem + ".PAR", record);
}

// Counts and traces one operation; true when the fault is due now.
bool Due(const char* kind, const std::string& path)
{
    if (callHook != nullptr) callHook(kind, path);
    State& s = S();
    ++s.index;
    if (s.index == s.settings.appendAt) AppendAsTheMailboxSoftware(s.settings);
    const long ofKind = ++s.kindCount[kind];
    if (s.settings.traceFd >= 0) WriteAll(s.settings.traceFd, std::to_string(s.index) + " " + kind + " " + path + "\n");
    if (s.fired || s.settings.fault == Fault::None) return false;
    const long count = s.settings.kind.empty() ? s.index : (s.settings.kind == kind ? ofKind : 0);
    if (count != s.settings.at || !Fits(s.settings, kind)) return false;
    s.fired = true;
    std::string report = "fired " + std::to_string(s.index) + " " + kind + " " + path + "\npending " +
                         std::to_string(s.pending.size()) + "\n";
    static const char* const kChangeNames[] = {"create", "unlink", "rename", "mkdir"};
    for (std::size_t j = 0; j < s.pending.size(); ++j)
        report += std::to_string(j) + " " + kChangeNames[s.pending[j].kind] + " " + s.pending[j].path + "\n";
    WriteReport(report);
    if (s.settings.fault == Fault::Power) LosePower();
    // An exit, not the signal itself: a wrapper such as faketime turns a
    // child's signal into a status of its own.
    if (s.settings.fault == Fault::Kill) _exit(kKilledStatus);
    return true;
}

// The chosen error for an operation that fails; -1 as the call's result.
int Failed()
{
    errno = S().settings.fault == Fault::Error ? S().settings.error : EIO;
    return -1;
}

bool Modifies(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

}  // namespace

void SetCallHook(CallHook hook) { callHook = hook; }

int Open(const char* path, int flags, mode_t mode)
{
    const std::string abs = Absolute(path);
    if (Due("open", abs) && S().settings.fault == Fault::Error) return Failed();
    std::error_code ec;
    const bool existed = std::filesystem::exists(abs, ec);
    std::size_t file = kNone;
    if (Tracking() && existed && Modifies(flags) && (flags & O_DIRECTORY) == 0) file = Track(abs);
    const int fd = ::open(path, flags, mode);
    if (fd < 0) return fd;
    S().fds[fd] = {abs, (flags & O_DIRECTORY) != 0, false};
    if (!Tracking() || (flags & O_DIRECTORY) != 0) return fd;
    if (!existed && (flags & O_CREAT) != 0) {
        S().files.push_back({abs, "", true, ""});
        S().pending.push_back({Change::Create, abs, "", S().files.size() - 1});
    } else if (file != kNone && (flags & O_TRUNC) != 0) {
        S().files[file].durable.clear();
    }
    return fd;
}

int Close(int fd)
{
    const bool due = Due("close", PathOf(fd));
    S().fds.erase(fd);
    const int r = ::close(fd);
    if (due && S().settings.fault == Fault::Error) return Failed();
    return r;
}

ssize_t Read(int fd, void* buf, std::size_t count)
{
    if (Due("read", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::read(fd, buf, count);
}

ssize_t Write(int fd, const void* buf, std::size_t count)
{
    const bool due = Due("write", PathOf(fd));
    auto it = S().fds.find(fd);
    if (it != S().fds.end() && it->second.diskFullNext) {
        it->second.diskFullNext = false;
        errno = ENOSPC;
        return -1;
    }
    if (due && S().settings.fault == Fault::Error) return Failed();
    if (due && S().settings.fault == Fault::Short) {
        if (count < 2) {
            errno = ENOSPC;
            return -1;
        }
        if (it != S().fds.end()) it->second.diskFullNext = true;
        return ::write(fd, buf, count / 2);
    }
    return ::write(fd, buf, count);
}

off_t Lseek(int fd, off_t offset, int whence)
{
    if (Due("seek", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::lseek(fd, offset, whence);
}

int Fstat(int fd, struct stat* st)
{
    if (Due("fstat", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::fstat(fd, st);
}

int Stat(const char* path, struct stat* st)
{
    if (Due("stat", Absolute(path)) && S().settings.fault == Fault::Error) return Failed();
    return ::stat(path, st);
}

int Lstat(const char* path, struct stat* st)
{
    if (Due("lstat", Absolute(path)) && S().settings.fault == Fault::Error) return Failed();
    return ::lstat(path, st);
}

int Fsync(int fd)
{
    const auto it = S().fds.find(fd);
    const bool directory = it != S().fds.end() && it->second.directory;
    if (Due(directory ? "dirsync" : "fsync", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    const int r = ::fsync(fd);
    if (r != 0 || !Tracking() || it == S().fds.end()) return r;
    if (directory) {
        NoteDirectorySynced(it->second.path);
    } else if (const std::size_t file = Track(it->second.path); file != kNone) {
        S().files[file].durable = ReadWhole("/proc/self/fd/" + std::to_string(fd)).value_or("");
    }
    return r;
}

// Starting a write-out makes nothing durable: the model's durable state stays.
int SyncFileRange(int fd, off_t offset, off_t count, unsigned int flags)
{
    if (Due("writebehind", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::sync_file_range(fd, offset, count, flags);
}

// Allocating blocks beyond the end changes neither size nor bytes: the model stays.
int Fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (Due("reserve", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::fallocate(fd, mode, offset, length);
}

int Ftruncate(int fd, off_t length)
{
    if (Due("ftruncate", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::ftruncate(fd, length);
}

int Fchown(int fd, uid_t owner, gid_t group)
{
    if (Due("fchown", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::fchown(fd, owner, group);
}

int Fcntl(int fd, int cmd, int arg)
{
    if (Due("fcntl", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::fcntl(fd, cmd, arg);
}

int FcntlLock(int fd, int cmd, struct flock* lock)
{
    if (Due("fcntl", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::fcntl(fd, cmd, lock);
}

int Dup2(int fd, int target)
{
    if (Due("dup2", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    const int r = ::dup2(fd, target);
    if (r >= 0) S().fds[target] = S().fds[fd];
    return r;
}

int Flock(int fd, int operation)
{
    if (Due("flock", PathOf(fd)) && S().settings.fault == Fault::Error) return Failed();
    return ::flock(fd, operation);
}

int Access(const char* path, int mode)
{
    if (Due("access", Absolute(path)) && S().settings.fault == Fault::Error) return Failed();
    return ::access(path, mode);
}

int Unlink(const char* path)
{
    const std::string abs = Absolute(path);
    if (Due("unlink", abs) && S().settings.fault == Fault::Error) return Failed();
    const std::size_t file = Tracking() ? Track(abs) : kNone;
    if (file != kNone) KeepLink(file);
    const int r = ::unlink(path);
    if (r == 0 && file != kNone) {
        S().files[file].present = false;
        S().pending.push_back({Change::Unlink, abs, "", file});
    }
    return r;
}

int Rename(const char* from, const char* to)
{
    const std::string absFrom = Absolute(from), absTo = Absolute(to);
    if (Due("rename", absFrom + " " + absTo) && S().settings.fault == Fault::Error) return Failed();
    const std::size_t file = Tracking() ? Track(absFrom) : kNone;
    const std::size_t replaced = Tracking() ? Track(absTo) : kNone;
    if (replaced != kNone && replaced != file) KeepLink(replaced);
    const int r = ::rename(from, to);
    if (r != 0 || file == kNone) return r;
    for (auto& [fd, d] : S().fds)
        if (d.path == absFrom) d.path = absTo;
    S().files[file].path = absTo;
    if (replaced != kNone && replaced != file) S().files[replaced].present = false;
    Change c{Change::Rename, absTo, absFrom, file, replaced != file ? replaced : kNone};
    c.fromDirSynced = ParentOf(absFrom) == ParentOf(absTo);
    S().pending.push_back(c);
    return r;
}

// A second name of a file: a new entry, undone by a power loss until its
// directory is synced; it comes back with the file's durable content.
int Link(const char* existing, const char* name)
{
    const std::string absFrom = Absolute(existing), absTo = Absolute(name);
    if (Due("link", absFrom + " " + absTo) && S().settings.fault == Fault::Error) return Failed();
    const std::size_t file = Tracking() ? Track(absFrom) : kNone;
    const int r = ::link(existing, name);
    if (r != 0 || file == kNone) return r;
    S().files.push_back({absTo, S().files[file].durable, true, ""});
    S().pending.push_back({Change::Create, absTo, "", S().files.size() - 1});
    return r;
}

int Mkdir(const char* path, mode_t mode)
{
    const std::string abs = Absolute(path);
    if (Due("mkdir", abs) && S().settings.fault == Fault::Error) return Failed();
    const int r = ::mkdir(path, mode);
    if (r == 0 && Tracking()) S().pending.push_back({Change::Mkdir, abs, "", kNone});
    return r;
}

DIR* OpenDir(const char* path)
{
    const std::string abs = Absolute(path);
    if (Due("opendir", abs) && S().settings.fault == Fault::Error) {
        Failed();
        return nullptr;
    }
    DIR* d = ::opendir(path);
    if (d != nullptr) S().dirs[d] = abs;
    return d;
}

dirent* ReadDir(DIR* dir)
{
    if (Due("readdir", S().dirs[dir]) && S().settings.fault == Fault::Error) {
        Failed();
        return nullptr;
    }
    return ::readdir(dir);
}

int CloseDir(DIR* dir)
{
    const bool due = Due("closedir", S().dirs[dir]);
    S().dirs.erase(dir);
    const int r = ::closedir(dir);
    if (due && S().settings.fault == Fault::Error) return Failed();
    return r;
}

char* RealPath(const char* path)
{
    if (Due("realpath", Absolute(path)) && S().settings.fault == Fault::Error) {
        Failed();
        return nullptr;
    }
    return ::realpath(path, nullptr);
}

char* GetCwd()
{
    if (Due("getcwd", "") && S().settings.fault == Fault::Error) {
        Failed();
        return nullptr;
    }
    return ::getcwd(nullptr, 0);
}

}  // namespace wandr::platform::sys
