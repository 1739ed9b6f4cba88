#include "repository/git_reasons.hpp"

#include <signal.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "base/function_ref.hpp"
#include "json/text.hpp"

namespace vantorel::repository {

void for_each_said_line(std::string_view stderr_bytes, FunctionRef<bool(std::string_view)> f) {
  while (!stderr_bytes.empty()) {
    const std::size_t feed = stderr_bytes.find('\n');
    std::string_view line = stderr_bytes.substr(0, feed);
    stderr_bytes = feed == std::string_view::npos ? std::string_view() : stderr_bytes.substr(feed + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (f(line)) return;
  }
}

namespace {

// `line` without git's "fatal: " or "error: " before it.
std::string_view without_level(std::string_view line) {
  for (std::string_view level : {std::string_view("fatal: "), std::string_view("error: ")})
    if (line.starts_with(level)) return line.substr(level.size());
  return line;
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// git's words, in the C locale, for an object it holds and cannot read
// whole: a loose object that does not inflate, has bytes after its stream,
// is empty or does not hash to its name; a pack that does not match its
// index, is cut short, or holds an object that does not unpack.
bool says_damaged(std::string_view line) {
  static constexpr std::array<std::string_view, 9> kSigns = {"corrupt loose object",
                                                             "hash mismatch",
                                                             "inflate: data stream error",
                                                             "garbage at end of loose object",
                                                             "is corrupt",
                                                             "does not match index",
                                                             "too short to be a packfile",
                                                             "bad packed object CRC",
                                                             "failed to read object"};
  for (std::string_view sign : kSigns)
    if (contains(line, sign)) return true;
  const std::string_view said = without_level(line);
  if (said.starts_with("unable to unpack ")) return true;
  if (said.starts_with("unable to parse ") && said.ends_with(" header")) return true;
  return said.starts_with("object file ") && said.ends_with(" is empty");
}

// The object a line of git's says it lacks, in the forms git words it
// ("Could not read {id}", "unable to read tree {id}", "bad object {id}",
// "cannot simplify commit {id} (because of {id})", "could not fetch {id}
// from promisor remote"); empty where the line names none.
std::string_view lacked_object(std::string_view line) {
  line = without_level(line);
  static constexpr std::array<std::string_view, 6> kBefore = {"could not fetch ", "unable to read tree ",
                                                              "unable to read ",  "Could not read ",
                                                              "bad object ",      "Failed to traverse parents of commit "};
  std::string_view id;
  for (std::string_view before : kBefore) {
    if (!line.starts_with(before)) continue;
    id = line.substr(before.size());
    if (before == "could not fetch ") id = id.substr(0, id.find(' '));
    break;
  }
  constexpr std::string_view kBecause = " (because of ";
  if (line.starts_with("cannot simplify commit ") && contains(line, kBecause) && line.ends_with(")")) {
    id = line.substr(line.find(kBecause) + kBecause.size());
    id.remove_suffix(1);
  }
  return is_object_name(id) ? id : std::string_view();
}

// Whether a line says the repository is a partial clone whose promisor
// remote git would fetch from: git asked for the object there (the engine
// allows no transport, so the fetch fails), or its transport was refused.
bool says_promisor(std::string_view line) {
  line = without_level(line);
  constexpr std::string_view kTransport = "transport '";
  constexpr std::string_view kNotAllowed = "' not allowed";
  if (line.ends_with(" from promisor remote")) return true;
  return line.starts_with(kTransport) && line.ends_with(kNotAllowed) &&
         line.size() > kTransport.size() + kNotAllowed.size();
}

// git's words for a line of objects/info/alternates that names a
// directory it cannot use.
bool says_alternate_gone(std::string_view line) {
  return contains(line, "alternate object path") || contains(line, "objects/info/alternates") ||
         contains(line, "alternate object stores");
}

// git's words for a memory, thread or mapping it could not have.
bool says_out_of_memory(std::string_view line) {
  return contains(line, "Out of memory") || contains(line, "out of memory") ||
         contains(line, "Cannot allocate memory") || contains(line, "unable to create thread") ||
         contains(line, "mmap failed");
}

// git's words that refuse the repository where a ".git" is: ownership
// (safe.directory) is the one with a way out of its own.
constexpr std::string_view kDubiousOwnership = "detected dubious ownership in repository at ";

// The two ways out of git's refusal of a repository that another user owns,
// both the user's own: the engine never passes git a setting that
// overrides the refusal.
std::string dubious_ownership_remedy(std::string_view said, const std::string& root) {
  std::string_view directory = said.substr(kDubiousOwnership.size());
  if (directory.size() >= 2 && directory.front() == '\'' && directory.back() == '\'')
    directory = directory.substr(1, directory.size() - 2);
  const std::string named = directory.empty() ? root : std::string(directory);
  // Without HOME (nor a file named in GIT_CONFIG_GLOBAL), `git config
  // --global` has no file to write, and says so: the file is then named.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!set("HOME") && !set("GIT_CONFIG_GLOBAL"))
    return "run the engine as the user who owns the checkout, or mark the directory safe in your own git "
           "configuration: HOME is unset, so name a file for it in GIT_CONFIG_GLOBAL, both where you mark it and "
           "in the engine's environment (`export GIT_CONFIG_GLOBAL=<a file you can write>`, then `git config "
           "--global --add safe.directory " +
           named + "`), then send the request again";
  return "run the engine as the user who owns the checkout, or mark the directory safe in your own git "
         "configuration (`git config --global --add safe.directory " +
         named + "`), then send the request again";
}

constexpr std::string_view kEngineResourcesRemedy =
    "give the engine more memory or resources (its address-space, thread or open-file limits), then send the "
    "request again";
constexpr std::string_view kSignalRemedy =
    "send the request again, which may help; if git ends the same way, look for what stops it (a memory limit, the "
    "system's out-of-memory killer)";
constexpr std::string_view kCrashRemedy =
    "send the request again; if git crashes the same way, run `git fsck` in the root (a damaged object can make a "
    "git crash) and use another version of git";
constexpr std::string_view kMissingObjectRemedy =
    "fetch the objects the clone lacks from its remote (`git fetch --refetch --no-filter` in the root; the engine "
    "lets git fetch nothing), or clone the repository anew without --filter; then send the request again";
constexpr std::string_view kAlternatesRemedy =
    "remove or correct the line of the repository's objects/info/alternates that names it (`git rev-parse "
    "--git-path objects/info/alternates` in the root names that file), then send the request again";

// The name of a signal that a process raises upon itself, with what it
// means: a crash or an abort. None for a signal sent from outside.
std::optional<std::string_view> own_signal(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    default: return std::nullopt;
  }
}

std::string doing_or_query(std::string_view doing) {
  return doing.empty() ? std::string("running a query") : std::string(doing);
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t bound) {
  std::string shown = json::utf8_lossy(text.substr(0, bound));
  if (text.size() > bound) shown += "...";
  return shown;
}

std::string quoted_git_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return bounded_text(line, 300);
}

std::string complaint(std::string_view stderr_bytes) {
  std::string_view told;
  std::string_view plain;
  std::string_view first;
  bool any = false;
  for_each_said_line(stderr_bytes, [&](std::string_view line) {
    if (!any) {
      first = line;
      any = true;
    }
    if (line.starts_with("fatal: ") || line.starts_with("error: ")) {
      told = line;
      return true;
    }
    if (plain.empty() && !line.empty() && !line.starts_with("hint:") && !line.starts_with("warning: ")) plain = line;
    return false;
  });
  std::string_view line = !told.empty() ? told : !plain.empty() ? plain : first;
  if (line.starts_with("fatal: ")) line.remove_prefix(7);
  return json::utf8_lossy(line);
}

std::optional<GitUnanswered> object_trouble(const fs::path& root, std::string_view stderr_bytes,
                                            std::string_view doing) {
  const std::string shown = root.string();
  std::optional<std::string_view> damaged, lacking, alternate, memory;
  bool promisor = false;
  for_each_said_line(stderr_bytes, [&](std::string_view line) {
    if (says_out_of_memory(line) && !memory) memory = line;
    if (says_damaged(line) && !damaged) damaged = line;
    if (says_alternate_gone(line) && !alternate) alternate = line;
    if (says_promisor(line)) promisor = true;
    if (!lacking && !lacked_object(line).empty()) lacking = line;
    return false;
  });
  if (memory)
    return GitUnanswered{"git ran out of memory or resources while " + doing_or_query(doing) +
                             " in the repository of " + shown + ": " + quoted_git_line(*memory),
                         std::string(kEngineResourcesRemedy)};
  if (damaged)
    return GitUnanswered{"git found a damaged object in the repository of " + shown + ": " + quoted_git_line(*damaged),
                         std::string(kFsckRemedy)};
  if (alternate)
    return GitUnanswered{"git cannot use an object directory that the repository of " + shown +
                             " borrows objects from: " + quoted_git_line(*alternate),
                         std::string(kAlternatesRemedy)};
  if (promisor) {
    // The line that names the object, else the transport's refusal: a
    // query that only reads asks for a transport only to fetch what a
    // partial clone lacks.
    std::optional<std::string_view> said = lacking;
    if (!said)
      for_each_said_line(stderr_bytes, [&](std::string_view line) {
        if (says_promisor(line)) said = line;
        return said.has_value();
      });
    return GitUnanswered{"git could not read an object of its own in the repository of " + shown +
                             " (a partial clone that lacks it): " + quoted_git_line(without_level(*said)),
                         std::string(kMissingObjectRemedy)};
  }
  if (lacking)
    return GitUnanswered{"git found an object missing from the repository of " + shown + ": " +
                             quoted_git_line(without_level(*lacking)),
                         std::string(kFsckRemedy)};
  return std::nullopt;
}

std::string_view unfinished_remedy(const GitError& error) {
  switch (error.kind) {
    case GitErrorKind::TimedOut: return kNoProgressRemedy;
    case GitErrorKind::Stalled: return kWaitingGitRemedy;
    case GitErrorKind::Starved: return kBusyMachineRemedy;
    case GitErrorKind::Resources: return kEngineResourcesRemedy;
    case GitErrorKind::Failed: break;
  }
  return kCheckGitRemedy;
}

GitUnanswered git_unanswered(const fs::path& root, const Result<GitOutput, GitError>& answer, std::string_view doing) {
  const std::string shown = root.string();
  if (!answer) {
    const GitError& error = answer.error();
    switch (error.kind) {
      case GitErrorKind::Resources:
        return {"the engine could not run git for " + shown + ", out of memory or resources: " + error.text(),
                std::string(kEngineResourcesRemedy)};
      case GitErrorKind::TimedOut:
        return {"git made no progress while " + doing_or_query(doing) + " in the repository of " + shown + ": " +
                    error.text(),
                std::string(kNoProgressRemedy)};
      case GitErrorKind::Stalled:
        return {"git waited for something that did not answer while " + doing_or_query(doing) +
                    " in the repository of " + shown + ": " + error.text(),
                std::string(kWaitingGitRemedy)};
      case GitErrorKind::Starved:
        return {"the machine gave git no CPU time while " + doing_or_query(doing) + " in the repository of " + shown +
                    ": " + error.text(),
                std::string(kBusyMachineRemedy)};
      case GitErrorKind::Failed: break;
    }
    return {"git cannot answer for " + shown + ": " + error.text(), std::string(kCheckGitRemedy)};
  }
  const ExitStatus& status = answer->status;
  if (!status.code && status.signal) {
    const std::string ended = "git ended on signal " + std::to_string(*status.signal);
    if (std::optional<std::string_view> own = own_signal(*status.signal))
      return {ended + " (" + std::string(*own) + ") while " + doing_or_query(doing) + " in the repository of " +
                  shown + ": git " + (*status.signal == SIGABRT ? "aborted" : "crashed") +
                  " by itself before it answered",
              std::string(kCrashRemedy)};
    // Ended from outside (killed, or out of memory): git refused nothing.
    return {ended + " while " + doing_or_query(doing) + " in the repository of " + shown +
                ", stopped from outside (killed, or out of memory) before it answered",
            std::string(kSignalRemedy)};
  }
  if (std::optional<GitUnanswered> trouble = object_trouble(root, answer->stderr_bytes, doing))
    return std::move(*trouble);
  const std::string said = complaint(answer->stderr_bytes);
  if (said.empty())
    return {"git exited with " + std::to_string(status.code.value_or(0)) + " and said nothing while " +
                doing_or_query(doing) + " in the repository of " + shown,
            std::string(kCheckGitRemedy)};
  std::string remedy(kFixWhatGitNames);
  if (said.rfind(kDubiousOwnership, 0) == 0) remedy = dubious_ownership_remedy(said, shown);
  return {"git refuses the repository of " + shown + ": " + said, std::move(remedy)};
}

}  // namespace vantorel::repository
