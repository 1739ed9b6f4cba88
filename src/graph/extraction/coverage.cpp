/*
 * Turns per-file and per-build extraction coverage into JSON and back, and tallies per-file
 * outcomes into counts. The `write` overloads nest: a build's coverage writes its entries, and an
 * entry writes its own outcome. `to_value` runs the same writers and parses their text, so the key
 * names are spelled once for both forms. The read functions pass text to `json::from_text`, which
 * relies on the `Reader` specializations at the end. Writers and readers must change together,
 * since what one emits the other has to accept.
 */
#include "graph/extraction/coverage.hpp"

#include <utility>

namespace vantorel::graph {

// The tags of FileCoverage in variant order.
constexpr std::string_view kStateNamesForReading[] = {"complete", "partial", "skipped", "failed"};

namespace {

// Indexed by the enum's numeric value, so the order must be that of `SourceLanguage`: JavaScript
// is 2 and gives "javascript", where the written name is "java_script". A language inserted in the
// enum needs its name at the same position here, or the later ones shift.
constexpr std::string_view kDisplayNames[] = {"rust", "python", "javascript", "jsx",  "typescript",
                                              "tsx",  "json",   "toml",       "yaml", "markdown"};

// Flattens the JSON reader's error into its text, so callers of the public read functions need no
// JSON error type.
template <class T>
Result<T, std::string> read_text(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return fail(read.error().text());
  return std::move(read).value();
}

}  // namespace

bool is_metadata(SourceLanguage language) {
  switch (language) {
    case SourceLanguage::Json:
    case SourceLanguage::Toml:
    case SourceLanguage::Yaml:
    case SourceLanguage::Markdown:
      return true;
    // A language added to the enum counts as non-metadata until it gets a case above.
    default:
      return false;
  }
}

std::string_view language_display_name(SourceLanguage language) {
  return kDisplayNames[static_cast<std::size_t>(language)];
}

std::string_view language_written_name(SourceLanguage language) { return json::enum_name(language); }

std::string_view skip_reason_name(SkipReason reason) { return json::enum_name(reason); }

SemanticCoverage empty_semantic_coverage() { return SemanticCoverage{}; }

// One pass in which each entry raises exactly one count besides `considered`. Five entries, one
// complete, one failed and three skipped as unsupported language, oversized and binary, give
// considered 5, complete 1, failed 1, skipped_unsupported_language 1 and skipped_policy 2. An
// empty list gives all zeros.
FileStateCounts count_file_states(const std::vector<FileCoverageEntry>& per_file) {
  FileStateCounts counts;
  counts.considered = per_file.size();
  for (const FileCoverageEntry& entry : per_file) {
    switch (entry.coverage.state) {
      case FileCoverage::State::Complete:
        ++counts.complete;
        break;
      case FileCoverage::State::Partial:
        ++counts.partial;
        break;
      case FileCoverage::State::Skipped:
        // The conditional picks which counter to increment. Every skip reason other than an
        // unsupported language lands in the policy count, an unrecognized metadata schema
        // included.
        ++(entry.coverage.skip_reason == SkipReason::UnsupportedLanguage ? counts.skipped_unsupported_language
                                                                         : counts.skipped_policy);
        break;
      case FileCoverage::State::Failed:
        ++counts.failed;
        break;
    }
  }
  return counts;
}

// ---- Writing -----------------------------------------------------------------

void write(json::Writer& w, const FileCoverage& c) {
  w.begin_object();
  w.key("state");
  w.string(kStateNamesForReading[static_cast<std::size_t>(c.state)]);
  // "reason" comes from a different field by state: a skipped file writes a fixed name, as in
  // {"state":"skipped","reason":"oversized_file"}, partial and failed write free text, and
  // complete has no such key. The reader below tells the cases apart by the state in the same way.
  switch (c.state) {
    case FileCoverage::State::Complete:
      break;
    case FileCoverage::State::Skipped:
      w.key("reason");
      w.string(skip_reason_name(c.skip_reason));
      break;
    case FileCoverage::State::Partial:
    case FileCoverage::State::Failed:
      w.key("reason");
      w.string(c.reason);
      break;
  }
  w.end_object();
}

void write(json::Writer& w, const FileCoverageEntry& e) {
  w.begin_object();
  w.key("relative_path");
  w.string(e.relative_path);
  w.key("language");
  if (e.language)
    w.string(language_written_name(*e.language));
  else
    w.null();
  w.key("coverage");
  write(w, e.coverage);
  w.key("nodes_emitted");
  w.u64(e.nodes_emitted);
  w.key("edges_emitted");
  w.u64(e.edges_emitted);
  // Left out rather than written as null, unlike "language"; the reader accepts the absence
  // because it lists this field as defaulted.
  if (e.source_digest) {
    w.key("source_digest");
    w.string(*e.source_digest);
  }
  w.end_object();
}

void write(json::Writer& w, const SemanticCoverage& c) {
  w.begin_object();
  w.key("adapter_versions");
  w.begin_object();
  for (const auto& [key, version] : c.adapter_versions) {
    w.key(key);
    w.string(version);
  }
  w.end_object();
  // The array fixes the order in which the counts appear in the output.
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"files_considered", c.files_considered},
      {"files_complete", c.files_complete},
      {"files_partial", c.files_partial},
      {"files_skipped_unsupported_language", c.files_skipped_unsupported_language},
      {"files_skipped_policy", c.files_skipped_policy},
      {"files_failed", c.files_failed},
  };
  for (const auto& [key, count] : counts) {
    w.key(key);
    w.u64(count);
  }
  w.key("relations_supported");
  w.begin_object();
  for (const auto& [key, relations] : c.relations_supported) {
    w.key(key);
    w.begin_array();
    for (const std::string& r : relations) w.string(r);
    w.end_array();
  }
  w.end_object();
  w.key("per_file");
  w.begin_array();
  for (const FileCoverageEntry& e : c.per_file) write(w, e);
  w.end_array();
  w.end_object();
}

