// Walking, fingerprinting and showing the files of a synthetic tree. The
// per-file cost must stay flat as the tree grows (items_per_second roughly
// constant across sizes): each file is visited once and hashed once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "repository/walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

// A tree of `files` files of 1 KiB, 32 files per directory, directories
// nested three levels deep, built once per size.
class Tree {
 public:
  explicit Tree(int files) {
    root_ = fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-bench-"));
    const std::string content(1024, 'x');
    for (int i = 0; i < files; ++i) {
      const int d = i / 32;
      const fs::path dir = root_ / ("p" + std::to_string(d / 256)) / ("q" + std::to_string(d / 16 % 16)) /
                           ("r" + std::to_string(d % 16));
      if (i % 32 == 0) fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i) + ".rs")) << content << i;
    }
  }
  ~Tree() { (void)platform::remove_dir_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Tree& tree(int files) {
  static std::map<int, std::unique_ptr<Tree>> trees;
  auto& slot = trees[files];
  if (!slot) slot = std::make_unique<Tree>(files);
  return *slot;
}

void BM_WalkRepositoryFiles(benchmark::State& state) {
  const Tree& t = tree(static_cast<int>(state.range(0)));
  const repository::RepositoryHandle handle(t.root(), repository::NativeGitRunner::shared({}));
  const repository::GitFacts facts;
  for (auto _ : state) {
    auto walk = repository::walk_repository_files(handle, t.root(), facts);
    benchmark::DoNotOptimize(walk);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The source projection's road: walk, then the display path and the
// fingerprint of every file.
void BM_WalkAndFingerprintEachFile(benchmark::State& state) {
  const Tree& t = tree(static_cast<int>(state.range(0)));
  const repository::RepositoryHandle handle(t.root(), repository::NativeGitRunner::shared({}));
  const repository::GitFacts facts;
  for (auto _ : state) {
    std::size_t digests = 0;
    for (const fs::path& file : repository::walk_repository_files(handle, t.root(), facts).files) {
      const std::string shown = repository::display_path(handle.root(), file);
      digests += repository::path_fingerprint(handle.root(), file).has_value() + shown.empty();
    }
    benchmark::DoNotOptimize(digests);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DirectoryFingerprint(benchmark::State& state) {
  const Tree& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto print = repository::path_fingerprint(t.root(), t.root());
    benchmark::DoNotOptimize(print);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_WalkRepositoryFiles)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndFingerprintEachFile)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectoryFingerprint)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
