#include "graph/store/writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/leftovers.hpp"
#include "graph/store/shard_text.hpp"
#include "graph/store/store_fs.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "repository/git_directory.hpp"
#include "platform/clock.hpp"
#include "platform/cpus.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "platform/parallel.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/git_facts.hpp"

namespace vantorel::graph::store {

namespace {

using NodeBuckets = std::array<std::vector<const GraphNode*>, kShardCount>;
using EdgeBuckets = std::array<std::vector<const GraphEdge*>, kShardCount>;

// The store is written by at most this many threads (the calling one
// included): past it the disk, not the serialisation, sets the pace.
constexpr unsigned kMaxWriterWorkers = 8;
// Records whose shard is computed in one go by one worker.
constexpr std::size_t kIndexChunk = 4096;
// Bytes serialised before they are hashed, while still in cache.
constexpr std::size_t kHashChunk = std::size_t{1} << 16;

GraphDiagnostic io_error(const platform::OsError& e) { return durable_error("graph.io", e.text()); }

// A link where `.gitattributes` or the store belongs, wherever it leads:
// named, so that whoever put it there finds it.
GraphDiagnostic link_refused(std::string_view path) {
  return durable_error("graph.io", std::string(path) + " is a symbolic link: the engine neither writes through it nor "
                                                       "replaces it");
}

// A `zul` that is no directory (a file or a link) is the user's: never
// moved, replaced or followed.
GraphDiagnostic store_not_a_directory(platform::FileType type) {
  if (type == platform::FileType::Symlink) return link_refused(kStoreDirName);
  return io_error(platform::OsError{ENOTDIR});
}

// What a write that could not declare the graph enabled adds to its answer.
constexpr std::string_view kStoreInPlace =
    "; the new store is in place, the declaration as it was: run \"graph.build\" again once it can be written";

std::string sibling_name(std::string_view stem) {
  return std::string(kStoreDirName) + "." + std::string(stem) + "-" + std::to_string(platform::process_id()) + "-" +
         std::to_string(unix_nanos_now());
}

unsigned writer_worker_count(unsigned requested) {
  return std::min(platform::worker_count(requested, kMaxWriterWorkers), platform::usable_cpu_count());
}

// The bucket of every record, then the records of each bucket in the order
// given (the node map's id order, the relations' list order).
struct Buckets {
  NodeBuckets nodes;
  EdgeBuckets edges;
};

Buckets bucket_records(const RepositoryGraph& graph, unsigned workers) {
  std::vector<const GraphNode*> nodes;
  nodes.reserve(graph.nodes.size());
  for (const auto& [id, node] : graph.nodes) nodes.push_back(&node);
  const std::vector<GraphEdge>& edges = graph.edges;

  std::vector<std::uint8_t> node_bucket(nodes.size());
  std::vector<std::uint8_t> edge_bucket(edges.size());
  const std::size_t node_chunks = (nodes.size() + kIndexChunk - 1) / kIndexChunk;
  const std::size_t edge_chunks = (edges.size() + kIndexChunk - 1) / kIndexChunk;
  platform::parallel_for(node_chunks + edge_chunks, workers, [&](std::size_t chunk, unsigned) {
    if (chunk < node_chunks) {
      const std::size_t end = std::min(nodes.size(), (chunk + 1) * kIndexChunk);
      for (std::size_t i = chunk * kIndexChunk; i < end; ++i)
        node_bucket[i] = static_cast<std::uint8_t>(shard_index(node_shard_key(*nodes[i])));
      return;
    }
    chunk -= node_chunks;
    std::string key;
    const std::size_t end = std::min(edges.size(), (chunk + 1) * kIndexChunk);
    for (std::size_t i = chunk * kIndexChunk; i < end; ++i) {
      edge_shard_key_into(key, edges[i]);
      edge_bucket[i] = static_cast<std::uint8_t>(shard_index(key));
    }
  });

  Buckets buckets;
  std::array<std::size_t, kShardCount> node_sizes{};
  std::array<std::size_t, kShardCount> edge_sizes{};
  for (std::uint8_t b : node_bucket) ++node_sizes[b];
  for (std::uint8_t b : edge_bucket) ++edge_sizes[b];
  for (std::uint32_t b = 0; b < kShardCount; ++b) {
    buckets.nodes[b].reserve(node_sizes[b]);
    buckets.edges[b].reserve(edge_sizes[b]);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) buckets.nodes[node_bucket[i]].push_back(nodes[i]);
  for (std::size_t i = 0; i < edges.size(); ++i) buckets.edges[edge_bucket[i]].push_back(&edges[i]);
  return buckets;
}

bool node_line_before(const GraphNode* a, const GraphNode* b) { return a->id < b->id; }

bool edge_line_before(const GraphEdge* a, const GraphEdge* b) {
  if (int c = a->from.compare(b->from); c != 0) return c < 0;
  if (int c = a->to.compare(b->to); c != 0) return c < 0;
  return edge_kind_name(*a) < edge_kind_name(*b);
}

bool same_ends(const GraphEdge* a, const GraphEdge* b) { return a->from == b->from && a->to == b->to; }

bool ends_before(const GraphEdge* a, const GraphEdge* b) {
  if (int c = a->from.compare(b->from); c != 0) return c < 0;
  return a->to < b->to;
}

// Puts the records in line order, stably. Nodes come in id order. Relations
// come in the graph's canonical order, which orders kinds by their place in
// the enumeration, not by name: they are already in line order but within
// the runs of equal ends, and only those runs are sorted (the stable sort
// of the whole bucket gives the very same order then).
void sort_lines(std::vector<const GraphNode*>& records) {
  if (!std::is_sorted(records.begin(), records.end(), node_line_before))
    std::stable_sort(records.begin(), records.end(), node_line_before);
}

void sort_lines(std::vector<const GraphEdge*>& records) {
  if (!std::is_sorted(records.begin(), records.end(), ends_before)) {
    std::stable_sort(records.begin(), records.end(), edge_line_before);
    return;
  }
  for (auto run = records.begin(); run != records.end();) {
    auto end = std::next(run);
    while (end != records.end() && same_ends(*run, *end)) ++end;
    if (std::distance(run, end) > 1 && !std::is_sorted(run, end, edge_line_before))
      std::stable_sort(run, end, edge_line_before);
    run = end;
  }
}

bool append_line(std::string& out, const GraphNode& node) { return append_node_line(out, node); }
bool append_line(std::string& out, const GraphEdge& edge) { return append_edge_line(out, edge); }

// Records by layer, one count for every value a layer can hold.
using LayerCounts = std::array<std::uint64_t, std::size_t{1} << (8 * sizeof(GraphLayer))>;

std::size_t layer_index(GraphLayer layer) { return static_cast<std::size_t>(layer); }

// One shard file: written and flushed, or why not; nothing for an empty
// bucket. The lines written are counted by layer as they are written, so
// that no second walk over every record counts them.
struct ShardOutcome {
  std::optional<ShardEntry> entry;
  std::optional<GraphDiagnostic> error;
  LayerCounts by_layer{};
};

GraphDiagnostic invalid_utf8() { return durable_error("graph.serialize", "invalid UTF-8 in string"); }

// A shard's text as it is serialised into `text` (the writing thread's
// buffer, reused from shard to shard: fresh memory costs more to touch than
// to fill), reserved once and hashed as it grows, while still in cache. Its
// lines are counted, by layer into the shard's outcome.
class ShardText {
 public:
  ShardText(std::string& text, std::size_t size, ShardOutcome& outcome) : text_(text), outcome_(outcome) {
    text_.clear();
    text_.reserve(size);
  }
  // False (the outcome's error set) when the record cannot be written.
  template <class Record>
  bool add(const Record& record) {
    if (!append_line(text_, record)) {
      outcome_.error = invalid_utf8();
      return false;
    }
    added(record.layer);
    return true;
  }
  // A stored line in the writer's form, as it stands.
  template <class LineView>
  void add_line(const LineView& line) {
    text_.append(line.line);
    text_.push_back('\n');
    added(line.layer);
  }
  // Writes and flushes the file.
  void finish(const fs::path& dir, std::uint32_t bucket) {
    digest_.update(std::string_view(text_).substr(hashed_));
    const std::string name = shard_file_name(bucket);
    if (auto written = write_new_file(dir / name, text_); !written) {
      outcome_.error = io_error(written.error());
      return;
    }
    outcome_.entry = ShardEntry{name, digest_.finish_hex(), lines_};
  }