namespace {

// Goes through compact text instead of building the value by hand. A writer that fails yields the
// parsed "null", and a parse that fails yields a default `Value`, so callers get a value and no
// error.
template <class T>
json::Value value_of(const T& record) {
  json::Writer w(json::Style::Compact);
  write(w, record);
  // Texts that are not valid UTF-8 come out of the writer replaced, so the
  // written text always parses.
  auto text = std::move(w).finish();
  auto value = json::parse(text ? *text : std::string("null"));
  return value ? std::move(value).value() : json::Value();
}

}  // namespace

json::Value to_value(const FileCoverage& c) { return value_of(c); }
json::Value to_value(const FileCoverageEntry& e) { return value_of(e); }
json::Value to_value(const SemanticCoverage& c) { return value_of(c); }

// ---- Reading -----------------------------------------------------------------

Result<SemanticCoverage, std::string> read_semantic_coverage(std::string_view text) {
  return read_text<SemanticCoverage>(text);
}
Result<FileCoverageEntry, std::string> read_file_coverage_entry(std::string_view text) {
  return read_text<FileCoverageEntry>(text);
}
Result<FileCoverage, std::string> read_file_coverage(std::string_view text) {
  return read_text<FileCoverage>(text);
}

}  // namespace vantorel::graph

namespace vantorel::json {

namespace {

// The raw fields of a tagged coverage: its tag and, when given, its reason.
struct TaggedCoverage {
  std::optional<std::string> state;
  // Kept as an untyped value because what it must hold depends on the state, which may not have
  // been read yet.
  std::optional<Value> reason;
};

}  // namespace

Status Reader<graph::FileCoverage>::read(Deserializer& d, graph::FileCoverage& out) {
  using graph::FileCoverage;
  // The tag may come after the reason in an object, so both are taken as
  // given and checked once the whole record is read; the array form holds
  // the tag first, then the variant's field.
  TaggedCoverage raw;
  // Both are marked defaulted so that the record reader does not reject an absent one itself: a
  // missing reason is an error only for states other than complete. The order matters too, as the
  // callback's index 0 means the tag.
  const FieldSpec specs[] = {{"state", Presence::Defaulted}, {"reason", Presence::Defaulted}};
  const RecordShape shape{"internally tagged enum FileCoverage", specs, std::size(specs)};
  Status s = d.read_record(shape, [&](std::size_t index, Deserializer& e) -> Status {
    if (index == 0) {
      std::string state;
      Status r = e.read_string(state, "variant identifier");
      if (r) raw.state = std::move(state);
      return r;
    }
    Value reason;
    Status r = e.read_value(reason);
    if (r) raw.reason = std::move(reason);
    return r;
  });
  if (!s) return s;
  if (!raw.state) return fail(missing_field("state"));
  // The array's size, 4, stands for "no match". "partial" ends with index 1, while an unknown tag
  // leaves 4 and is refused before the cast, so only real states are ever cast.
  std::size_t state_index = std::size(graph::kStateNamesForReading);
  for (std::size_t i = 0; i < std::size(graph::kStateNamesForReading); ++i)
    if (graph::kStateNamesForReading[i] == *raw.state) state_index = i;
  if (state_index == std::size(graph::kStateNamesForReading))
    return fail(unknown_variant(*raw.state, graph::kStateNamesForReading, std::size(graph::kStateNamesForReading)));
  const auto state = static_cast<FileCoverage::State>(state_index);
  // A reason given along with "complete" is ignored, whatever its type.
  if (state == FileCoverage::State::Complete) {
    out = FileCoverage::complete();
    return {};
  }
  if (!raw.reason) return fail(missing_field("reason"));
  const std::string* text = raw.reason->as_string();
  // A reason that is present but not a string, such as 5, is a type error, distinct from the
  // missing field above. The expected type named in the message follows the state: a name for
  // skipped, text for the others.
  if (text == nullptr)
    return fail(custom_error("invalid type: " + describe(*raw.reason) + ", expected " +
                             (state == FileCoverage::State::Skipped ? "variant identifier" : "a string")));
  if (state == FileCoverage::State::Skipped) {
    // Only the written names of `SkipReason` are accepted here, whereas the partial and failed
    // texts below are taken as they are.
    auto reason = enum_from_name<graph::SkipReason>(*text);
    if (!reason)
      return fail(unknown_variant(*text, EnumNames<graph::SkipReason>::names,
                                  std::size(EnumNames<graph::SkipReason>::names)));
    out = FileCoverage::skipped(*reason);
    return {};
  }
  out = state == FileCoverage::State::Partial ? FileCoverage::partial(*text) : FileCoverage::failed(*text);
  return {};
}

Status Reader<graph::FileCoverageEntry>::read(Deserializer& d, graph::FileCoverageEntry& out) {
  using E = graph::FileCoverageEntry;
  // The two defaulted fields are the optional ones of the struct, so an entry without "language"
  // reads like one where no language was found.
  return read_record(d, "struct FileCoverageEntry", out,
                     required("relative_path", &E::relative_path), defaulted("language", &E::language),
                     required("coverage", &E::coverage), required("nodes_emitted", &E::nodes_emitted),
                     required("edges_emitted", &E::edges_emitted), defaulted("source_digest", &E::source_digest));
}

Status Reader<graph::SemanticCoverage>::read(Deserializer& d, graph::SemanticCoverage& out) {
  using C = graph::SemanticCoverage;
  // No field may be left out, not even a zero count or an empty catalog, which the writer always
  // emits. The counts are taken as given; comparing them with `per_file` is a separate step, for
  // which `count_file_states` supplies the figures.
  return read_record(d, "struct SemanticCoverage", out,
                     required("adapter_versions", &C::adapter_versions),
                     required("files_considered", &C::files_considered),
                     required("files_complete", &C::files_complete), required("files_partial", &C::files_partial),
                     required("files_skipped_unsupported_language", &C::files_skipped_unsupported_language),
                     required("files_skipped_policy", &C::files_skipped_policy),
                     required("files_failed", &C::files_failed),
                     required("relations_supported", &C::relations_supported), required("per_file", &C::per_file));
}

}  // namespace vantorel::json
