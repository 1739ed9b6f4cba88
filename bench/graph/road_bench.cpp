// The "graph" road against baselines run in the same program, as ratios:
// - "graph" on a generated tree of 200,000 files in one commit shaped like a
//   real repository (realistic_tree.hpp: valid sources of the four parsed
//   languages, manifests, documents and the many files no adapter parses),
//   against `git ls-files -z | xargs -0 sha256sum` on the same tree (goal:
//   <= 1.0); the number of semantic workers the engine uses there is printed;
// - the same on a generated repository with 40,000 commits (goal: <= 1.0);
// - "graph" on a chain of 1,000 nested directories against 1,000 sibling
//   directories holding the same files (the cost must follow the number of
//   directories, not the depth);
// - the peak memory of "graph" against the size of its answer (goal: <= 2).
// The engine runs as a client starts it: one process per request.
//
// With --random-sources, also the former wide tree, whose ".rs" files are
// random letters: a stress case for the parsers' error recovery, not a
// picture of any repository.
//
// With --history-only, only the 40,000-commit case runs (quick to repeat while
// working on what a long history costs).
//
// Usage: graph_road_bench [engine-path] [work-directory] [--random-sources] [--history-only]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "realistic_tree.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the process and its waited-for children
  long peak_rss_kib = 0;
  std::size_t output_bytes = 0;
  int status = -1;
};

// Runs `argv` in `cwd` with `input` on standard input, counting (and
// dropping) its standard output.
Run run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& input) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    ::close(out[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Run result;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output_bytes += static_cast<std::size_t>(n);
  }
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_rss_kib = usage.ru_maxrss;
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Deterministic content of 100 to 1,100 bytes.
std::string content_for(int n) {
  const int size = 100 + (n * 7919) % 1000;
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  unsigned state = static_cast<unsigned>(n) * 2654435761u + 1;
  while (static_cast<int>(text.size()) < size) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (state >> 16) % 26));
    if ((state >> 8) % 17 == 0) text.push_back('\n');
  }
  return text;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// git fast-import text for one file given inline.
void import_file(std::ofstream& stream, const std::string& path, const std::string& content) {
  stream << "M 100644 inline " << path << "\ndata " << content.size() << "\n" << content << "\n";
}

void commit_header(std::ofstream& stream, int n, const std::string& message) {
  stream << "commit refs/heads/main\ncommitter Bench <bench@example.invalid> " << (1700000000 + n)
         << " +0000\ndata " << message.size() << "\n" << message << "\n";
}

const std::string kGit = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git";

// Imports `stream_file` into a new repository at `root` and makes its index
// that of the last commit (the working tree is written by the caller).
void import_repository(const fs::path& root, const fs::path& stream_file) {
  shell(kGit + " init -q -b main " + quote(root.string()));
  shell(kGit + " -C " + quote(root.string()) + " fast-import --quiet < " + quote(stream_file.string()));
  shell(kGit + " -C " + quote(root.string()) + " read-tree HEAD");
  fs::remove(stream_file);
}

// 200,000 files in one commit: 2,000 components of 100 files shaped like a
// real repository's packages.
void make_realistic_tree(const fs::path& root) {
  fs::create_directories(root);
  const fs::path stream_file = root.parent_path() / "realistic.import";
  std::ofstream stream(stream_file, std::ios::binary);
  commit_header(stream, 0, "tree");
  for (int c = 0; c < 2000; ++c) {
    vantorel::bench::realistic::component_files(c, [&](const std::string& path, const std::string& content) {
      fs::create_directories((root / path).parent_path());
      write_file(root / path, content);
      import_file(stream, path, content);
    });
  }
  stream.close();
  import_repository(root, stream_file);
}

