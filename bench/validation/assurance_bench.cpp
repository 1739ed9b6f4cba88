// Validation of a governed repository with 2,000 assurance mappings, each
// with control, implementation, evidence and documentation references and a
// recorded review snapshot; the invariants, a source file and a
// documentation file are referenced by every mapping. The measure is the
// ratio of load-and-validate to load alone, both timed in the same
// iteration, and the peak resident memory. A second repository gives every
// mapping its own 256 KiB artifact full of near-misses for the scanners
// ("password" without a separator, 20-digit runs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "governed_repository.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/peak_memory.hpp"
#include "validation/assurance_digest.hpp"
#include "validation/validation.hpp"

namespace {

using namespace vantorel;
namespace fs = std::filesystem;

constexpr int kMappings = 2000;

std::string evidence_run_id(int n) {
  std::string digits = std::to_string(n);
  return "EV-" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

std::string mapping_text(int i, int evidence_runs, const std::string& artifact_path) {
  return R"({"$schema": "assurance-mapping.schema.json", "version": 1, "id": "amap-)" + std::to_string(i) +
         R"(", "framework": {"id": "fw", "version": "1", "source_authority": "internal"},)"
         R"( "requirement": {"id": "R-)" +
         std::to_string(i) +
         R"("}, "applicability": {"status": "applicable", "rationale": "r", "determined_by": "maintainer"},)"
         R"( "control_refs": [{"kind": "policy", "ref": "P-1"}, {"kind": "invariant", "ref": "INV-1"}],)"
         R"( "implementation_refs": [{"kind": "source", "ref": "README.md"}],)"
         R"( "evidence_refs": [{"kind": "evidence_run", "sensitivity": "ordinary", "evidence_run_id": ")" +
         evidence_run_id(1 + i % evidence_runs) +
         R"("}, {"kind": "repository_artifact", "sensitivity": "ordinary", "path": ")" + artifact_path +
         R"("}], "documentation_refs": [{"path": "docs/assurance.md", "claim_basis": "evidence_reference"}],)"
         R"( "review": {"reviewed_at": "2026-01-01T00:00:00Z", "review_interval_days": 36500},)"
         R"( "created": "2026-01-01", "updated": "2026-01-01"})";
}

// Adds the mappings and their artifacts, then records each mapping's
// current snapshot in its review, as an adopter would after reviewing.
void add_mappings(const bench::GovernedRepository& repo, const bench::GovernedRepositoryShape& shape,
                  const std::string& artifact, bool artifact_per_mapping) {
  repo.write("docs/assurance.md", "# Assurance\n\nThe controls are described here.\n");
  if (!artifact_per_mapping) repo.write("artifacts/assurance-shared.txt", artifact);
  for (int i = 1; i <= kMappings; ++i) {
    const std::string path =
        artifact_per_mapping ? "artifacts/assurance-" + std::to_string(i) + ".txt" : "artifacts/assurance-shared.txt";
    if (artifact_per_mapping) repo.write(path, artifact);
    repo.write("assurance/mappings/amap-" + std::to_string(i) + ".json", mapping_text(i, shape.evidence_runs, path));
  }
  const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
  const repository::RepositoryContext loaded = repository::load_repository(handle);
  const validation::ValidationContext context = validation::load_validation_context(loaded);
  for (int i = 1; i <= kMappings; ++i) {
    const std::string id = "amap-" + std::to_string(i);
    auto snapshot = validation::review_snapshot(context, id);
    if (!snapshot) std::abort();
    const fs::path file = repo.root() / ("assurance/mappings/" + id + ".json");
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto mapping = json::parse(text);
    if (!mapping) std::abort();
    mapping->as_object()->find("review")->as_object()->insert("snapshot", std::move(*snapshot));
    repo.write("assurance/mappings/" + id + ".json", json::write_pretty(*mapping));
  }
}

const bench::GovernedRepository& shared_artifacts() {
  static const auto repo = [] {
    bench::GovernedRepositoryShape shape;
    shape.assurance_mappings = 0;  // replaced by mappings with every kind of reference
    auto built = std::make_unique<bench::GovernedRepository>(shape);
    add_mappings(*built, shape, std::string(64 * 1024, 'a'), /*artifact_per_mapping=*/false);
    return built;
  }();
  return *repo;
}

const bench::GovernedRepository& near_miss_artifacts() {
  static const auto repo = [] {
    bench::GovernedRepositoryShape shape;
    shape.work_items = 50;
    shape.dependency_cycles = 2;
    shape.evidence_runs = 50;
    shape.assurance_mappings = 0;
    shape.research_documents = 10;
    auto built = std::make_unique<bench::GovernedRepository>(shape);
    std::string artifact;
    const std::string unit = "password passwordx 12345678901234567890 secret_ token ";
    while (artifact.size() + unit.size() <= 256 * 1024) artifact += unit;
    artifact.resize(256 * 1024, ' ');
    add_mappings(*built, shape, artifact, /*artifact_per_mapping=*/true);
    return built;
  }();
  return *repo;
}

using bench::peak_memory_kib;
using bench::reset_peak_memory;

// Each iteration times a load alone and a load with validation; the ratio of
// their sums is the cost of validation relative to the load.
void measure(benchmark::State& state, const bench::GovernedRepository& repo) {
  using Clock = std::chrono::steady_clock;
  reset_peak_memory();
  double load_seconds = 0;
  double validate_seconds = 0;
  std::size_t findings = 0;
  std::string first;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
      const repository::RepositoryContext context = repository::load_repository(handle);
      benchmark::DoNotOptimize(context.records().assurance_mappings.size());
    }
    const auto loaded = Clock::now();
    {
      const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
      const repository::RepositoryContext context = repository::load_repository(handle);
      const auto diagnostics = validation::validate_repository(context).listed();
      findings = diagnostics.size();
      first.clear();
      for (const types::Diagnostic& d : diagnostics)
        if (d.code.rfind("assurance.", 0) == 0) {
          first = d.code + " " + d.message;
          break;
        }
    }
    const auto validated = Clock::now();
    load_seconds += std::chrono::duration<double>(loaded - start).count();
    validate_seconds += std::chrono::duration<double>(validated - loaded).count();
  }
  state.counters["validate_over_load"] = load_seconds > 0 ? validate_seconds / load_seconds : 0;
  state.counters["peak_rss_kib"] = peak_memory_kib();
  state.counters["diagnostics"] = static_cast<double>(findings);
  state.SetLabel(first);
}

void BM_ValidateWithAssuranceMappings(benchmark::State& state) { measure(state, shared_artifacts()); }
void BM_ValidateNearMissArtifacts(benchmark::State& state) { measure(state, near_miss_artifacts()); }

BENCHMARK(BM_ValidateWithAssuranceMappings)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateNearMissArtifacts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
