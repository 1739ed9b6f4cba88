#pragma once

namespace vantorel::platform {

// The processors this process may run on (its affinity, as a container's or
// `taskset`'s limit sets it), else the machine's count; at least 1. Work
// spread over more threads than this only queues for the same processors.
unsigned usable_cpu_count();

}  // namespace vantorel::platform
