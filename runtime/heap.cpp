// The heap: a first-fit free list over the heap region of the memory model,
// in 8-byte units, with neighbouring free blocks merged on release.
#include "runtime/heap.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/host.h"
#include "runtime/program_end.h"

#ifdef WANDR_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace wandr {
namespace {

// With WANDR_HEAP_ASAN the bytes of the heap outside the taken blocks are
// poisoned, so that AddressSanitizer reports an access past a block's end.
#ifdef WANDR_HEAP_ASAN
void Poison(FarPtr at, std::uint32_t length)
{
    ASAN_POISON_MEMORY_REGION(platform::MemoryAt(at, length).data(), length);
}
void Unpoison(FarPtr at, std::uint32_t length)
{
    ASAN_UNPOISON_MEMORY_REGION(platform::MemoryAt(at, length).data(), length);
}
#else
void Poison(FarPtr, std::uint32_t) {}
void Unpoison(FarPtr, std::uint32_t) {}
#endif
constexpr std::uint32_t kHeapBytes = platform::kHeapEnd - platform::kHeapStart;

constexpr std::uint32_t kGranule = 8;
constexpr std::uint8_t kHeapOverflow = 203;

struct Heap {
    std::map<std::uint32_t, std::uint32_t> free;  // start -> length in bytes
    std::map<std::uint32_t, std::uint32_t> used;  // start -> size as requested
    std::uint32_t requests = 0;                   // GetMem calls since the last reset
    std::uint32_t failAt = 0;                     // tests: the request refused, 0 for none
    Heap() { Reset(); }
    void Reset()
    {
        Poison(FarPtr(platform::kHeapStart), kHeapBytes);
        free = {{platform::kHeapStart, kHeapBytes}};
        used.clear();
        requests = 0;
        failAt = 0;
    }
};

Heap& TheHeap()
{
    static Heap heap;
    return heap;
}

std::uint32_t Granules(std::uint32_t size)
{
    const std::uint64_t rounded = (static_cast<std::uint64_t>(size) + kGranule - 1) / kGranule * kGranule;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, kGranule));
}

// Misuse of the heap by the program itself: stop at once, like an assertion.
[[noreturn]] void HeapMisuse(const char* what, FarPtr block, std::uint32_t size)
{
    char line[96];
    std::snprintf(line, sizeof line, "heap misuse: %s (block %05X, size %u)", what,
                  static_cast<unsigned>(block.linear()), static_cast<unsigned>(size));
    platform::InternalError(line);
}

// The first free block that holds `length` bytes, or free.end().
std::map<std::uint32_t, std::uint32_t>::iterator FirstFit(Heap& heap, std::uint32_t length)
{
    return std::find_if(heap.free.begin(), heap.free.end(), [&](const auto& b) { return b.second >= length; });
}

}  // namespace

[[gnu::noinline]] FarPtr GetMem(std::uint32_t size)
{
    Heap& heap = TheHeap();
    const std::uint32_t length = Granules(size);
    auto fit = FirstFit(heap, length);
    ++heap.requests;
    if (fit == heap.free.end() || heap.requests == heap.failAt) FatalExitFromCaller(kHeapOverflow);

    const FarPtr block{fit->first};
    const std::uint32_t rest = fit->second - length;
    heap.free.erase(fit);
    if (rest > 0) heap.free.emplace(block.linear() + length, rest);
    heap.used.emplace(block.linear(), size);
    Unpoison(block, length);
    std::fill_n(platform::MemoryAt(block, length).begin(), length, std::uint8_t{0});
    Poison(block, length);
    Unpoison(block, size);
    return block;
}

void FreeMem(FarPtr block, std::uint32_t size)
{
    if (block.IsNull()) return;
    Heap& heap = TheHeap();
    auto it = heap.used.find(block.linear());
    if (it == heap.used.end()) HeapMisuse("FreeMem of a pointer that is not a heap block", block, size);
    if (it->second != size) HeapMisuse("FreeMem with a size other than the allocated one", block, size);
    heap.used.erase(it);
    Poison(block, Granules(size));

    std::uint32_t start = block.linear();
    std::uint32_t length = Granules(size);
    auto next = heap.free.lower_bound(start);
    if (next != heap.free.end() && start + length == next->first) {
        length += next->second;
        next = heap.free.erase(next);
    }
    if (next != heap.free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            length += prev->second;
            heap.free.erase(prev);
        }
    }
    heap.free.emplace(start, length);
}

std::uint32_t MaxAvail()
{
    std::uint32_t largest = 0;
    for (const auto& [start, length] : TheHeap().free) largest = std::max(largest, length);
    return largest;
}

std::uint32_t MemAvail()
{
    std::uint32_t total = 0;
    for (const auto& [start, length] : TheHeap().free) total += length;
    return total;
}

std::span<std::uint8_t> HeapBytes(FarPtr block, std::uint32_t size)
{
    // The range must lie inside one allocated block; the null pointer holds nothing.
    if (block.IsNull() && size == 0) return {};
    const Heap& heap = TheHeap();
    auto it = heap.used.upper_bound(block.linear());
    if (it == heap.used.begin()) HeapMisuse("HeapBytes outside every heap block", block, size);
    --it;
    if (static_cast<std::uint64_t>(block.linear()) + size > static_cast<std::uint64_t>(it->first) + it->second)
        HeapMisuse("HeapBytes beyond the end of its heap block", block, size);
    return platform::MemoryAt(block, size);
}

void ResetHeapForTests() { TheHeap().Reset(); }

void HeapOpenForDump() { Unpoison(FarPtr(platform::kHeapStart), kHeapBytes); }

void HeapClosedAfterDump()
{
    Poison(FarPtr(platform::kHeapStart), kHeapBytes);
    for (const auto& [start, size] : TheHeap().used) Unpoison(FarPtr(start), size);
}

void SetHeapFailAtForTests(std::uint32_t request) { TheHeap().failAt = request; }

std::uint32_t HeapRequestsForTests() { return TheHeap().requests; }

}  // namespace wandr
