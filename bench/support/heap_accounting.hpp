// Heap accounting for benchmarks that weigh an operation's peak memory
// against its data: a program that links heap_accounting.cpp has every
// operator new and delete counted. Add the source to the benchmark with
// `vantorel_add_bench(... HEAP_ACCOUNTING)`.
#pragma once

#include <cstddef>

namespace vantorel::bench {

// Bytes held through operator new right now.
std::size_t heap_in_use();

// Starts a new peak at what is held now, and returns that amount.
std::size_t restart_heap_peak();

// The most bytes held at once since the last restart.
std::size_t heap_peak();

}  // namespace vantorel::bench