 private:
  void added(GraphLayer layer) {
    ++lines_;
    ++outcome_.by_layer[layer_index(layer)];
    if (text_.size() - hashed_ >= kHashChunk) {
      digest_.update(std::string_view(text_).substr(hashed_));
      hashed_ = text_.size();
    }
  }

  std::string& text_;
  ShardOutcome& outcome_;
  digest::Sha256 digest_;
  std::size_t hashed_ = 0;
  std::size_t lines_ = 0;
};

// Sorts the bucket's records into line order (see sort_lines), serialises
// them, then writes and flushes the file.
template <class Record>
ShardOutcome write_shard(const fs::path& dir, std::uint32_t bucket, std::vector<const Record*>& records,
                         std::string& buffer) {
  ShardOutcome outcome;
  if (records.empty()) return outcome;
  sort_lines(records);
  std::size_t size = 0;
  for (const Record* record : records) size += estimated_line_size(*record);
  ShardText text(buffer, size, outcome);
  for (const Record* record : records)
    if (!text.add(*record)) return outcome;
  text.finish(dir, bucket);
  return outcome;
}

// A shard of the graph's records in the bucket and the stored lines kept for
// it (in line order), merged into line order. A stored line is copied as it
// stands: it is what the writer writes for its record. A record both in the
// graph and among the lines is written once.
template <class Record, class LineView>
ShardOutcome write_shard_with_lines(const fs::path& dir, std::uint32_t bucket, std::vector<const Record*>& records,
                                    const std::vector<LineView>& lines, std::string& buffer) {
  if (lines.empty()) return write_shard(dir, bucket, records, buffer);
  ShardOutcome outcome;
  sort_lines(records);
  std::size_t size = 0;
  for (const Record* record : records) size += estimated_line_size(*record);
  for (const LineView& line : lines) size += line.line.size() + 1;
  ShardText text(buffer, size, outcome);
  auto next_record = records.begin();
  for (const LineView& line : lines) {
    int order = -1;
    while (next_record != records.end() && (order = compare_line_order(**next_record, line)) < 0)
      if (!text.add(**next_record++)) return outcome;
    // The same record as the next one: the line stands for both.
    if (next_record != records.end() && order == 0) ++next_record;
    text.add_line(line);
  }
  for (; next_record != records.end(); ++next_record)
    if (!text.add(**next_record)) return outcome;
  text.finish(dir, bucket);
  return outcome;
}

struct ShardLists {
  std::vector<ShardEntry> nodes;
  std::vector<ShardEntry> edges;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  LayerCounts nodes_by_layer{};
  LayerCounts edges_by_layer{};
};

// The stored lines kept for each bucket, if any.
struct KeptByBucket {
  std::array<const std::vector<NodeLineView>*, kShardCount> nodes{};
  std::array<const std::vector<EdgeLineView>*, kShardCount> edges{};
};

// Every shard on up to `workers` threads, in the two shard directories made
// in the store's directory `dir`, each file flushed by the thread
// that wrote it so that the flushes overlap. The entries come out in bucket
// order whatever the threads; the first failure in that order (node shards,
// then relation shards) is the one reported, and no shard is begun after a
// failure.
Result<ShardLists, GraphDiagnostic> write_shards(const fs::path& dir, Buckets& buckets, const KeptByBucket& kept,
                                                 unsigned workers) {
  for (const fs::path& made : {dir / std::string(kNodesDirName), dir / std::string(kEdgesDirName)})
    if (auto created = make_directory(made); !created) return fail(io_error(created.error()));
  const fs::path nodes_dir = dir / std::string(kNodesDirName);
  const fs::path edges_dir = dir / std::string(kEdgesDirName);

  // Relation shards are the larger ones: they start first.
  std::array<ShardOutcome, 2 * kShardCount> outcomes;
  std::atomic<bool> failed{false};
  std::vector<std::string> buffers(std::max(workers, 1u));
  platform::parallel_for(outcomes.size(), workers, [&](std::size_t task, unsigned worker) {
    if (failed.load()) return;
    const bool edge = task < kShardCount;
    const auto bucket = static_cast<std::uint32_t>(task % kShardCount);
    ShardOutcome& outcome = outcomes[edge ? kShardCount + bucket : bucket];
    std::string& text = buffers[worker];
    if (!edge && kept.nodes[bucket] != nullptr)
      outcome = write_shard_with_lines(nodes_dir, bucket, buckets.nodes[bucket], *kept.nodes[bucket], text);
    else if (!edge)
      outcome = write_shard(nodes_dir, bucket, buckets.nodes[bucket], text);
    else if (kept.edges[bucket] != nullptr)
      outcome = write_shard_with_lines(edges_dir, bucket, buckets.edges[bucket], *kept.edges[bucket], text);
    else
      outcome = write_shard(edges_dir, bucket, buckets.edges[bucket], text);
    if (outcome.error) failed = true;
  });

  ShardLists lists;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ShardOutcome& outcome = outcomes[i];
    if (outcome.error) return fail(std::move(*outcome.error));
    const bool node_shard = i < kShardCount;
    if (outcome.entry) {
      (node_shard ? lists.node_count : lists.edge_count) += outcome.entry->count;
      (node_shard ? lists.nodes : lists.edges).push_back(std::move(*outcome.entry));
    }
    LayerCounts& by_layer = node_shard ? lists.nodes_by_layer : lists.edges_by_layer;
    for (std::size_t layer = 0; layer < by_layer.size(); ++layer) by_layer[layer] += outcome.by_layer[layer];
  }
  return lists;
}

// Moves the built store into place. On failure nothing of the build is left
// and the old store is where it was. On success the old store is removed
// (its shard files unlinked on the writer's threads first); a removal that
// fails is no failure of the write, whose store is in place: what is left
// of the old one stays at its sibling name for the next write to remove.
Result<void, GraphDiagnostic> swap_into_place(const fs::path& root, const fs::path& built, const fs::path& store,
                                              const fs::path& previous, unsigned workers) {
  auto abandon = [&](const platform::OsError& e) -> Result<void, GraphDiagnostic> {
    (void)remove_tree(built);
    return fail(io_error(e));
  };
  auto settle = [&]() { (void)sync_directory(root); };
  auto discard = [&](const fs::path& old_store) {
    unlink_files_below(old_store, {kNodesDirName, kEdgesDirName}, workers);
    (void)remove_tree(old_store);
  };

  auto existing = entry_type(store);
  if (!existing) {
    if (existing.error().code != ENOENT) return abandon(existing.error());
    if (auto moved = rename_entry(built, store); !moved) return abandon(moved.error());
    settle();
    return {};
  }
  // A file or link named `zul` is the user's: never moved, replaced or followed.
  if (*existing != platform::FileType::Directory) {
    (void)remove_tree(built);
    return fail(store_not_a_directory(*existing));
  }
  // Locked before it leaves its name: under the sibling name it goes to, the
  // old store is known for this writer's work until it is removed.
  const platform::WriterLock old_store = platform::WriterLock::hold(store);

  // One atomic step where the file system allows it: the old store ends up
  // at the built directory's name.
  auto exchanged = exchange_entries(built, store);
  if (exchanged) {
    settle();
    discard(built);
    return {};
  }
  if (exchanged.error().code != EINVAL && exchanged.error().code != ENOSYS) return abandon(exchanged.error());

  // Two renames with rollback.
  if (auto moved = rename_entry(store, previous); !moved) return abandon(moved.error());
  if (auto placed = rename_entry(built, store); !placed) {
    // The old store goes back; if it cannot, it stays at the previous-store
    // name rather than being lost.
    (void)rename_entry(previous, store);
    return abandon(placed.error());
  }
  settle();
  discard(previous);
  return {};
}

// Lets a graph's memory go on a thread of its own, joined on destruction: a
// large graph takes long to free (one call per string and tree node), and
// the flushes and renames that follow its serialisation leave a core idle
// for it. Without a thread, it is freed at once on the calling one.
class BackgroundRelease {
 public:
  BackgroundRelease() = default;
  BackgroundRelease(const BackgroundRelease&) = delete;
  BackgroundRelease& operator=(const BackgroundRelease&) = delete;
  ~BackgroundRelease() {
    if (thread_.joinable()) thread_.join();
  }

