// Advice to the kernel for big buffers about to be filled.
//
//   std::string buf;
//   buf.resize_and_overwrite(n, [&](char* p, size_t size) {
//     base::AdviseHugePages(p, size);  // before the first byte is written
//     ...fill p...
//     return size;
//   });
#pragma once

#include <cstddef>

namespace kilncraft::base {

// The least buffer AdviseHugePages advises on: below it the advice costs
// more than it saves.
inline constexpr size_t kHugePageAdviceMin = size_t{4} << 20;

// Asks the kernel to back the whole pages of [data, data + size) with
// transparent huge pages where it can: filling a fresh buffer of many MiB
// then takes one page fault per 2 MiB instead of one per 4 KiB, and on a
// virtual machine those faults are most of the cost of filling it. Call it
// before the buffer is first written. Only advice: the bytes and who owns
// the memory are unchanged, and a kernel without huge pages ignores it.
// Buffers below kHugePageAdviceMin are left alone.
void AdviseHugePages(void* data, size_t size);

// Puts the malloc heaps of the worker threads (base::RunPool's) on
// transparent huge pages for the rest of the process, for a program whose
// workers build and drop many MiB of small objects: each worker's heap then
// takes a page fault per 2 MiB instead of one per 4 KiB. The heaps grow in
// steps of several huge pages from now on. Call it once, early in main.
// Only advice: a libc or kernel that does not take it changes nothing.
void UseHugePageHeaps();

// Advises the calling thread's malloc heap as UseHugePageHeaps asks, once
// per thread; nothing when it was not asked for. For thread pools, as their
// threads start.
void AdviseThreadHeap();

}  // namespace kilncraft::base
