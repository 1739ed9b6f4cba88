#include "graph/semantic/catalog.hpp"

#include <algorithm>
#include <exception>
#include <functional>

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
  const FileStateCounts counts = count_file_states(entries);
  coverage.files_considered = counts.considered;
  coverage.files_complete = counts.complete;
  coverage.files_partial = counts.partial;
  coverage.files_skipped_unsupported_language = counts.skipped_unsupported_language;
  coverage.files_skipped_policy = counts.skipped_policy;
  coverage.files_failed = counts.failed;
  coverage.per_file = std::move(entries);
  return coverage;
}

unsigned semantic_worker_count(std::size_t count, FunctionRef<std::string_view(std::size_t)> path) {
  const unsigned cores = platform::worker_count(0, kMaxSemanticWorkers);
  std::size_t files = 0;
  for (std::size_t i = 0; i < count && files < cores; ++i)
    if (language_for_path(path(i))) ++files;
  return static_cast<unsigned>(std::clamp<std::size_t>(files, 1, cores));
}

void build_file_contributions(const repository::ConfinedRoot& root, std::size_t count,
                              FunctionRef<const SourceFileEntry&(std::size_t)> file,
                              std::vector<FileContribution>& out, unsigned workers, const ResourcePolicy& policy) {
  out.clear();
  out.resize(count);
  if (workers <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      const SourceFileEntry& entry = file(i);
      out[i] = build_file_contribution(root, entry.path, entry.digest, policy);
    }
    return;
  }
  // What a build threw is thrown again on the calling thread, the first in
  // list order, as building one file after another would have thrown it.
  std::vector<std::exception_ptr> failures(count);
  platform::parallel_for(count, workers, [&](std::size_t i) {
    try {
      const SourceFileEntry& entry = file(i);
      out[i] = build_file_contribution(root, entry.path, entry.digest, policy);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

namespace {

// Adds the facts of every file to `graph` and, with `entries`, keeps each
// file's coverage entry there. Without, only the files skipped for a
// generated-file marker are kept (as views of `files`), which is all the
// operational relations read of the coverage.
void add_file_facts(RepositoryGraph& graph, const repository::RepositoryHandle& handle,
                    const std::vector<SourceFileEntry>& files, unsigned requested_workers,
                    std::vector<FileCoverageEntry>* entries) {
  const ResourcePolicy policy = default_resource_policy();
  const unsigned workers =
      requested_workers != 0
          ? std::min(requested_workers, kMaxSemanticWorkers)
          : semantic_worker_count(files.size(), [&](std::size_t i) -> std::string_view { return files[i].path; });
  // One descriptor of the root serves every file's confined read, on every
  // worker (opening below it changes nothing of it).
  const repository::ConfinedRoot root(handle.root());
  std::vector<std::string_view> generated;
  if (entries != nullptr) entries->reserve(files.size());
  auto build = [&](std::size_t first, std::vector<FileContribution>& batch) {
    build_file_contributions(
        root, std::min(kContributionBatchFiles, files.size() - first),
        [&](std::size_t i) -> const SourceFileEntry& { return files[first + i]; }, batch, workers, policy);
  };
  // With workers, the next batch is built while this thread merges the
  // current one (merging is in list order, so it cannot be shared): the
  // workers never wait for the merge. Where no thread can start for it, the
  // next batch is built after the merge, as with one worker.
  std::vector<FileContribution> batch;
  std::vector<FileContribution> upcoming;
  if (!files.empty()) build(0, batch);
  for (std::size_t first = 0; first < files.size(); first += kContributionBatchFiles) {
    const std::size_t following = first + kContributionBatchFiles;
    auto merge = [&] {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        FileContribution& contribution = batch[i];
        // First insertion wins: governance and physical nodes, and the nodes
        // of earlier files in path order, are never replaced.
        for (GraphNode& node : contribution.nodes) add_node(graph, std::move(node));
        for (GraphEdge& edge : contribution.edges) add_edge(graph, std::move(edge));
        if (entries != nullptr) {
          entries->push_back(std::move(contribution.entry));
        } else if (is_generated_surface(contribution.entry)) {
          generated.push_back(files[first + i].path);
        }
      }
    };
    if (following >= files.size()) {
      merge();
      break;
    }
    auto build_next = [&] { build(following, upcoming); };
    if (workers > 1) {
      platform::run_beside(build_next, merge);
    } else {
      merge();
      build_next();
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