  void start(RepositoryGraph&& graph, KeptShardLines&& lines) {
    auto owned = std::make_unique<std::pair<RepositoryGraph, KeptShardLines>>(std::move(graph), std::move(lines));
    try {
      thread_ = std::thread([owned = std::move(owned)]() mutable { owned.reset(); });
    } catch (const std::system_error&) {
      // The graph went with the task that never started.
    }
  }

 private:
  std::thread thread_;
};

// The per-layer totals of the manifest: only the layers that have records.
void add_layer_counts(const LayerCounts& counts, std::map<GraphLayer, std::uint64_t>& out) {
  for (std::size_t layer = 0; layer < counts.size(); ++layer)
    if (counts[layer] != 0) out[static_cast<GraphLayer>(layer)] += counts[layer];
}

}  // namespace

std::uint64_t unix_nanos_now() {
  const std::int64_t ns = platform::unix_time_ns();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

namespace {

// The writer behind both entry points. With `release` (the very graph being
// written), the graph's memory is let go once its shards are written, while
// the rest of the store is flushed and swapped into place; `graph` is not
// touched after that.
Result<Manifest, GraphDiagnostic> write_store(const fs::path& root, const RepositoryGraph& graph,
                                              const std::string& source_projection_fingerprint,
                                              std::optional<SemanticCoverage> semantic_coverage,
                                              std::optional<SemanticCompatibility> semantic_compatibility,
                                              unsigned requested_workers, RepositoryGraph* release,
                                              KeptShardLines* kept_lines) {
  // Declared first, so that it is joined after everything else is done.
  BackgroundRelease releasing;
  const fs::path store = zul_dir(root);
  if (auto existing = entry_type(store); existing && *existing != platform::FileType::Directory)
    return fail(store_not_a_directory(*existing));

  const unsigned workers = writer_worker_count(requested_workers);
  remove_ended_writers_leftovers(root, workers);
  Buckets buckets = bucket_records(graph, workers);
  // The store in place is replaced below (or, should this fail, stays as
  // it is, merely no longer cached).
  release_cached_files_below(store, {kNodesDirName, kEdgesDirName});

  const fs::path built = root / sibling_name("building");
  if (auto stale = entry_type(built); stale) {
    if (auto removed = remove_tree(built); !removed) return fail(io_error(removed.error()));
  }
  auto abandon = [&](GraphDiagnostic d) -> Result<Manifest, GraphDiagnostic> {
    (void)remove_tree(built);
    return fail(std::move(d));
  };

  KeptByBucket kept;
  if (kept_lines != nullptr) {
    for (const NodeShardLines& shard : kept_lines->nodes) kept.nodes[*shard.bucket] = &shard.lines;
    for (const EdgeShardLines& shard : kept_lines->edges) kept.edges[shard.bucket] = &shard.lines;
  }
  // Locked from the moment it bears its name until it is swapped in (the
  // lock then goes with it to `zul`, harmlessly) or removed: a judge in any
  // process knows it for a running writer's work
  // (platform/writer_liveness.hpp).
  auto created = platform::make_locked_directory(root, built.filename().string());
  if (!created) return fail(io_error(created.error()));
  const platform::WriterLock building = std::move(created->lock);
  auto shards = write_shards(built, buckets, kept, workers);
  if (!shards) return abandon(std::move(shards).error());

  Manifest manifest;
  manifest.graph_schema_version = kGraphSchemaVersion;
  manifest.generator_version = std::string(kGeneratorVersion);
  manifest.source_projection_fingerprint = source_projection_fingerprint;
  manifest.node_count = shards->node_count;
  manifest.edge_count = shards->edge_count;
  manifest.shard_count = kShardCount;
  manifest.node_shards = std::move(shards->nodes);
  manifest.edge_shards = std::move(shards->edges);
  add_layer_counts(shards->nodes_by_layer, manifest.coverage.nodes_by_layer);
  add_layer_counts(shards->edges_by_layer, manifest.coverage.edges_by_layer);
  // Nothing below reads a record or a line again.
  buckets = Buckets{};
  kept = KeptByBucket{};
  if (release != nullptr)
    releasing.start(std::move(*release), kept_lines != nullptr ? std::move(*kept_lines) : KeptShardLines{});
  manifest.excluded_policy_id = std::string(kExcludedPolicyId);
  manifest.semantic_coverage = std::move(semantic_coverage);
  manifest.semantic_compatibility = std::move(semantic_compatibility);

  auto text = manifest_file_text(manifest);
  if (!text) return abandon(durable_error("graph.serialize", std::move(text).error()));
  // Everything below the built directory reaches the disk before it can
  // replace the old store. The two shard directories are flushed while the
  // manifest is written and flushed, then the directory holding all three.
  // Failures are reported in the order of a one-by-one run: manifest, node
  // shards, relation shards, the store itself.
  std::array<Result<void, OsError>, 4> flushed;
  platform::parallel_for(3, workers, [&](std::size_t task, unsigned) {
    if (task == 0) {
      flushed[0] = write_new_file(built / std::string(kManifestFileName), *text);
      if (flushed[0]) flushed[3] = sync_directory(built);
    } else {
      flushed[task] = sync_directory(built / std::string(task == 1 ? kNodesDirName : kEdgesDirName));
    }
  });
  for (const Result<void, OsError>& step : flushed)
    if (!step) return abandon(io_error(step.error()));

  const fs::path previous = root / sibling_name("previous");
  VANTOREL_TRY(swap_into_place(root, built, store, previous, workers));

  // The new store is in place, the old one gone as on success: the answer
  // says the declaration could not follow.
  if (auto declared = write_capability_enabled(root); !declared)
    return fail(durable_error("graph.capability-io", declared.error().text() + std::string(kStoreInPlace)));
  return manifest;
}

}  // namespace

Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, const RepositoryGraph& graph,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility,
                                                      unsigned workers) {
  return write_store(root, graph, source_projection_fingerprint, std::move(semantic_coverage),
                     std::move(semantic_compatibility), workers, nullptr, nullptr);
}

Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, RepositoryGraph&& graph,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility,
                                                      unsigned workers) {
  return write_store(root, graph, source_projection_fingerprint, std::move(semantic_coverage),
                     std::move(semantic_compatibility), workers, &graph, nullptr);
}

Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, RepositoryGraph&& graph,
                                                      KeptShardLines&& kept_lines,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility,
                                                      unsigned workers) {
  return write_store(root, graph, source_projection_fingerprint, std::move(semantic_coverage),
                     std::move(semantic_compatibility), workers, &graph, &kept_lines);
}

