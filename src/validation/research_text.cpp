// The research families' view of document text: the pattern dialect with
// its limits, the built-in patterns, and the Markdown scanners.
#include <cstdlib>
#include <utility>

#include "json/text.hpp"
#include "validation/research.hpp"

namespace vantorel::validation {

namespace {

// Decodes the code point at `at` of valid UTF-8 (loader texts always are);
// `length` receives its byte count. A stray byte decodes as itself.
std::uint32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + n > text.size()) n = 1;
  length = n;
  if (n == 1) return lead;
  std::uint32_t cp = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return cp;
}

// The code point that ends right before `end`.
std::uint32_t decode_before(std::string_view text, std::size_t end, std::size_t& length) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_at(text, start, length);
}

const schema::Regex& builtin(std::string_view pattern) {
  // Built-in patterns are part of the program; one that failed to compile
  // is a defect of the program, and stopping at once says so.
  auto compiled = compile_research_pattern(pattern);
  if (!compiled) std::abort();
  return *new schema::Regex(std::move(compiled).value());
}

}  // namespace

Result<schema::Regex, std::string> compile_research_pattern(std::string_view pattern) {
  schema::RegexOptions options;
  options.syntax = schema::RegexSyntax::Research;
  return schema::Regex::compile(pattern, options);
}

// Function-local statics: compiled once, on first use, safely when two
// validations start at once; intentionally never freed.
const schema::Regex& threat_heading_pattern() {
  static const schema::Regex& pattern = builtin("(?m)^#{2,3}\\s+(T[0-9]+)\\s*(?::|\\u{2014}|-)");
  return pattern;
}

const schema::Regex& study_heading_pattern() {
  static const schema::Regex& pattern = builtin("(?m)^###\\s+(S[0-9]+)\\b[^\\n]*[\\u{2192}-]+\\s*(H[0-9]+)\\b");
  return pattern;
}

const schema::Regex& study_table_pattern() {
  static const schema::Regex& pattern = builtin("(?m)^\\|\\s*(S[0-9]+)\\s*\\|\\s*(H[0-9]+)\\s*\\|");
  return pattern;
}

const schema::Regex& fence_pattern() {
  static const schema::Regex& pattern = builtin("(?s)```(.*?)```");
  return pattern;
}

std::optional<schema::RegexMatch> first_research_match(const schema::Regex& pattern, std::string_view text,
                                                       schema::SearchBudget* searches) {
  auto found = pattern.find(text, 0, searches);
  if (!found) return std::nullopt;
  return std::move(found).value();
}

std::optional<std::vector<schema::RegexMatch>> all_research_matches(const schema::Regex& pattern,
                                                                    std::string_view text,
                                                                    schema::SearchBudget* searches) {
  std::vector<schema::RegexMatch> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto found = pattern.find(text, from, searches);
    if (!found) return std::nullopt;
    if (!found->has_value()) break;
    schema::RegexMatch match = std::move(**found);
    // After an empty match the search moves on by one code point.
    if (match.end() == match.start()) {
      if (match.end() >= text.size()) {
        out.push_back(std::move(match));
        break;
      }
      std::size_t length = 1;
      decode_at(text, match.end(), length);
      from = match.end() + length;
    } else {
      from = match.end();
    }
    out.push_back(std::move(match));
  }
  return out;
}

std::optional<std::string_view> match_group(const schema::RegexMatch& match, std::string_view text, std::size_t group) {
  if (group >= match.groups.size() || !match.groups[group]) return std::nullopt;
  const auto [begin, end] = *match.groups[group];
  return text.substr(begin, end - begin);
}

bool is_unicode_whitespace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_word_code_point(std::uint32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  // Letters and numbers of every script, as the pattern engine knows them.
  static const schema::Regex& alphanumeric = builtin("\\A[\\p{Alphabetic}\\p{N}]");
  std::string encoded;
  json::append_utf8(encoded, static_cast<char32_t>(c));
  auto found = alphanumeric.search(encoded);
  return found && *found;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t length = 1;
  while (!text.empty() && is_unicode_whitespace(decode_at(text, 0, length))) text.remove_prefix(length);
  while (!text.empty() && is_unicode_whitespace(decode_before(text, text.size(), length))) text.remove_suffix(length);
  return text;
}

std::optional<std::string_view> markdown_section(std::string_view text, std::string_view title) {
  std::optional<std::size_t> start;
  std::size_t line = 0;
  while (line < text.size()) {
    const std::size_t newline = text.find('\n', line);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view content = text.substr(line, next - line);
    bool heading = false;
    std::size_t skipped = 0;
    if (content.size() > 2 && content.substr(0, 2) == "##") {
      std::size_t length = 1;
      heading = is_unicode_whitespace(decode_at(content, 2, length));
      // The heading text: what follows "##" with its leading white space removed.
      while (heading && 2 + skipped < content.size() && is_unicode_whitespace(decode_at(content, 2 + skipped, length)))
        skipped += length;
    }
    if (heading) {
      if (start) return text.substr(*start, line - *start);
      const std::string_view heading_text = content.substr(2 + skipped);
      if (heading_text.substr(0, title.size()) == title) {
        const std::size_t after = title.size();
        std::size_t length = 1;
        if (after >= heading_text.size() || !is_word_code_point(decode_at(heading_text, after, length)))
          start = line + 2 + skipped + title.size();
      }
    }
    line = next;
  }
  if (start) return text.substr(*start);
  return std::nullopt;
}

std::optional<std::string_view> first_fenced_block(std::string_view text) {
  // The leftmost match of fence_pattern, found by two plain searches: the
  // lazy pattern's match starts at the first "```" and ends at the next one
  // after it; when that first one has no partner, no later one has.
  const std::size_t open = text.find("```");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find("```", open + 3);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 3, close - open - 3);
}

bool contains_word(std::string_view text, std::string_view word, schema::SearchBudget* searches) {
  std::string pattern = "\\b";
  for (char c : word) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain =
        u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!plain) pattern += '\\';
    pattern += c;
  }
  pattern += "\\b";
  auto compiled = compile_research_pattern(pattern);
  if (!compiled) return false;
  auto found = compiled->search(text, searches);
  return found && *found;
}

}  // namespace vantorel::validation
