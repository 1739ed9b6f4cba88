#include "types/finding_bounds.hpp"

namespace vantorel::types {

namespace {

constexpr std::string_view kEllipsis = "\u2026(";
constexpr std::string_view kBytesCut = " bytes cut)";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `text` is already a cut form within `max_bytes`: at most that many
// bytes, then "…(N bytes cut)" with N a count of at most 20 digits (a
// 64-bit count), so that the form itself stays bounded.
bool in_cut_form(std::string_view text, std::size_t max_bytes) {
  if (!text.ends_with(kBytesCut)) return false;
  const std::size_t mark = text.rfind(kEllipsis);
  if (mark == std::string_view::npos || mark > max_bytes) return false;
  const std::string_view digits =
      text.substr(mark + kEllipsis.size(), text.size() - kBytesCut.size() - mark - kEllipsis.size());
  return !digits.empty() && digits.size() <= 20 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

TextCut& TextCut::append(std::string_view shown, std::size_t whole_bytes) {
  total_ += whole_bytes;
  if (gap_ || kept_.size() > max_) return *this;
  const std::size_t wanted = max_ + 1 - kept_.size();
  kept_.append(shown.substr(0, wanted));
  if (shown.size() < std::min(wanted, whole_bytes)) gap_ = true;
  return *this;
}

std::string TextCut::finish() && {
  if (total_ <= max_ && !gap_) return std::move(kept_);
  std::size_t kept = std::min(max_, kept_.size());
  // Never inside a character: back to the start of the one the cut meets.
  if (kept < kept_.size()) {
    while (kept > 0 && is_continuation(kept_[kept])) --kept;
  } else {
    // The bytes kept end here: drop a character they hold only the start of.
    std::size_t lead = kept;
    while (lead > 0 && kept - lead < 4 && is_continuation(kept_[lead - 1])) --lead;
    if (lead > 0) {
      const auto first = static_cast<unsigned char>(kept_[lead - 1]);
      const std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
      if (lead - 1 + length > kept) kept = lead - 1;
    }
  }
  // A new string: the long one's memory goes with it.
  std::string out(kept_, 0, kept);
  out += kEllipsis;
  out += std::to_string(total_ - kept);
  out += kBytesCut;
  return out;
}

std::string cut_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes || in_cut_form(text, max_bytes)) return text;
  return std::move(TextCut(max_bytes).append(text)).finish();
}

std::vector<std::string> cut_list(std::vector<std::string> list) {
  if (list.size() > kMaxListMembers) {
    const std::size_t more = list.size() - kMaxListMembers;
    list.resize(kMaxListMembers);
    list.push_back("\u2026(" + std::to_string(more) + " more cut)");
  }
  for (std::string& element : list) element = cut_text(std::move(element), kMaxMemberBytes);
  return list;
}

Diagnostic bounded(Diagnostic diagnostic) {
  diagnostic.message = cut_message(std::move(diagnostic.message));
  for (std::optional<std::string>* text : {&diagnostic.path, &diagnostic.record, &diagnostic.field})
    if (*text) **text = cut_text(std::move(**text), kMaxMemberBytes);
  for (std::optional<std::vector<std::string>>* list : {&diagnostic.related_records, &diagnostic.suggested_actions})
    if (*list) **list = cut_list(std::move(**list));
  return diagnostic;
}

std::size_t encoded_bytes(std::string_view text) {
  std::size_t bytes = 2;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '"' || u == '\\' || u == '\b' || u == '\t' || u == '\n' || u == '\f' || u == '\r')
      bytes += 2;
    else if (u < 0x20)
      bytes += 6;
    else
      ++bytes;
  }
  return bytes;
}

std::size_t encoded_bytes(const Diagnostic& diagnostic) {
  // Keys, colons, commas and braces of every member a finding may have, and
  // its severity's text.
  constexpr std::size_t kKeysAndPunctuation = 160;
  std::size_t bytes = kKeysAndPunctuation + encoded_bytes(diagnostic.code) + encoded_bytes(diagnostic.message);
  for (const std::optional<std::string>* text : {&diagnostic.path, &diagnostic.record, &diagnostic.field})
    if (*text) bytes += encoded_bytes(**text);
  for (const std::optional<std::vector<std::string>>* list : {&diagnostic.related_records, &diagnostic.suggested_actions})
    if (*list)
      for (const std::string& element : **list) bytes += encoded_bytes(element) + 1;
  return bytes;
}

}  // namespace vantorel::types
