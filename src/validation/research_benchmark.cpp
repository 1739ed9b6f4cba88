// Benchmark trace: the benchmark's task count and its source, the hypothesis
// range that the study-to-hypothesis map spans, and the map itself, each
// held against the documents that restate it.
#include <algorithm>
#include <map>

#include "validation/research.hpp"

namespace vantorel::validation {

namespace {

// Holds the benchmark facts in the metadata against the documents that restate them.
// check_benchmark_trace is the way in: it checks the metadata's shape, then runs the task-count,
// range and mapping passes in that order, and a malformed section ends the trace before the passes
// that need it. Task-count and range entries become a FactEntry, whose pattern captures the stated
// numbers, while mapping entries are bare paths read with the built-in patterns. A bad entry costs
// only itself, since the loops go on to the next. The passes share the trace's search budget, so a
// costly early pattern can leave later searches without steps.
struct FactEntry {
  std::string path;
  std::string pattern;
};

// The "path" and "pattern" strings of a fact entry.
std::optional<FactEntry> fact_entry(const json::Value& entry) {
  const json::Value* path = entry.get("path");
  const json::Value* pattern = entry.get("pattern");
  // One test covers an absent member and one of the wrong type, so the caller makes a single
  // finding per entry and cannot tell which of the two members was at fault.
  if (!path || !path->is_string() || !pattern || !pattern->is_string()) return std::nullopt;
  return FactEntry{*path->as_string(), *pattern->as_string()};
}

// Group `group` of the first match, read as a number.
std::optional<std::int64_t> group_number(const std::optional<schema::RegexMatch>& match, std::string_view text,
                                         std::size_t group) {
  // No match, a group that took no part and a capture that is not a number all end as nothing, so
  // callers report the three alike as a missing fact.
  if (!match) return std::nullopt;
  const std::optional<std::string_view> value = match_group(*match, text, group);
  return value ? parse_research_number(*value) : std::nullopt;
}

// A study's place in study order: its name without the leading characters
// that are not ASCII digits, read as a number (0 when it is none).
std::int64_t study_number(std::string_view name) {
  while (!name.empty() && !(name.front() >= '0' && name.front() <= '9')) name.remove_prefix(1);
  // "S12" leaves "12" and gives 12; "S3b" leaves "3b", which is not all digits, and gives 0. A
  // minus sign is stripped with the other leading characters, so the result is never negative.
  return parse_research_number(name).value_or(0);
}

// A hypothesis value's number: a string without its leading "H"s, read as a number.
std::optional<std::int64_t> hypothesis_number(const json::Value& value) {
  // Only strings are read: "H7" and "7" both give 7, while a JSON number 7 gives nothing.
  const std::string* text = value.as_string();
  if (text == nullptr) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty() && rest.front() == 'H') rest.remove_prefix(1);
  return parse_research_number(rest);
}

// Each entry passes four gates in turn: its shape, its source text, its pattern and the search.
// The first gate that fails makes one finding and ends that entry.
void check_task_count_documents(ResearchTrace& trace, const json::Value& bench, std::uint64_t task_count) {
  for (const json::Value* element : required_metadata_list(trace, bench, "documents")) {
    const std::optional<FactEntry> entry = fact_entry(*element);
    if (!entry) {
      trace.metadata_error("research.benchmark-documents-invalid",
                           "VantorelBench documents entries require path and pattern");
      continue;
    }
    const std::string* text = require_research_source(trace, entry->path);
    // require_research_source has already reported the absence, so reporting here would double the
    // finding.
    if (text == nullptr) continue;
    auto pattern = compile_research_pattern(entry->pattern);
    if (!pattern) {
      trace.metadata_error("research.pattern-invalid", "VantorelBench documents pattern is invalid: " + entry->path);
      continue;
    }
    // Only the first match is judged. If the pattern captures 40 in one sentence and would capture
    // 50 further down, 40 is the observed count.
    const std::optional<std::int64_t> observed =
        group_number(first_research_match(*pattern, *text, &trace.searches), *text, 1);
    // The sign is tested before the cast to unsigned, because -1 would turn into
    // 18446744073709551615 and could then equal a declared count of that size.
    if (!observed) {
      trace.error_at("research.benchmark-task-count-missing", "VantorelBench task-count fact is missing",
                     trace.document_path(entry->path));
    } else if (*observed < 0 || static_cast<std::uint64_t>(*observed) != task_count) {
      trace.error_at("research.benchmark-task-count-mismatch",
                     "VantorelBench task count contradicts metadata: expected " + std::to_string(task_count) +
                         "; observed " + std::to_string(*observed),
                     trace.document_path(entry->path));
    }
  }
}

// Requires a non-empty `hypotheses`, since the first and last elements are taken without a test;
// check_benchmark_trace turns an empty object away before calling.
void check_range_documents(ResearchTrace& trace, const json::Value& benchmark, const json::Object& hypotheses) {
  // Sorting pointers leaves the metadata object as it is; they point into `hypotheses` and must
  // not outlive it.
  std::vector<const json::Member*> ordered;
  for (const json::Member& member : hypotheses) ordered.push_back(&member);
  // The order is by number and not by key text, so "S10" comes after "S2". Stable sorting keeps
  // studies with equal numbers, such as those without a readable one, in the object's own order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const json::Member* a, const json::Member* b) {
    return study_number(a->key) < study_number(b->key);
  });
  // The ends are the values of the first and last study, not the smallest and largest hypothesis:
  // S1 "H1", S2 "H3", S10 "H6" gives 1 and 6. Values in between are not parsed here.
  const std::optional<std::int64_t> lo = hypothesis_number(ordered.front()->value);
  const std::optional<std::int64_t> hi = hypothesis_number(ordered.back()->value);
  // Without a readable range there is nothing to hold the documents to.
  if (!lo || !hi) return;

  for (const json::Value* element : required_metadata_list(trace, benchmark, "range_documents")) {
    const std::optional<FactEntry> entry = fact_entry(*element);
    if (!entry) {
      trace.metadata_error("research.benchmark-range-documents-invalid",
                           "benchmark range_documents entries require path and pattern");
      continue;
    }
    const std::string* text = require_research_source(trace, entry->path);
    if (text == nullptr) continue;
    auto pattern = compile_research_pattern(entry->pattern);
    if (!pattern) {
      trace.metadata_error("research.pattern-invalid", "benchmark range_documents pattern is invalid: " + entry->path);
      continue;
    }
    // Both ends must come from the same match, and the groups must hold bare numbers: a captured
    // "H3" does not parse and counts as missing, as does a match with only one readable end. The
    // messages put the "H" back.
    const std::optional<schema::RegexMatch> match = first_research_match(*pattern, *text, &trace.searches);
    const std::optional<std::int64_t> a = group_number(match, *text, 1);
    const std::optional<std::int64_t> b = group_number(match, *text, 2);
    if (!a || !b) {
      trace.error_at("research.benchmark-range-missing", "benchmark hypothesis range is missing",
                     trace.document_path(entry->path));
    } else if (*a != *lo || *b != *hi) {
      // The dash between the two numbers is an en dash (U+2013).
      trace.error_at("research.benchmark-range-mismatch",
                     "benchmark hypothesis range contradicts metadata: expected H" + std::to_string(*lo) +
                         "\xE2\x80\x93H" + std::to_string(*hi) + "; observed H" + std::to_string(*a) + "\xE2\x80\x93H" +
                         std::to_string(*b),
                     trace.document_path(entry->path));
    }
  }
}