namespace {

// Whether there is a store to move aside: a file or link named `zul` is the
// user's, never moved.
Result<bool, GraphDiagnostic> store_present(const fs::path& root) {
  auto existing = entry_type(zul_dir(root));
  if (!existing) {
    if (existing.error().code == ENOENT) return false;
    return fail(io_error(existing.error()));
  }
  if (*existing != platform::FileType::Directory) return fail(store_not_a_directory(*existing));
  return true;
}

// The store moved aside, at its previous-store name, and the writer's lock
// on it, held until it is removed.
struct MovedStore {
  fs::path path;
  platform::WriterLock lock;
};

// Moves `zul/` aside in one step, to a previous-store name (which the graph
// leaves out and the next write removes), locked before it moves. A store
// that cannot be moved stays whole where it was.
Result<MovedStore, GraphDiagnostic> move_aside(const fs::path& root) {
  MovedStore aside{root / sibling_name("previous"), platform::WriterLock::hold(zul_dir(root))};
  if (auto moved = rename_entry(zul_dir(root), aside.path); !moved) return fail(io_error(moved.error()));
  (void)sync_directory(root);
  return aside;
}

// The same after what ended writers left, or none when there is no store.
Result<std::optional<MovedStore>, GraphDiagnostic> move_store_aside(const fs::path& root) {
  remove_ended_writers_leftovers(root, writer_worker_count(0));
  auto present = store_present(root);
  if (!present) return fail(std::move(present).error());
  if (!*present) return std::optional<MovedStore>();
  auto aside = move_aside(root);
  if (!aside) return fail(std::move(aside).error());
  return std::optional<MovedStore>(std::move(aside).value());
}

// The declaration as a disable found it, to be put back when the store
// cannot be moved aside: its bytes, or none at all (nor, perhaps, the
// `governance` directory), or something that could not be read as a file.
struct SavedDeclaration {
  enum class Kind : std::uint8_t { Absent, Bytes, Unreadable };
  Kind kind = Kind::Absent;
  std::string bytes;
  bool governance_made = false;  // no `governance` directory either
};

SavedDeclaration save_declaration(const fs::path& root) {
  SavedDeclaration saved;
  auto governance = entry_type(root / types::kCapabilityDirectory);
  if (!governance) {
    saved.governance_made = governance.error().code == ENOENT;
    saved.kind = saved.governance_made ? SavedDeclaration::Kind::Absent : SavedDeclaration::Kind::Unreadable;
    return saved;
  }
  // A `governance` that is not a directory makes the declaration fail to be
  // written: nothing is ever put back then.
  auto bytes = read_below_root_no_follow(root, {types::kCapabilityDirectory, types::kCapabilityFileName});
  if (bytes) {
    saved.kind = SavedDeclaration::Kind::Bytes;
    saved.bytes = std::move(bytes).value();
  } else {
    saved.kind = bytes.error().code == ENOENT ? SavedDeclaration::Kind::Absent : SavedDeclaration::Kind::Unreadable;
  }
  return saved;
}

// Puts the declaration back; false when it still reads "disabled" over the
// store still in place, a state every reader answers (the store's verdict),
// which the answer then names. A `governance` directory the disable made
// that cannot be removed again is no failure: the declaration is gone, as
// it was.
bool put_back(const fs::path& root, const SavedDeclaration& saved) {
  switch (saved.kind) {
    case SavedDeclaration::Kind::Bytes: {
      if (replace_file(capability_path(root), saved.bytes)) return true;
      // Only the flush of the rename may have failed, the bytes back in place.
      auto now = read_below_root_no_follow(root, {types::kCapabilityDirectory, types::kCapabilityFileName});
      return now && *now == saved.bytes;
    }
    case SavedDeclaration::Kind::Absent: {
      if (auto removed = remove_file(capability_path(root)); !removed && removed.error().code != ENOENT) return false;
      if (saved.governance_made) {
        if (auto top = platform::Directory::open(root, platform::FinalLink::Refuse))
          (void)top->remove_child_directory(types::kCapabilityDirectory);
      }
      (void)sync_directory(saved.governance_made ? root : root / types::kCapabilityDirectory);
      return true;
    }
    case SavedDeclaration::Kind::Unreadable:
      // What was there (a link, say) was never read, so it cannot be rebuilt.
      return false;
  }
  return false;
}

// The answer of a disable whose store could not be moved aside and whose
// declaration could not be put back: what the tree holds now, and the two
// requests that leave it consistent.
GraphDiagnostic declaration_left_disabled(GraphDiagnostic move_failure) {
  move_failure.message += "; the store could not be moved aside and " + std::string(kCapabilityRelativePath) +
                          " could not be put back: it reads \"disabled\" while zul/ is still in place; run "
                          "\"graph.build\" to enable the graph again, or \"graph.disable\" again to finish";
  return move_failure;
}

}  // namespace