// The former wide tree: 200,000 files in 10,000 directories, one commit, a
// third of them ".rs" files of random letters (see --random-sources).
void make_random_tree(const fs::path& root) {
  fs::create_directories(root);
  const fs::path stream_file = root.parent_path() / "wide.import";
  std::ofstream stream(stream_file, std::ios::binary);
  commit_header(stream, 0, "tree");
  int n = 0;
  for (int top = 0; top < 200; ++top) {
    for (int sub = 0; sub < 50; ++sub) {
      const std::string dir = "pkg_" + std::to_string(top) + "/mod_" + std::to_string(sub);
      fs::create_directories(root / dir);
      for (int f = 0; f < 20; ++f, ++n) {
        const std::string path = dir + "/file_" + std::to_string(f) + (f % 3 == 0 ? ".rs" : ".txt");
        const std::string content = content_for(n);
        write_file(root / path, content);
        import_file(stream, path, content);
      }
    }
  }
  stream.close();
  import_repository(root, stream_file);
}

// 2,000 files, then 40,000 commits changing one file each; one commit in a
// hundred adds an evidence run.
void make_long_history(const fs::path& root) {
  fs::create_directories(root);
  const fs::path stream_file = root.parent_path() / "long.import";
  std::ofstream stream(stream_file, std::ios::binary);
  std::vector<std::string> contents(2000);
  commit_header(stream, 0, "start");
  for (int f = 0; f < 2000; ++f) {
    contents[f] = content_for(f);
    import_file(stream, "src/part_" + std::to_string(f / 20) + "/file_" + std::to_string(f) + ".txt", contents[f]);
  }
  int evidence = 0;
  for (int c = 1; c <= 40000; ++c) {
    commit_header(stream, c, "change " + std::to_string(c));
    const int f = c % 2000;
    contents[f] = content_for(f) + std::to_string(c) + "\n";
    import_file(stream, "src/part_" + std::to_string(f / 20) + "/file_" + std::to_string(f) + ".txt", contents[f]);
    if (c % 100 == 0) {
      ++evidence;
      import_file(stream, "evidence/runs/EV-" + std::to_string(evidence) + ".json",
                  "{\"id\":\"EV-" + std::to_string(evidence) + "\"}\n");
    }
  }
  stream.close();
  for (int f = 0; f < 2000; ++f) {
    const fs::path file = root / ("src/part_" + std::to_string(f / 20)) / ("file_" + std::to_string(f) + ".txt");
    fs::create_directories(file.parent_path());
    write_file(file, contents[f]);
  }
  fs::create_directories(root / "evidence" / "runs");
  for (int e = 1; e <= evidence; ++e)
    write_file(root / "evidence" / "runs" / ("EV-" + std::to_string(e) + ".json"),
               "{\"id\":\"EV-" + std::to_string(e) + "\"}\n");
  import_repository(root, stream_file);
}

// 1,000 directories with one file each: nested in one chain, or side by side.
void make_directories(const fs::path& root, bool nested) {
  fs::path dir = root;
  for (int i = 0; i < 1000; ++i) {
    dir = nested ? dir / "d" : root / ("d" + std::to_string(i));
    fs::create_directories(dir);
    write_file(dir / "f.txt", content_for(i));
  }
}

fs::path request_file(const fs::path& work, const fs::path& root, const std::string& name) {
  const fs::path file = work / name;
  write_file(file,
             "{\"protocol\":\"vantorel-engine\",\"protocol_version\":1,\"request_id\":\"b\",\"operation\":\"graph\","
             "\"root\":\"" + root.string() + "\"}");
  return file;
}

// The best of `rounds` runs of each, alternating (after one warm-up of each).
std::pair<Run, Run> best_of(int rounds, const std::vector<std::string>& a, const fs::path& a_cwd,
                            const fs::path& a_input, const std::vector<std::string>& b, const fs::path& b_cwd,
                            const fs::path& b_input) {
  Run best_a = run(a, a_cwd, a_input);
  Run best_b = run(b, b_cwd, b_input);
  best_a.seconds = best_b.seconds = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const Run ra = run(a, a_cwd, a_input);
    const Run rb = run(b, b_cwd, b_input);
    if (ra.status != 0 || rb.status != 0) {
      std::fprintf(stderr, "a run failed: %d %d\n", ra.status, rb.status);
      std::exit(1);
    }
    if (ra.seconds < best_a.seconds) best_a = ra;
    if (rb.seconds < best_b.seconds) best_b = rb;
  }
  return {best_a, best_b};
}

}  // namespace

