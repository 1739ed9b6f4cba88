#include "graph/semantic/catalog.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "graph/metadata/dispatch.hpp"
#include "graph/semantic/javascript_adapter.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/semantic/python_adapter.hpp"
#include "graph/semantic/rust_adapter.hpp"
#include "platform/parallel.hpp"
#include "repository/fingerprint.hpp"

namespace vantorel::graph {

std::pair<AdapterVersions, AdapterRelations> language_adapter_catalog() {
  AdapterVersions versions{
      {"rust", std::string(kRustAdapterVersion)},
      {"python", std::string(kPythonAdapterVersion)},
      {"javascript_typescript", std::string(kJavaScriptTypeScriptAdapterVersion)},
  };
  AdapterRelations relations;
  for (const auto& [key, version] : versions) relations[key] = {"defines", "imports"};
  return {std::move(versions), std::move(relations)};
}

SemanticCoverage summarize_semantic_coverage(std::vector<FileCoverageEntry> entries) {
  auto [versions, relations] = language_adapter_catalog();
  for (auto& [key, version] : metadata::metadata_adapter_versions()) versions.emplace(key, std::move(version));
  for (auto& [key, names] : metadata::metadata_relations_supported()) relations.emplace(key, std::move(names));
  SemanticCoverage coverage = empty_semantic_coverage();
  coverage.adapter_versions = std::move(versions);
  coverage.relations_supported = std::move(relations);
  for (const FileCoverageEntry& entry : entries) {
    ++coverage.files_considered;
    switch (entry.coverage.state) {
      case FileCoverage::State::Complete:
        ++coverage.files_complete;
        break;
      case FileCoverage::State::Partial:
        ++coverage.files_partial;
        break;
      case FileCoverage::State::Skipped:
        if (entry.coverage.skip_reason == SkipReason::UnsupportedLanguage)
          ++coverage.files_skipped_unsupported_language;
        else
          ++coverage.files_skipped_policy;
        break;
      case FileCoverage::State::Failed:
        ++coverage.files_failed;
        break;
    }
  }
  coverage.per_file = std::move(entries);
  return coverage;
}

namespace {

// Files whose contributions are built before they are merged: enough to keep
// every worker busy, few enough that the parsed facts waiting for their turn
// stay small next to the graph.
constexpr std::size_t kBatchFiles = 1024;
// Below this many files to parse per worker the threads cost more than they
// save (a file of no known language is skipped without being read).
constexpr std::size_t kMinFilesPerWorker = 256;

unsigned automatic_worker_count(const std::vector<SourceFileEntry>& entries) {
  std::size_t files = 0;
  for (const SourceFileEntry& file : entries) files += language_for_path(file.path).has_value();
  const unsigned workers = platform::worker_count(0, kMaxSemanticWorkers);
  const std::size_t useful = std::max<std::size_t>(1, files / kMinFilesPerWorker);
  return static_cast<unsigned>(std::min<std::size_t>(workers, useful));
}

// One file's contribution, or what building it threw (rethrown on the
// calling thread, as the single-threaded build would have thrown it).
struct PendingContribution {
  FileContribution contribution;
  std::exception_ptr failure;
};

void build_batch(const repository::ConfinedRoot& root, const std::vector<SourceFileEntry>& files, std::size_t first,
                 std::vector<PendingContribution>& batch, unsigned workers, const ResourcePolicy& policy) {
  platform::parallel_for(batch.size(), workers, [&](std::size_t i) {
    const SourceFileEntry& file = files[first + i];
    try {
      batch[i].contribution = build_file_contribution(root, file.path, file.digest, policy);
    } catch (...) {
      batch[i].failure = std::current_exception();
    }
  });
}

// Adds the facts of every file to `graph` and, with `entries`, keeps each
// file's coverage entry there. Without, only the files skipped for a
// generated-file marker are kept (as views of `files`), which is all the
// operational relations read of the coverage.
void add_file_facts(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                    const std::vector<SourceFileEntry>& files, unsigned requested_workers,
                    std::vector<FileCoverageEntry>* entries) {
  const ResourcePolicy policy = default_resource_policy();
  const unsigned workers =
      requested_workers == 0 ? automatic_worker_count(files) : std::min(requested_workers, kMaxSemanticWorkers);
  // One descriptor of the root serves every file's confined read, on every
  // worker (opening below it changes nothing of it).
  const repository::ConfinedRoot root(handle.root());
  std::vector<std::string_view> generated;
  if (entries != nullptr) entries->reserve(files.size());
  auto build = [&](std::size_t first, std::vector<PendingContribution>& batch) {
    batch.clear();
    batch.resize(std::min(kBatchFiles, files.size() - first));
    if (workers > 1) {
      build_batch(root, files, first, batch, workers, policy);
    } else {
      for (std::size_t i = 0; i < batch.size(); ++i)
        batch[i].contribution = build_file_contribution(root, files[first + i].path, files[first + i].digest, policy);
    }
  };
  // With workers, the next batch is built while this thread merges the
  // current one (merging is in list order, so it cannot be shared): the
  // workers never wait for the merge.
  std::vector<PendingContribution> batch;
  std::vector<PendingContribution> upcoming;
  if (!files.empty()) build(0, batch);
  for (std::size_t first = 0; first < files.size(); first += kBatchFiles) {
    const std::size_t following = first + kBatchFiles;
    std::thread ahead;
    std::exception_ptr ahead_failure;
    if (workers > 1 && following < files.size()) {
      try {
        ahead = std::thread([&, following] {
          try {
            build(following, upcoming);
          } catch (...) {
            ahead_failure = std::current_exception();
          }
        });
      } catch (...) {
        // No thread: the next batch is built after this one is merged.
      }
    }
    struct JoinAtExit {
      std::thread& thread;
      ~JoinAtExit() {
        if (thread.joinable()) thread.join();
      }
    } join_ahead{ahead};
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PendingContribution& pending = batch[i];
      if (pending.failure) std::rethrow_exception(pending.failure);
      FileContribution& contribution = pending.contribution;
      // First insertion wins: governance and physical nodes, and the nodes of
      // earlier files in path order, are never replaced.
      for (GraphNode& node : contribution.nodes) add_node(graph, std::move(node));
      for (GraphEdge& edge : contribution.edges) add_edge(graph, std::move(edge));
      if (entries != nullptr) {
        entries->push_back(std::move(contribution.entry));
      } else if (is_generated_surface(contribution.entry)) {
        generated.push_back(files[first + i].path);
      }
    }
    if (following >= files.size()) break;
    if (ahead.joinable()) {
      ahead.join();
      if (ahead_failure) std::rethrow_exception(ahead_failure);
    } else {
      build(following, upcoming);
    }
    batch.swap(upcoming);
  }
  if (entries != nullptr)
    add_operational_relations(graph, files, *entries);
  else
    add_operational_relations_given_generated(graph, files, generated);
}

}  // namespace

SemanticCoverage extract_semantic_layer(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                                        const std::vector<SourceFileEntry>& files, unsigned requested_workers) {
  std::vector<FileCoverageEntry> entries;
  add_file_facts(graph, handle, files, requested_workers, &entries);
  return summarize_semantic_coverage(std::move(entries));
}

void extract_semantic_facts(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                            const std::vector<SourceFileEntry>& files, unsigned requested_workers) {
  add_file_facts(graph, handle, files, requested_workers, nullptr);
}

}  // namespace vantorel::graph
