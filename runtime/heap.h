// The run time's heap, a fixed region of the memory model. Blocks are taken
// in 8-byte units; the largest free block is real, and an allocation that
// does not fit ends the program with 203 at the caller's call site.
#pragma once

#include <cstdint>
#include <span>

#include "platform/memory.h"

namespace wandr {

using platform::FarPtr;
using platform::GetFarPtr;
using platform::PutFarPtr;

// Allocates `size` bytes (1..65535), zero-filled.
FarPtr GetMem(std::uint32_t size);
// Releases a block of the size it was taken with; a null pointer is ignored.
void FreeMem(FarPtr block, std::uint32_t size);
// Largest free block and total free bytes.
std::uint32_t MaxAvail();
std::uint32_t MemAvail();
// The bytes of a block.
std::span<std::uint8_t> HeapBytes(FarPtr block, std::uint32_t size);
// Around a read of the whole memory image (the dump): the free heap bytes
// readable, then guarded again (only with WANDR_HEAP_ASAN; else nothing).
void HeapOpenForDump();
void HeapClosedAfterDump();
// Empties the heap (tests only); also clears the refusal below.
void ResetHeapForTests();
// Tests: the request-th GetMem call after the last reset (from 1) is refused
// as if the heap were exhausted; 0 refuses none.
void SetHeapFailAtForTests(std::uint32_t request);
// Tests: the number of GetMem calls since the last reset.
std::uint32_t HeapRequestsForTests();

}  // namespace wandr
