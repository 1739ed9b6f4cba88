// Lifecycle trace: the metadata's states against the five canonical work-item
// states, the documents that state the set in prose or draw it as a figure,
// and the provenance figure against the release that shipped provenance typing.
#include <array>

#include "validation/research.hpp"

namespace vantorel::validation {

namespace {

// Holds the lifecycle states to one fixed, ordered list and then checks the documents that repeat
// them. check_lifecycle_trace compares the metadata's own states first; once they match, the
// document passes can compare against the constant list, which then stands for the metadata as
// well. Set documents must give the exact sequence, while figure documents need only mention each
// state. The provenance figure comes last and depends on a valid release in the metadata.
constexpr std::array<std::string_view, 5> kCanonicalStates = {"proposed", "active", "blocked", "deferred", "completed"};
constexpr std::string_view kFiguresDocument = "research/figures.md";
constexpr std::string_view kProvenanceSection = "Figure 3";

std::string canonical_states_joined() {
  std::string out;
  for (std::string_view state : kCanonicalStates) {
    if (!out.empty()) out += ", ";
    out += state;
  }
  return out;
}

// A template so that the metadata's views and the owned pieces from observed_states share one
// rule. Order counts: the right five states with two of them swapped are refused. Comparing the
// sizes first keeps the index within both lists.
template <typename Texts>
bool is_canonical(const Texts& states) {
  if (states.size() != kCanonicalStates.size()) return false;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (states[i] != kCanonicalStates[i]) return false;
  return true;
}

// The pieces of a comma-separated set: blanks, then backticks, removed at
// both ends; empty pieces stay.
std::vector<std::string> observed_states(std::string_view set) {
  // "`proposed`, active," gives "proposed", "active" and an empty piece. The piece after a
  // trailing comma is kept on purpose of the count, so such a list does not pass as canonical.
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = set.find(',', from);
    // White space goes first so that the backticks are at the ends when they are removed. Blanks
    // inside the backticks stay, so "` active `" does not equal "active".
    std::string_view piece = trim_unicode_whitespace(
        set.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    while (!piece.empty() && piece.front() == '`') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '`') piece.remove_suffix(1);
    out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

// Bytes outside A to Z are copied unchanged, so multi-byte UTF-8 text comes through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void check_set_documents(ResearchTrace& trace, const json::Value& lifecycle) {
  for (const json::Value* entry : required_metadata_list(trace, lifecycle, "set_documents")) {
    const json::Value* path_member = entry->get("path");
    const json::Value* pattern_member = entry->get("pattern");
    if (!path_member || !path_member->is_string() || !pattern_member || !pattern_member->is_string()) {
      trace.metadata_error("research.lifecycle-set-documents-invalid",
                           "lifecycle set_documents entries require path and pattern");
      continue;
    }
    const std::string& path = *path_member->as_string();
    const std::string* text = require_research_source(trace, path);
    // The absence has already been reported by require_research_source.
    if (text == nullptr) continue;
    auto pattern = compile_research_pattern(*pattern_member->as_string());
    if (!pattern) {
      trace.metadata_error("research.pattern-invalid", "lifecycle set_documents pattern is invalid: " + path);
      continue;
    }
    const std::optional<schema::RegexMatch> match = first_research_match(*pattern, *text, &trace.searches);
    // Group 1 must hold the whole comma-separated list. No match and a group that took no part are
    // both a missing set, while a group that matched empty text gives one empty piece and ends as
    // a mismatch.
    const std::optional<std::string_view> set = match ? match_group(*match, *text, 1) : std::nullopt;
    if (!set) {
      trace.error_at("research.lifecycle-set-missing", "canonical lifecycle set is missing", trace.document_path(path));
      continue;
    }
    const std::vector<std::string> observed = observed_states(*set);
    if (!is_canonical(observed))
      trace.error_at("research.lifecycle-set-mismatch",
                     "lifecycle states contradict metadata: expected " + canonical_states_joined() + "; observed " +
                         join_texts(observed, ", "),
                     trace.document_path(path));
  }
}

// A looser test than the one for set documents: a figure may draw the states in whatever order and
// add other words, and only absent states are reported.
void check_figure_documents(ResearchTrace& trace, const json::Value& lifecycle) {
  for (const json::Value* entry : required_metadata_list(trace, lifecycle, "figure_documents")) {
    const json::Value* path_member = entry->get("path");
    const json::Value* section_member = entry->get("section");
    if (!path_member || !path_member->is_string() || !section_member || !section_member->is_string()) {
      trace.metadata_error("research.lifecycle-figure-documents-invalid",
                           "lifecycle figure_documents entries require path and section");
      continue;
    }
    const std::string& path = *path_member->as_string();
    const std::string& section = *section_member->as_string();
    const std::string* text = require_research_source(trace, path);
    if (text == nullptr) continue;
    const std::optional<std::string_view> body = markdown_section(*text, section);
    if (!body) {
      trace.error_at("research.lifecycle-figure-section-missing", "missing lifecycle section '" + section + "'",
                     trace.document_path(path));
      continue;
    }
    // When the section has a fenced block, only that block is searched, so a state named just in
    // the surrounding prose does not count as drawn. Without one the whole section is searched.
    const std::string_view figure = first_fenced_block(*body).value_or(*body);
    // Absent states are gathered first, so one document makes one finding that names them all in
    // canonical order.
    std::vector<std::string> absent;
    for (std::string_view state : kCanonicalStates)
      if (!contains_word(figure, state, &trace.searches)) absent.emplace_back(state);
    if (!absent.empty())
      trace.error_at("research.lifecycle-figure-mismatch",
                     "lifecycle figure contradicts metadata; missing state(s): " + join_texts(absent, ", "),
                     trace.document_path(path));
  }
}

}  // namespace

void check_lifecycle_trace(ResearchTrace& trace) {
  const json::Value* lifecycle = trace.metadata.get("lifecycle");
  if (lifecycle == nullptr || !lifecycle->is_object()) {
    trace.metadata_error("research.lifecycle-invalid", "metadata field 'lifecycle' must be an object");
    return;
  }

  const json::Value* states_member = lifecycle->get("states");
  const json::Array* states = states_member ? states_member->as_array() : nullptr;
  // A non-string element becomes an empty view, which equals no canonical state but still counts
  // toward the length, so it cannot drop out and let the rest match. The views point into the
  // metadata's strings.
  std::vector<std::string_view> listed;
  if (states != nullptr)
    for (const json::Value& state : *states)
      listed.push_back(state.is_string() ? std::string_view(*state.as_string()) : std::string_view());
  // A mismatch hides every document finding until the metadata is fixed.
  if (states == nullptr || !is_canonical(listed)) {
    trace.metadata_error("research.lifecycle-states-mismatch",
                         "canonical lifecycle states must match vantorel/repo_model.py: " + canonical_states_joined());
    return;
  }

  check_set_documents(trace, *lifecycle);
  check_figure_documents(trace, *lifecycle);

  const json::Value* release_member = lifecycle->get("provenance_typing_release");
  // The version test comes before the text is cut at its last dot below, and a bad release ends
  // the trace because there is nothing to look for in the figure.
  if (release_member == nullptr || !release_member->is_string() || !is_semantic_version(*release_member->as_string())) {
    trace.metadata_error("research.provenance-release-invalid", "lifecycle provenance_typing_release must be semantic");
    return;
  }
  // A missing figures document is the claim-freshness register's concern.
  const std::string* figures = repository_text_of(trace.records, trace.handle, kFiguresDocument);
  if (figures == nullptr) return;
  // A missing section becomes empty text, in which the shipped version cannot be found, so it is
  // reported by the same finding as a wrong figure.
  const std::string_view body = markdown_section(*figures, kProvenanceSection).value_or(std::string_view());
  const std::string& release = *release_member->as_string();
  // Drops the last dotted part: "1.4.2" becomes "1.4", and the figure must then contain "Vantorel
  // 1.4".
  const std::string shipped = release.substr(0, release.rfind('.'));
  // Either condition is enough for the finding. The phrase is matched in ASCII lower case, so
  // "Future escape" counts too, while the product name and version must appear exactly as written.
  if (ascii_lower(body).find("future escape") != std::string::npos ||
      body.find("Vantorel " + shipped) == std::string_view::npos)
    trace.error_at(
        "research.provenance-figure-regressed",
        "provenance figure must describe provenance typing as shipped in Vantorel " + shipped + ", not future work",
        trace.document_path(kFiguresDocument));
}

}  // namespace vantorel::validation