Result<void, GraphDiagnostic> remove_durable_store(const fs::path& root) {
  auto aside = move_store_aside(root);
  if (!aside) return fail(std::move(aside).error());
  if (*aside) (void)remove_tree((*aside)->path);
  return {};
}

Result<void, GraphDiagnostic> disable_graph_store(const fs::path& root) {
  // Declared first, so that a reader meets only what it can answer: the
  // store under an "enabled" declaration, the store under "disabled" (its
  // verdict as ever), then no store under "disabled". Moving the store aside
  // before the declaration said so would show readers an enabled graph
  // without a store, and advise them to build it.
  remove_ended_writers_leftovers(root, writer_worker_count(0));
  auto present = store_present(root);
  if (!present) return fail(std::move(present).error());
  const SavedDeclaration saved = *present ? save_declaration(root) : SavedDeclaration{};
  if (auto declared = write_capability_disabled(root); !declared)
    return fail(durable_error("graph.capability-io", declared.error().text()));
  if (!*present) return {};
  auto aside = move_aside(root);
  if (!aside) {
    // Nothing is disabled: the declaration goes back as it was, or the
    // answer says it could not.
    if (!put_back(root, saved)) return fail(declaration_left_disabled(std::move(aside).error()));
    return fail(std::move(aside).error());
  }
  // The long step runs once the store is out of the graph's way; what
  // cannot be removed waits at its sibling name, for the next request that
  // takes the lock.
  (void)remove_tree(aside->path);
  return {};
}

