// How the process's allocator takes memory from the system.
#pragma once

#include <cstddef>

namespace vantorel::platform {

// Lets every heap of the allocator take memory from the system in large
// steps. By default a thread's heap is made usable a page at a time, one
// system call each: a request that builds a large graph on several threads
// makes thousands of them, and each one stops the other threads' page
// faults while it runs. Pages that are never touched still cost nothing.
// Process-wide; meant for the start of a request that allocates that much.
void grow_heaps_in_large_steps();

// Gives the whole free pages of every heap back to the system, so that what
// a finished stage let go on other threads does not stay counted while the
// next one allocates afresh.
void return_free_pages();

// Makes the whole pages of [data, data + size) present in one call, for a
// large block that is about to be written from end to end (a buffer a file
// is read into): fresh memory otherwise costs a page fault a page, which
// on a virtual machine stops the thread for longer than the write itself.
// Small blocks, and systems without the call, are left as they are.
void make_present(void* data, std::size_t size);

}  // namespace vantorel::platform
