#include "repository/history_walk.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/parallel.hpp"

namespace vantorel::repository {

namespace {

// At most this many gits compare the commits at once: one walks the
// history from its oldest commit on, another from HEAD back, until they
// meet. Each walks its line in one query, so that what it reads of one
// commit (the trees, and the delta bases in the pack they come from) serves
// the next; a query started in the middle of a long history pays for
// reading its way in, which only a long walk spreads.
constexpr unsigned kMostWalkers = 2;

// Where the two walks of the commits stand: the one from the oldest commit
// has compared the first `from_oldest` of them, the one from HEAD the last
// `from_head`; once they meet, every commit has been compared, once. Safe
// to use from several threads.
class WalkMeeting {
 public:
  explicit WalkMeeting(std::size_t commits) : commits_(commits) {}

  // The walk from the oldest commit (or from HEAD) has compared one more:
  // false where the walks had met already (the other compared it).
  bool compared(bool from_head) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (from_oldest_ + from_head_ >= commits_) return false;
    ++(from_head ? from_head_ : from_oldest_);
    return true;
  }
  bool met() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return from_oldest_ + from_head_ >= commits_;
  }
  std::size_t commits() const { return commits_; }

 private:
  const std::size_t commits_;
  mutable std::mutex lock_;
  std::size_t from_oldest_ = 0;
  std::size_t from_head_ = 0;
};

// One walk of the commits (`commits`: rev-list's output, one name per
// line, each `line_bytes` long with its line feed): the sink of its
// diff-tree, which reads each commit's changes as they come.
class OneWalk final : public GitOutputSink {
 public:
  OneWalk(WalkMeeting& meeting, bool from_head, std::string_view commits, std::size_t line_bytes)
      : meeting_(meeting), from_head_(from_head), commits_(commits), line_bytes_(line_bytes) {}

  // The walk's input: each commit's name, then an empty line, in its order.
  std::string input() const {
    const std::size_t count = meeting_.commits();
    std::string text;
    text.reserve(count * (line_bytes_ + 1));
    for (std::size_t k = 0; k < count; ++k) {
      text += name_at(place_of(k));
      text += "\n\n";
    }
    return text;
  }

  bool take(std::string_view bytes) override {
    if (unreadable_) return false;
    const bool readable = reader_.take(bytes, [&](std::string_view named, std::vector<std::string>& added) {
      const std::size_t place = place_of(done_);
      // diff-tree names the commit whose changes it prints: the one asked.
      if (!named.empty() && named != name_at(place)) {
        unreadable_ = true;
        return false;
      }
      if (!meeting_.compared(from_head_)) return false;
      ++done_;
      for (std::string& path : added) additions_.push_back({place, {std::string(named), std::move(path)}});
      return true;
    });
    if (!readable && !meeting_.met()) unreadable_ = true;
    return readable && !meeting_.met();
  }
  bool enough() const override { return meeting_.met(); }

  // The commit this walk compares next (where it stopped), and whether it
  // had compared none before it.
  std::string next_commit() const { return std::string(name_at(place_of(done_))); }
  bool none_compared() const { return done_ == 0; }
  bool unreadable() const { return unreadable_; }
  std::vector<FoundAddition>& additions() { return additions_; }

 private:
  // The place of the k-th commit this walk compares.
  std::size_t place_of(std::size_t k) const { return from_head_ ? meeting_.commits() - 1 - k : k; }
  std::string_view name_at(std::size_t place) const {
    return commits_.substr(place * line_bytes_, line_bytes_ - 1);
  }

  WalkMeeting& meeting_;
  const bool from_head_;
  std::string_view commits_;
  const std::size_t line_bytes_;
  ComparisonReader reader_;
  std::size_t done_ = 0;
  bool unreadable_ = false;
  std::vector<FoundAddition> additions_;
};

// The diff-tree of a walk: every commit given on its standard input
// compared with its first parent, each change NUL-ended, at evidence/runs.
const std::vector<std::string>& comparison_command() {
  static const std::vector<std::string> command = {
      "diff-tree",          "--stdin",   "-r",         "-z", "--raw", "--root", "--no-renames",
      "--diff-merges=first-parent", "--diff-filter=AT", "--relative", "--", "evidence/runs"};
  return command;
}

// How one walk ended: none where it ended without a fault, leaving to the
// other what it did not compare.
std::optional<WalkOutcome> walk_failure(OneWalk& walk, RepositoryAnswer& added) {
  WalkOutcome failed;
  if (walk.unreadable()) {
    failed.kind = WalkOutcome::Kind::Unreadable;
    return failed;
  }
  if (added.outcome == RepositoryAnswer::Outcome::Answered) return std::nullopt;
  failed.kind = added.past_cpu_bound() ? WalkOutcome::Kind::PastBound
                : added.stalled()      ? WalkOutcome::Kind::Stalled
                                       : WalkOutcome::Kind::Unanswered;
  if (failed.kind != WalkOutcome::Kind::Unanswered) {
    failed.commit = walk.next_commit();
    failed.first = walk.none_compared();
  }
  failed.answer = std::move(added);
  return failed;
}

}  // namespace

WalkOutcome compare_with_first_parents(std::string_view commits, std::size_t line_bytes, const AskStreamed& ask) {
  const std::size_t count = commits.size() / line_bytes;
  WalkOutcome outcome;
  outcome.commits = count;
  if (count == 0) return outcome;
  WalkMeeting meeting(count);
  const unsigned walkers =
      static_cast<unsigned>(std::min<std::size_t>(platform::worker_count(0, kMostWalkers), count));
  std::vector<std::unique_ptr<OneWalk>> walks;
  for (unsigned w = 0; w < walkers; ++w)
    walks.push_back(std::make_unique<OneWalk>(meeting, w == 1, commits, line_bytes));
  std::vector<std::optional<WalkOutcome>> failed(walkers);
  platform::parallel_for(walkers, walkers, [&](std::size_t w) {
    OneWalk& walk = *walks[w];
    // Where no second thread could start, the first walk did everything.
    if (meeting.met()) return;
    RepositoryAnswer added = ask(comparison_command(), walk.input(), walk);
    failed[w] = walk_failure(walk, added);
  });
  const bool met = meeting.met();
  for (std::optional<WalkOutcome>& failure : failed) {
    if (!failure) continue;
    // A walk held up on a commit that the other walk then compared, with
    // every other, did no harm.
    const bool held_up = failure->kind == WalkOutcome::Kind::PastBound || failure->kind == WalkOutcome::Kind::Stalled;
    if (met && held_up) continue;
    failure->commits = count;
    return std::move(*failure);
  }
  if (!met) {
    outcome.kind = WalkOutcome::Kind::Unfinished;
    return outcome;
  }
  for (const auto& walk : walks)
    for (FoundAddition& found : walk->additions()) outcome.additions.push_back(std::move(found));
  // The walks ended in any order: the additions are taken in the walk's.
  std::stable_sort(outcome.additions.begin(), outcome.additions.end(),
                   [](const FoundAddition& a, const FoundAddition& b) { return a.place < b.place; });
  return outcome;
}

}  // namespace vantorel::repository
