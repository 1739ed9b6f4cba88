// How many threads the store's shard-by-shard work runs on. Shards are
// independent files, so reading, hashing, parsing and merging them spreads
// over platform::parallel_for; whatever the tasks produce is merged in shard
// order, so the answer never depends on the number.
#pragma once

#include "platform/parallel.hpp"

namespace vantorel::graph::store {

inline constexpr unsigned kMaxStoreWorkers = 8;

// `requested` threads (0: one per usable processor), at most kMaxStoreWorkers.
inline unsigned store_worker_count(unsigned requested) {
  return platform::worker_count(requested, kMaxStoreWorkers);
}

}  // namespace vantorel::graph::store