// Study to hypothesis, from every match of a pattern; a later match of the
// same study wins. None when a search failed.
std::optional<std::map<std::string, std::string>> stated_mapping(const schema::Regex& pattern, std::string_view text,
                                                                 schema::SearchBudget& searches) {
  const std::optional<std::vector<schema::RegexMatch>> matches = all_research_matches(pattern, text, &searches);
  // The caller must be able to tell a failed search from a document that states no mapping, so
  // failure is nothing and no matches is an empty map.
  if (!matches) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const schema::RegexMatch& match : *matches) {
    const std::optional<std::string_view> study = match_group(match, text, 1);
    const std::optional<std::string_view> hypothesis = match_group(match, text, 2);
    // A match that lacks either group is passed over. Both texts are kept as captured, without
    // trimming or number parsing.
    if (study && hypothesis) out[std::string(*study)] = std::string(*hypothesis);
  }
  return out;
}

// The declared and stated maps have the same type, so one comparison finds a study left out, a
// study added and a changed hypothesis, all under one finding. It compares text, so "H01" differs
// from "H1".
void check_mapping_documents(ResearchTrace& trace, const json::Value& benchmark, const json::Object& hypotheses) {
  std::map<std::string, std::string> declared;
  for (const json::Member& member : hypotheses)
    if (const std::string* value = member.value.as_string()) declared[member.key] = *value;

  for (const json::Value* element : required_metadata_list(trace, benchmark, "mapping_documents")) {
    const std::string* path = element->as_string();
    if (path == nullptr) {
      trace.metadata_error("research.benchmark-mapping-documents-invalid",
                           "benchmark mapping_documents entries must be paths");
      continue;
    }
    const std::string* text = require_research_source(trace, *path);
    if (text == nullptr) continue;
    // Headings first; the table is the fallback of a document without them.
    // A search that failed states nothing, not even an empty mapping.
    std::optional<std::map<std::string, std::string>> stated =
        stated_mapping(study_heading_pattern(), *text, trace.searches);
    // The table is read only after a heading search that succeeded and found nothing. A single
    // matching heading means the headings alone are judged, and a failed search stays without a
    // value and ends as a mismatch below.
    if (stated && stated->empty()) stated = stated_mapping(study_table_pattern(), *text, trace.searches);
    if (!stated || *stated != declared)
      trace.error_at("research.benchmark-mapping-mismatch", "study-to-hypothesis mapping contradicts metadata",
                     trace.document_path(*path));
  }
}

}  // namespace

