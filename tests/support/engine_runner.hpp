// Runs the built engine executable on one request, for end-to-end tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vantorel::testing {

struct EngineRun {
  std::string out;
  std::string err;
  int exit_code = -1;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Feeds `input` to the engine's standard input (from `cwd` when given) and
// collects both output streams and the exit code.
inline EngineRun run_engine(std::string_view input, const std::filesystem::path& cwd = {}) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/vantorel-run-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    in.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  std::string cmd;
  if (!cwd.empty()) cmd += "cd '" + cwd.string() + "' && ";
  cmd += "'" + std::string(VANTOREL_ENGINE_PATH) + "' < '" + (dir / "in").string() + "' > '" +
         (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  int status = std::system(cmd.c_str());
  EngineRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(dir / "out");
  run.err = read_file(dir / "err");
  fs::remove_all(dir);
  return run;
}

// A request object with the protocol's name and version and the given operation.
inline std::string request(std::string_view operation, std::string_view extra = "") {
  std::string r = R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"t-1","operation":")";
  r += operation;
  r += "\"";
  if (!extra.empty()) {
    r += ",";
    r += extra;
  }
  r += "}";
  return r;
}

}  // namespace vantorel::testing
