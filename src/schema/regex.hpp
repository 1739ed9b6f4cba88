// Regular expressions on top of PCRE2, safe for patterns that come from
// repository content.
//
// Two syntaxes are accepted:
// - Ecma262: the dialect JSON Schema patterns are written in. The pattern is
//   translated to PCRE2: \d, \w and \b are ASCII, \s is ECMAScript white space
//   and line terminators, "." stops at line terminators, "$" matches only at
//   the end, \uXXXX (surrogate pairs joined) and \u{X...} name code points, and
//   constructs that ECMAScript does not know (possessive quantifiers, inline
//   flags, \A, \z, ...) are syntax errors.
// - Pcre2: the pattern is PCRE2 syntax as written, with the flags of the
//   options.
// - Research: the dialect research metadata writes its patterns in. Inline
//   flags (?i), (?m), (?s) (also negated and as (?flags:...)), Unicode-aware
//   \d, \w, \s and \b, \u{X} and \x{X} code points, greedy and lazy repetition,
//   classes, plain, non-capturing and named groups, leftmost-first
//   alternation; "$" without (?m) matches only at the very end. Everything
//   else is refused: look-around, back-references (numbered, named,
//   relative), atomic groups, possessive quantifiers, recursion and
//   subroutine calls, conditionals, callouts, backtracking verbs, \K. The
//   pattern is re-emitted token by token, so PCRE2 sees exactly what the
//   dialect check parsed.
//
// Every search runs under a step limit and PCRE2's match, depth and heap
// limits, so a pathological pattern ends with a Limit error instead of
// hanging; callers must treat that error as a failure, never as "no match".
// Searches may also share a SearchBudget of steps, past which they fail too
// (a Budget error). Matching works on code points: the subject must be valid
// UTF-8 (anything else is a Subject error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vantorel::schema {

enum class RegexSyntax : std::uint8_t { Ecma262, Pcre2, Research };

struct RegexOptions {
  RegexSyntax syntax = RegexSyntax::Ecma262;
  // "^" and "$" also match at line breaks.
  bool multiline = false;
  // "." also matches line breaks.
  bool dot_all = false;
  // \d, \w, \s and \b follow Unicode properties (Pcre2 syntax only).
  bool unicode_classes = false;
  // Refuses look-ahead, look-behind and back-references (Pcre2 syntax only;
  // the Ecma262 dialect keeps them, as ECMAScript has them).
  bool reject_lookaround_and_backreferences = false;
  // Limits of one search. A step is the matcher trying one item of the
  // pattern at one place of the subject (backtracking retries count again);
  // the step limit bounds the time of the whole search (10 million steps
  // take about 0.2 s). PCRE2's own limits (see pcre2_set_match_limit and
  // friends) are counted afresh at every start position, so alone they
  // bound nothing over a long subject: a pattern that stays under the match
  // limit at every position of 100 kB of text can search for a minute. The
  // match limit still ends runaway backtracking at one position early, the
  // heap limit bounds the memory of backtracking; the depth limit is left as
  // high as the match limit so that long subjects of repeated groups still
  // match.
  std::uint64_t step_limit = 10'000'000;
  std::uint32_t match_limit = 1'000'000;
  std::uint32_t depth_limit = 1'000'000;
  std::uint32_t heap_limit_kib = 64 * 1024;
};

// Steps that several searches share: each search given the budget takes its
// steps from it, and fails (a Budget error) when it runs out, so that a
// caller running searches it does not control (patterns or texts of a
// repository) bounds all of them together, not one at a time.
class SearchBudget {
 public:
  explicit SearchBudget(std::uint64_t steps) : remaining_(steps) {}
  std::uint64_t remaining() const { return remaining_; }
  bool spent() const { return remaining_ == 0; }
  void spend(std::uint64_t steps) { remaining_ = steps < remaining_ ? remaining_ - steps : 0; }

 private:
  std::uint64_t remaining_;
};

struct RegexError {
  enum class Kind : std::uint8_t {
    Limit,    // the search hit one of its limits
    Budget,   // the shared budget was spent, before or during the search
    Subject,  // the subject is not valid UTF-8, or another matching failure
  };
  Kind kind;
  std::string message;
};

// One match: byte offsets into the subject; groups[0] is the whole match,
// groups[i] capture group i (absent when the group did not take part).
struct RegexMatch {
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
  std::size_t start() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
};

class Regex {
 public:
  // Compiles `pattern`; the error text explains a syntax error (with the
  // offset into the pattern where PCRE2 gives one).
  static Result<Regex, std::string> compile(std::string_view pattern, const RegexOptions& options = {});

  // True when the pattern matches anywhere in `subject` (unanchored search).
  // With a budget, the search takes its steps from it; once it is spent, no
  // search runs.
  Result<bool, RegexError> search(std::string_view subject, SearchBudget* budget = nullptr) const;
  // The leftmost match at or after byte `from`, with its capture groups.
  Result<std::optional<RegexMatch>, RegexError> find(std::string_view subject, std::size_t from = 0,
                                                     SearchBudget* budget = nullptr) const;

  // The pattern as given to compile.
  const std::string& pattern() const;
  // Number of capture groups.
  std::size_t group_count() const;

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  struct Compiled;

 private:
  explicit Regex(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// The PCRE2 text of a research-dialect pattern, or why the dialect refuses
// it (exposed for tests and fuzzing).
Result<std::string, std::string> translate_research(std::string_view pattern);

}  // namespace vantorel::schema
