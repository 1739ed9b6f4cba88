// The bounds of one finding: every text of it, and every list, has a most
// size, so that however a record is made (a name of megabytes that a finding
// quotes, say) an answer that lists findings stays bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "types/diagnostic.hpp"

namespace vantorel::types {

// The most bytes of a finding's message that an answer keeps. A longer one
// (quoting a long value of a record, say) keeps its first bytes, cut on a
// UTF-8 boundary, then "…" and how many bytes were cut: "…(31457009 bytes
// cut)".
inline constexpr std::size_t kMaxMessageBytes = 2048;
// The most bytes of each other text of a finding (its path, field and record,
// each of its related records and suggested actions), cut the same way. As
// long as the longest path the system opens (PATH_MAX), so that a path a
// finding names is never cut; a location inside a record that quotes a long
// member name is.
inline constexpr std::size_t kMaxMemberBytes = 4096;
// The most elements of a finding's list (related records, suggested
// actions). A longer list keeps its first ones and ends with one more
// element, "…(N more cut)".
inline constexpr std::size_t kMaxListMembers = 16;

// `text` when it has at most `max_bytes` bytes; else its first bytes (never
// ending inside a character), "…" and the number of bytes cut. A text already
// in that form (its first bytes, then "…(N bytes cut)") is left as it is, so
// that a value cut where it is quoted is not cut again where the finding
// enters.
std::string cut_text(std::string text, std::size_t max_bytes);

// The cut form of a text given piece by piece, as cut_text gives it of the
// whole, holding no more than `max_bytes` + 1 bytes of it: a piece quoting a
// value of megabytes costs no copy of it.
class TextCut {
 public:
  explicit TextCut(std::size_t max_bytes) : max_(max_bytes) {}
  TextCut& append(std::string_view piece) { return append(piece, piece.size()); }
  // A piece of `whole_bytes` bytes, given by its first bytes `shown` (at
  // least `max_bytes` + 1 of them when it is longer).
  TextCut& append(std::string_view shown, std::size_t whole_bytes);
  std::string finish() &&;

 private:
  std::size_t max_;
  std::string kept_;
  std::size_t total_ = 0;
  bool gap_ = false;  // a piece gave fewer bytes than were to be kept
};
// The same for the message bound.
inline std::string cut_message(std::string message) { return cut_text(std::move(message), kMaxMessageBytes); }
// A list within kMaxListMembers elements of kMaxMemberBytes each.
std::vector<std::string> cut_list(std::vector<std::string> list);

// The finding with every member within its bound.
Diagnostic bounded(Diagnostic diagnostic);

// The most findings one answer lists, whatever the operation. Past them (or
// past kMaxListedFindingBytes) an answer lists one more finding, coded
// kNotListedCode, saying how many it leaves out.
inline constexpr std::size_t kMaxListedFindings = 10'000;
// The most bytes the findings one answer lists take, each measured as it is
// written (see encoded_bytes). An answer that carries its findings twice
// (in its result and beside it) carries at most twice this.
inline constexpr std::size_t kMaxListedFindingBytes = std::size_t{4} << 20;
inline constexpr std::string_view kNotListedCode = "diagnostics.not-listed";

// The two bounds of a list of findings together: the answer's, unless a test
// lowers them.
struct ListBounds {
  std::size_t findings = kMaxListedFindings;
  std::size_t bytes = kMaxListedFindingBytes;
};

// The bytes `text` takes written as a JSON string, quotes and escapes included.
std::size_t encoded_bytes(std::string_view text);
// The bytes a finding takes written in an answer: its texts as JSON strings
// and a fixed allowance for its keys and punctuation. Never less than what
// the writer writes.
std::size_t encoded_bytes(const Diagnostic& diagnostic);

}  // namespace vantorel::types
