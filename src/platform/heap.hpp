// How the process's allocator takes memory from the system.
#pragma once

namespace vantorel::platform {

// Lets every heap of the allocator take memory from the system in large
// steps. By default a thread's heap is made usable a page at a time, one
// system call each: a request that builds a large graph on several threads
// makes thousands of them, and each one stops the other threads' page
// faults while it runs. Pages that are never touched still cost nothing.
// Process-wide; meant for the start of a request that allocates that much.
void grow_heaps_in_large_steps();

}  // namespace vantorel::platform