void check_benchmark_trace(ResearchTrace& trace) {
  const json::Value* benchmark = trace.metadata.get("benchmark");
  if (benchmark == nullptr || !benchmark->is_object()) {
    trace.metadata_error("research.benchmark-invalid", "metadata field 'benchmark' must be an object");
    return;
  }
  const json::Value* bench = benchmark->get("vantorelbench");
  if (bench == nullptr || !bench->is_object()) {
    trace.metadata_error("research.benchmark-vantorelbench-invalid",
                         "metadata field 'benchmark.vantorelbench' must be an object");
    return;
  }
  const json::Value* count_member = bench->get("task_count");
  const json::Number* count = count_member ? count_member->as_number() : nullptr;
  // An absent count and one of another kind take the same path, so raw_u64 is read further down
  // only from a number of the Unsigned kind.
  if (count == nullptr || count->kind() != json::Number::Kind::Unsigned) {
    trace.metadata_error("research.benchmark-task-count-invalid",
                         "benchmark.vantorelbench.task_count must be an integer");
    return;
  }

  // This finding does not end the trace, because the documents can be compared with the count even
  // when its source is absent. A reference that escapes the repository leaves two findings, one
  // from research_path_exists and this one.
  if (!research_path_exists(trace, string_member(*bench, "source")))
    trace.metadata_error("research.benchmark-source-missing",
                         "benchmark VantorelBench count source must name an existing artifact");
  check_task_count_documents(trace, *bench, count->raw_u64());

  const json::Value* hypotheses_member = benchmark->get("study_hypotheses");
  const json::Object* hypotheses = hypotheses_member ? hypotheses_member->as_object() : nullptr;
  // Refusing an empty object here is what lets check_range_documents take the first and last
  // study.
  if (hypotheses == nullptr || hypotheses->empty()) {
    trace.metadata_error("research.benchmark-study-hypotheses-invalid",
                         "benchmark.study_hypotheses must be a non-empty object");
    return;
  }
  check_range_documents(trace, *benchmark, *hypotheses);
  check_mapping_documents(trace, *benchmark, *hypotheses);
}

}  // namespace vantorel::validation
