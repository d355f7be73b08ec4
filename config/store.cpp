// The variable store: a singly linked list of fixed-size entries on the
// heap behind an empty head entry, sorted by name once loading is done, and
// the lookup with its cursor.
#include <map>
#include <span>
#include <string>

#include "config/config_internal.h"
#include "runtime/heap.h"
#include "runtime/range_check.h"
#include "util/le_bytes.h"
#include "text/text.h"

namespace wandr::config_detail {

namespace {

// Entry layout: name (length byte + 80), requested flag, next link (linear
// address, 32 bits little-endian), value (length byte + 160).
constexpr std::uint32_t kNameAt = 0;
// With 81 encoded bytes for the name and 161 for the value, the flag lies at 81, the link at 82,
// the value at 86, and an entry takes 247 bytes.
constexpr std::uint32_t kRequestedAt = kNameAt + VariableName::kEncodedSize;
constexpr std::uint32_t kNextAt = kRequestedAt + 1;
constexpr std::uint32_t kValueAt = kNextAt + 4;
constexpr std::uint32_t kEntrySize = kValueAt + VariableValue::kEncodedSize;

FarPtr head;  // null until the list is created
// The head entry is not counted.
std::int16_t count = 0;
// Either null or a real entry, never the head, whose name must not take part in comparisons.
FarPtr cursor;
std::map<std::string, std::string> origins;  // upper-cased name -> origin

std::span<std::uint8_t> Entry(FarPtr p) { return HeapBytes(p, kEntrySize); }

VariableName NameOf(FarPtr p)
{
    return VariableName::DecodeFrom(Entry(p).subspan(kNameAt, VariableName::kEncodedSize));
}
void SetName(FarPtr p, const VariableName& name)
{
    name.EncodeTo(Entry(p).subspan(kNameAt, VariableName::kEncodedSize));
}
VariableValue ValueOf(FarPtr p)
{
    return VariableValue::DecodeFrom(Entry(p).subspan(kValueAt, VariableValue::kEncodedSize));
}
void SetValue(FarPtr p, const VariableValue& value)
{
    value.EncodeTo(Entry(p).subspan(kValueAt, VariableValue::kEncodedSize));
}
bool RequestedOf(FarPtr p) { return Entry(p)[kRequestedAt] != 0; }
void SetRequested(FarPtr p, bool on) { Entry(p)[kRequestedAt] = on ? 1 : 0; }

FarPtr NextOf(FarPtr p) { return GetFarPtr(Entry(p), kNextAt); }
void SetNext(FarPtr p, FarPtr next) { PutFarPtr(Entry(p), kNextAt, next); }

// The cursor lookup for an upper-cased name; moves the cursor.
FarPtr Search(const VariableName& key)
{
    // Needs an existing list sorted by name. Asking for the same name again is answered at once,
    // without a walk.
    if (!cursor.IsNull() && NameOf(cursor) == key) return cursor;
    // Links run forward only, so a key before the cursor has to start over at the head. With A, C,
    // E and the cursor on C, a search for E starts at C, one for B at the head.
    FarPtr p = (cursor.IsNull() || NameOf(cursor) > key) ? head : cursor;
    for (FarPtr n = NextOf(p); !n.IsNull() && NameOf(n) < key; n = NextOf(n)) p = n;
    FarPtr candidate = NextOf(p);
    if (!candidate.IsNull() && NameOf(candidate) == key) {
        cursor = candidate;
        return candidate;
    }
    // After a miss the cursor rests on the last smaller entry: searching D among A, C, E leaves it
    // on C. If that would be the head, it becomes null.
    cursor = p == head ? FarPtr{} : p;
    return FarPtr{};
}

}  // namespace

void ResetStore()
{
    origins.clear();
    // From here until CreateList there is no list: MarkRequested and SortVariables return early on
    // the null head, and FindVariable is held back by the zero count.
    head = FarPtr{};
    count = 0;
    cursor = FarPtr{};
}

void CreateList()
{
    head = GetMem(kEntrySize);
    count = 0;
    cursor = FarPtr{};
}

std::int16_t VariableCount() { return count; }

// CreateList must have run, and new names must arrive before SortVariables, since they go to the
// tail regardless of order. Names are compared exactly, so they must come upper-cased for
// FindVariable to match them. A name defined again keeps its place and gets the new value.
void DefineVariable(const VariableName& name, std::string_view value)
{
    FarPtr last = head;
    FarPtr v;
    for (FarPtr p = NextOf(head); !p.IsNull() && v.IsNull(); p = NextOf(p)) {
        if (NameOf(p) == name) v = p;
        last = p;
    }
    if (v.IsNull()) {
        v = GetMem(kEntrySize);
        SetNext(last, v);
        count = CheckInteger(count + 1);
        SetName(v, name);
    }
    SetValue(v, VariableValue(value));
    // Also clears the mark of an entry that was requested before being redefined.
    SetRequested(v, false);
}

void NoteOrigin(const VariableName& name, std::string origin) { origins[name.str()] = std::move(origin); }

std::string OriginOf(std::string_view upperName)
{
    const auto it = origins.find(std::string(upperName));
    return it == origins.end() ? std::string() : it->second;
}

// Walks the whole list instead of using Search, so it works on an unsorted list and leaves the
// cursor alone.
std::optional<VariableValue> MarkRequested(std::string_view upperName)
{
    if (head.IsNull()) return std::nullopt;
    const VariableName name(upperName);
    for (FarPtr p = NextOf(head); !p.IsNull(); p = NextOf(p)) {
        if (NameOf(p) == name) {
            SetRequested(p, true);
            return ValueOf(p);
        }
    }
    return std::nullopt;
}

// Bubble sort that changes links only; entries stay at their addresses. Each pass settles the
// largest remaining name at the end, so C, B, A becomes B, A, C and then A, B, C.
void SortVariables()
{
    if (head.IsNull()) return;
    for (int pass = 1; pass < count; ++pass) {
        FarPtr prev = head;
        for (int k = 0; k < count - pass; ++k) {
            FarPtr a = NextOf(prev);
            FarPtr b = NextOf(a);
            if (NameOf(b) < NameOf(a)) {
                SetNext(prev, b);
                // a must take over b's successor before b is pointed at a, or the rest of the list
                // would be lost.
                SetNext(a, NextOf(b));
                SetNext(b, a);
                prev = b;
            } else {
                prev = a;
            }
        }
    }
    cursor = NextOf(head);
}

Lookup FindVariable(Requester who, std::string_view name)
{
    // Comes before the empty-name test because ConfigHeading relies on it with an empty name.
    NoteRequester(who);
    if (name.empty()) return {};
    const VariableName spelled(name);
    Lookup r;
    if (count > 0) {
        FarPtr v = Search(VariableName(UpCaseStr(spelled.view()).view()));
        if (!v.IsNull()) {
            SetRequested(v, true);
            r.found = true;
            r.value = ValueOf(v);
        }
    }
    // The line stays open for the typed request to finish. A name that was not found is written as
    // a comment, in the caller's spelling.
    if (RequestFileOpen()) RequestFile().Write({r.found ? "" : "; ", spelled.view(), " := "});
    return r;
}

}  // namespace wandr::config_detail

namespace wandr {

std::vector<ConfigVariableView> ConfigVariablesForTests()
{
    using namespace config_detail;
    std::vector<ConfigVariableView> out;
    if (head.IsNull()) return out;
    for (FarPtr p = NextOf(head); !p.IsNull(); p = NextOf(p)) out.push_back({NameOf(p), RequestedOf(p), ValueOf(p)});
    return out;
}

}  // namespace wandr
