// Threat register trace: the canonical threat identifiers of the metadata,
// and one heading per declared threat (and none for another) in every threat
// document.
#include <algorithm>
#include <map>
#include <set>

#include "validation/research.hpp"

namespace vantorel::validation {

namespace {

std::string labelled(std::string_view label, const std::vector<std::string>& items) {
  return std::string(label) + join_texts(items, ", ");
}

}  // namespace

// The length test comes first because text[1] is read right after it. Refusing a leading zero bars
// T0 and T01, so each number has one spelling and identifiers can be compared as plain text.
bool is_threat_identifier(std::string_view text) {
  if (text.size() < 2 || text[0] != 'T' || text[1] == '0') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void check_threat_trace(ResearchTrace& trace) {
  const json::Value* threats = trace.metadata.get("threats");
  if (threats == nullptr || !threats->is_object()) {
    trace.metadata_error("research.threats-invalid", "metadata field 'threats' must be an object");
    return;
  }
  std::vector<std::string> ids;
  // Entries that are not strings are passed over; when no string is left, the check ends before it
  // looks at the documents.
  for (const json::Value* element : required_metadata_list(trace, *threats, "identifiers"))
    if (const std::string* id = element->as_string()) ids.push_back(*id);
  if (ids.empty()) return;
  // One malformed identifier stops the whole check, so the comparisons below work only with
  // canonical spellings. A heading such as T01 still matches the pattern and then counts as
  // unexpected.
  if (!std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return is_threat_identifier(id); })) {
    trace.metadata_error("research.threat-identifier-invalid", "threat identifiers must use T<number> form");
    return;
  }
  // A set smaller than the list means a repeated identifier. That is reported, but the documents
  // are still compared.
  const std::set<std::string> declared(ids.begin(), ids.end());
  if (declared.size() != ids.size())
    trace.metadata_error("research.threat-identifier-duplicate", "canonical threat identifiers must be unique");

  for (const json::Value* element : required_metadata_list(trace, *threats, "documents")) {
    const std::string* path = element->as_string();
    if (path == nullptr) {
      trace.metadata_error("research.threat-documents-invalid", "threat documents entries must be paths");
      continue;
    }
    const std::string* text = require_research_source(trace, *path);
    if (text == nullptr) continue;

    // A search that failed finds no heading: every declared threat is missing.
    std::vector<std::string> found;
    std::map<std::string, std::size_t> counts;
    const std::vector<schema::RegexMatch> headings =
        all_research_matches(threat_heading_pattern(), *text, &trace.searches).value_or(std::vector<schema::RegexMatch>{});
    for (const schema::RegexMatch& match : headings) {
      // Group 1 is the identifier without its hashes and separator. `found` keeps document order
      // and repeats, while `counts` tells how often each one occurs.
      if (const std::optional<std::string_view> id = match_group(match, *text, 1)) {
        found.emplace_back(*id);
        ++counts[found.back()];
      }
    }
    // With T1, T2 and T3 declared and headings T1, T1 and T4, the message lists "repeated T1;
    // missing T2, T3; unexpected T4". Missing ones follow the metadata's order, unexpected ones
    // the document's.
    std::vector<std::string> repeated, missing, unexpected;
    for (const auto& [id, count] : counts)  // byte order
      if (count > 1) repeated.push_back(id);
    for (const std::string& id : ids)
      if (counts.count(id) == 0) missing.push_back(id);
    for (const std::string& id : found)
      if (declared.count(id) == 0) unexpected.push_back(id);

    std::vector<std::string> parts;
    if (!repeated.empty()) parts.push_back(labelled("repeated ", repeated));
    if (!missing.empty()) parts.push_back(labelled("missing ", missing));
    if (!unexpected.empty()) parts.push_back(labelled("unexpected ", unexpected));
    // All three kinds share one finding per document; a document that agrees with the metadata
    // adds none.
    if (!parts.empty())
      trace.error_at("research.threat-identifier-mismatch",
                     "threat identifiers contradict metadata: " + join_texts(parts, "; "), trace.document_path(*path));
  }
}

}  // namespace vantorel::validation