int main(int argc, char** argv) {
  bool random_sources = false;
  bool history_only = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--random-sources")
      random_sources = true;
    else if (std::string(argv[i]) == "--history-only")
      history_only = true;
    else
      positional.push_back(argv[i]);
  }
  const std::string engine = fs::absolute(positional.size() > 0 ? positional[0] : VANTOREL_ENGINE_PATH).string();
  const bool given_work = positional.size() > 1;
  fs::path work;
  if (given_work) {
    work = positional[1];
    fs::create_directories(work);
  } else {
    std::string pattern = (fs::temp_directory_path() / "vantorel-road-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
  }
  work = fs::canonical(work);
  const fs::path null_input = "/dev/null";
  const std::vector<std::string> baseline = {"/bin/sh", "-c", "git ls-files -z | xargs -0 sha256sum"};
  constexpr int kRounds = 3;

  // The engine parses on min(hardware threads, 8) workers when, as here,
  // there are thousands of files to parse.
  const unsigned workers = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u);
  auto wide_case = [&](const char* label, const fs::path& tree, void (*make)(const fs::path&), const char* name) {
    if (!fs::exists(tree / ".git")) make(tree);
    const fs::path request = request_file(work, tree, name);
    auto [graph, base] = best_of(kRounds, {engine}, work, request, baseline, tree, null_input);
    std::printf("graph / ls-files+sha256sum, %s: %.3f  (%.3f s / %.3f s; graph CPU %.2f s, %u semantic workers)\n",
                label, graph.seconds / base.seconds, graph.seconds, base.seconds, graph.cpu_seconds, workers);
    std::printf("graph peak memory / answer size, %s: %.3f  (%.1f MiB / %.1f MiB)\n", label,
                static_cast<double>(graph.peak_rss_kib) * 1024.0 / static_cast<double>(graph.output_bytes),
                static_cast<double>(graph.peak_rss_kib) / 1024.0, static_cast<double>(graph.output_bytes) / 1048576.0);
  };
  if (!history_only) wide_case("200,000 files, one commit", work / "realistic", make_realistic_tree, "realistic.json");
  if (random_sources && !history_only)
    wide_case("200,000 files, random-letter .rs (stress)", work / "wide", make_random_tree, "wide.json");

  const fs::path history = work / "history";
  if (!fs::exists(history / ".git")) make_long_history(history);
  const fs::path history_request = request_file(work, history, "history.json");
  auto [history_graph, history_base] =
      best_of(kRounds, {engine}, work, history_request, baseline, history, null_input);
  std::printf("graph / ls-files+sha256sum, 40,000 commits:            %.3f  (%.3f s / %.3f s)\n",
              history_graph.seconds / history_base.seconds, history_graph.seconds, history_base.seconds);
  if (history_only) {
    if (!given_work) fs::remove_all(work);
    return 0;
  }

  const fs::path chain = work / "chain";
  const fs::path flat = work / "flat";
  if (!fs::exists(chain)) make_directories(chain, true);
  if (!fs::exists(flat)) make_directories(flat, false);
  const fs::path chain_request = request_file(work, chain, "chain.json");
  const fs::path flat_request = request_file(work, flat, "flat.json");
  auto [chain_graph, flat_graph] = best_of(kRounds, {engine}, work, chain_request, {engine}, work, flat_request);
  // The chain's answer is larger by itself (every id and path repeats its
  // ancestors), so the time is also given per byte of answer.
  std::printf("graph of 1,000 nested / 1,000 sibling directories:     %.3f  (%.3f s / %.3f s)\n",
              chain_graph.seconds / flat_graph.seconds, chain_graph.seconds, flat_graph.seconds);
  std::printf("  the same per byte of answer:                         %.3f  (%.1f MiB / %.1f MiB)\n",
              (chain_graph.seconds / static_cast<double>(chain_graph.output_bytes)) /
                  (flat_graph.seconds / static_cast<double>(flat_graph.output_bytes)),
              static_cast<double>(chain_graph.output_bytes) / 1048576.0,
              static_cast<double>(flat_graph.output_bytes) / 1048576.0);

  if (!given_work) fs::remove_all(work);
  return 0;
}