namespace {

std::string ignored_paths_text(const std::string& stdout_bytes) {
  const std::string decoded = json::utf8_lossy(stdout_bytes);
  const std::string_view trimmed = json::trim_unicode(decoded);
  std::string out;
  for (char c : trimmed) {
    if (c == '\n')
      out += ", ";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::optional<GraphDiagnostic>, GraphDiagnostic> check_not_ignored(const repository::RepositoryHandle& handle) {
  // git's answer for "zul/" misses patterns that only match the files inside
  // (`*.jsonl`, `manifest.json`, `zul/nodes/`), so the store's own files are
  // asked about too once the first query passes.
  const std::vector<std::vector<std::string>> queries = {
      {"check-ignore", "--", "zul/", std::string(kCapabilityRelativePath)},
      {"check-ignore", "--", "zul/manifest.json", "zul/nodes/shard-0000.jsonl", "zul/edges/shard-0000.jsonl"},
  };
  // Located once for both queries (below the top of a work tree, that asks git).
  const repository::RepositoryLocation location = repository::locate_repository(handle.root(), handle.git());
  for (const auto& args : queries) {
    // Exit 1: nothing of it is ignored.
    repository::RepositoryAnswer told =
        repository::ask_located(location, handle.root(), handle.git(), args, kIgnoreCheckQuery, {0, 1});
    switch (told.outcome) {
      // Nothing ignores anything where no repository is.
      case repository::RepositoryAnswer::Outcome::NoRepository: return std::optional<GraphDiagnostic>();
      case repository::RepositoryAnswer::Outcome::Unanswered:
        return std::optional<GraphDiagnostic>(
            durable_error(std::string(kIgnoreUncheckedCode),
                          "git did not say whether it ignores the store's files, so the store was enabled without "
                          "that check: " +
                              told.unanswered.text()));
      case repository::RepositoryAnswer::Outcome::Answered: break;
    }
    if (told.exit_code == 0)
      return fail(durable_error("graph.enablement-ignored",
                                "git would ignore required durable graph artifacts, refusing to report enablement "
                                "success: " +
                                    ignored_paths_text(told.output)));
  }
  return std::optional<GraphDiagnostic>();
}

Result<bool, GraphDiagnostic> ensure_gitattributes(const fs::path& root) {
  static const std::string kRequired[] = {"* -text", "zul/** -text", std::string(kCapabilityRelativePath) + " -text"};
  const fs::path path = root / ".gitattributes";
  std::string text;
  auto type = entry_type(path);
  if (type) {
    // Only a regular UTF-8 file is ever rewritten; anything else keeps its
    // content and stops the build.
    if (*type == platform::FileType::Symlink) return fail(link_refused(".gitattributes"));
    auto bytes = read_below_root_no_follow(root, {".gitattributes"});
    if (!bytes) return fail(io_error(bytes.error()));
    if (!json::is_valid_utf8(*bytes)) return fail(durable_error("graph.io", std::string(kInvalidUtf8Text)));
    text = std::move(bytes).value();
  } else if (type.error().code != ENOENT) {
    return fail(io_error(type.error()));
  }

  std::vector<std::string_view> present;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    present.push_back(json::trim_unicode(std::string_view(text).substr(pos, end - pos)));
    if (newline == std::string::npos) break;
    pos = newline + 1;
  }
  std::string missing;
  for (std::string_view line : kRequired) {
    if (std::find(present.begin(), present.end(), line) != present.end()) continue;
    missing += line;
    missing += '\n';
  }
  if (missing.empty()) return false;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += missing;
  if (auto written = replace_file(path, text); !written) return fail(io_error(written.error()));
  return true;
}

}  // namespace vantorel::graph::store
