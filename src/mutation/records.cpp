/*
 * Builds the texts that a new or amended work item is written with, and the number, id and slug
 * that name it. A new item takes the number after the largest one in use; its record is built as a
 * tree key by key, and its README comes from a template. An amendment starts from the record's
 * loaded text and replaces only what the edits name. Both records and the README end in to_crlf,
 * so the line ends are the same whichever source they came from. Nothing is written to disk here:
 * the texts go back to the caller.
 */
#include "mutation/records.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "mutation/raw_json.hpp"
#include "platform/fs.hpp"
#include "repository/source_record.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreflightNote =
    "Stamped by `vantorel new`; the work item was recorded before implementation began.";

// Pretty JSON of a tree, or "{}" when a text in it is not UTF-8; then the
// final newline and CRLF.
std::string pretty_text(const RawJson& tree) {
  json::Writer writer(json::Style::Pretty);
  write_raw(writer, tree);
  auto text = std::move(writer).finish();
  std::string body = text ? std::move(text).value() : std::string("{}");
  body.push_back('\n');
  return to_crlf(body);
}

// The order of the set calls is the order of the keys in the file. A new record leaves out a
// default provenance, while an amended one always states it.
RawJson criterion_tree(const types::AcceptanceCriterion& c, bool always_provenance) {
  RawJson r;
  r.kind = RawJson::Kind::Object;
  r.set("id", RawJson::string(c.id));
  r.set("text", RawJson::string(c.text));
  r.set("state", RawJson::string(c.state));
  r.set("evidence", RawJson::string_array(c.evidence));
  if (always_provenance || c.provenance != types::kDefaultProvenance)
    r.set("provenance", RawJson::string(c.provenance));
  return r;
}

RawJson criteria_tree(const std::vector<types::AcceptanceCriterion>& criteria, bool always_provenance) {
  RawJson r;
  r.kind = RawJson::Kind::Array;
  for (const types::AcceptanceCriterion& c : criteria) r.elements.push_back(criterion_tree(c, always_provenance));
  return r;
}

// Replaces every occurrence of `from` in `text` by `to`; the inserted text is
// not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // Made at its size: `to` may be a title of megabytes, which a text grown
  // by doubling would hold twice over.
  std::size_t hits = 0;
  // `from` must not be empty: an empty one would be found at the same place for ever. This pass
  // steps just as the copying pass below does, so the size reserved is exact: "# NNN" with "1000"
  // for "NNN" needs 5 - 3 + 4 = 6 bytes.
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, hit + from.size()))
    ++hits;
  std::string out;
  out.reserve(text.size() - hits * from.size() + hits * to.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// A path whose metadata cannot be had counts as no directory.
bool is_real_directory(const fs::path& path) {
  auto meta = platform::metadata(path);
  return meta && meta->type == platform::FileType::Directory;
}

}  // namespace

// "NNN" and "Title Of The Work" are the marks that render_work_item_readme replaces; reword them
// here and the id and title no longer appear.
const std::string_view kBuiltinReadmeTemplate =
    "# NNN \u2014 Title Of The Work\n"
    "\n"
    "> **Status**: \U0001F4CB Planning\n"
    "> **Owners**: <role> (lead).\n"
    "> **Depends on**: <work item ids, or none>.\n"
    "\n"
    "## Intent\n"
    "\n"
    "What outcome this work produces and why. State boundaries: what is in and out of\n"
    "scope.\n"
    "\n"
    "## Decisions\n"
    "\n"
    "Material, hard-to-reverse choices made here. Promote any that outlive this work\n"
    "item to a record in `decisions/`.\n"
    "\n"
    "## Scope\n"
    "\n"
    "Files and records this work adds or changes.\n"
    "\n"
    "## Closeout\n"
    "\n"
    "Each acceptance criterion is satisfied by linked evidence. When all are satisfied,\n"
    "move this directory to `work/completed/` and regenerate the dashboard.\n";

// Takes decimal digits with an optional leading "+", so "+007" gives 7. Empty text, a lone "+",
// any other character or a number beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_work_item_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unseen. After
    // 1844674407370955161 a final 5 still fits, being the largest value; a final 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The directory that holds the record speaks first, then the record's id. For
// "work/planning/007-fix/work-item.json" the directory is "007-fix", its part before the first "-"
// is "007", and the number is 7.
std::optional<std::uint64_t> work_item_number(const repository::SourceRecord& record) {
  const std::string& path = record.reference.path;
  const std::size_t last = path.rfind('/');
  if (last != std::string::npos) {
    // With the only slash at the front, last - 1 would wrap; the guard gives an empty directory
    // name instead, and the id decides.
    const std::size_t before = last == 0 ? std::string::npos : path.rfind('/', last - 1);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string_view directory = std::string_view(path).substr(start, last - start);
    const std::string_view lead = directory.substr(0, directory.find('-'));
    if (auto n = parse_work_item_number(lead)) return n;
  }
  return parse_work_item_number(record.reference.id);
}

// Gaps are not filled: 1, 2 and 7 give 8. Records without a number are passed over, and when none
// has one the count starts at 1. Nothing is returned only when the largest number has no successor
// in 64 bits.
std::optional<std::uint64_t> next_work_item_number(const std::vector<repository::SourceRecord>& records) {
  std::optional<std::uint64_t> largest;
  for (const repository::SourceRecord& record : records) {
    if (auto n = work_item_number(record); n && (!largest || *n > *largest)) largest = n;
  }
  if (!largest) return 1;
  if (*largest == UINT64_MAX) return std::nullopt;
  return *largest + 1;
}

// Pads to three digits and never cuts: 7 gives "007", 1000 stays "1000".
std::string work_item_id(std::uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// Keeps ASCII letters, lowered, and digits; each run of anything else becomes one "-". "Fix  Bug!"
// gives "fix-bug", and a title with no letter or digit gives an empty slug.
std::string slugify(std::string_view title) {
  // Only two characters outside ASCII lower-case (fully) to something that
  // holds ASCII letters: U+0130 to "i" and a combining dot (which makes a
  // "-"), and the Kelvin sign U+212A to "k". Every other non-ASCII character
  // lower-cases to non-ASCII and so makes a "-".
  //
  // One pass into one text, which never outgrows the title: a title may be
  // megabytes, and each lowered character makes at most as many bytes as it
  // takes.
  std::string slug;
  slug.reserve(title.size());
  const auto put = [&slug](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (slug.empty() || slug.back() != '-') {
      slug.push_back('-');
    }
  };
  for (std::size_t i = 0; i < title.size();) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (c < 0x80) {
      put(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    // The lead byte tells how many bytes to step over, so that one character makes one separator.
    // A stray continuation byte counts as one, and a sequence cut off by the end of the title is
    // held to the bytes left.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    length = std::min(length, title.size() - i);
    const std::string_view ch = title.substr(i, length);
    if (ch == "\xC4\xB0") {
      put('i');  // "i" and the combining dot above
      put('\x80');
    } else if (ch == "\xE2\x84\xAA") {
      put('k');
    } else {
      put('\x80');  // any other character: never copied
    }
    i += length;
  }
  // Runs of "-" are single, so at most one leads and one trails.
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  // A slug that was only "-" is already empty here, hence the second test for empty.
  if (!slug.empty() && slug.front() == '-') slug.erase(0, 1);
  return slug;
}

// Safe to run on text that already has CRLF: "a\r\nb\n" gives "a\r\nb\r\n", with no "\r" doubled.
// A "\r" with no "\n" after it is kept.
std::string to_crlf(std::string_view text) {
  std::string out;
  // A guess of one line break in sixteen bytes; text with more of them only makes the string grow.
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the "\n" writes it
    if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string canonical_work_item_text(const CreateWorkItem& request, std::string_view id, std::string_view status,
                                     const fs::path& root) {
  RawJson record;
  record.kind = RawJson::Kind::Object;
  // The record lies three directories below the root (work, status, item), so "../../../" leads
  // back to it.
  record.set("$schema", RawJson::string(is_real_directory(root / "vantorel" / "schemas")
                                            ? "../../../vantorel/schemas/work-item.schema.json"
                                            : "../../../schemas/work-item.schema.json"));
  record.set("id", RawJson::string(std::string(id)));
  record.set("title", RawJson::string(request.title));
  record.set("status", RawJson::string(std::string(status)));
  record.set("owner_scope", RawJson::string(request.owner_scope));
  record.set("affected_scopes", RawJson::string_array(request.affected_scopes));
  record.set("depends_on", RawJson::string_array(request.depends_on));
  record.set("provenance", RawJson::string(request.provenance));
  RawJson preflight;
  preflight.kind = RawJson::Kind::Object;
  RawJson yes;
  yes.kind = RawJson::Kind::Bool;
  yes.text = "true";
  preflight.set("created_before_work_started", std::move(yes));
  // The time of day is fixed at midnight UTC; the date's text is joined on unchecked.
  preflight.set("created_at", RawJson::string(request.date + "T00:00:00Z"));
  preflight.set("note", RawJson::string(std::string(kPreflightNote)));
  record.set("preflight", std::move(preflight));
  // A record never starts with an empty list: without criteria it gets one pending placeholder to
  // be filled in.
  if (request.acceptance_criteria.empty()) {
    types::AcceptanceCriterion fallback;
    fallback.id = "AC-1";
    fallback.text = "TODO: observable outcome";
    fallback.state = "pending";
    record.set("acceptance_criteria", criteria_tree({fallback}, false));
  } else {
    record.set("acceptance_criteria", criteria_tree(request.acceptance_criteria, false));
  }
  record.set("created", RawJson::string(request.date));
  record.set("updated", RawJson::string(request.date));
  return pretty_text(record);
}

// Members that no edit names, unknown ones included, keep their place and value; a key the record
// lacks is appended. It fails only when the record did not parse or is not an object.
Result<std::string, std::string> amend_work_item_json(const repository::SourceRecord& record,
                                                      const std::string* loaded_text, const WorkItemEdits& edits,
                                                      std::string_view date) {
  if (!record.json) return fail("cannot edit malformed work-item JSON: " + record.json.error());
  const json::Value& parsed = record.json.value();
  if (!parsed.is_object()) return fail(std::string("work-item JSON must be an object"));
  // The loaded text keeps each number as written; the parsed value is the
  // fallback when no text was kept (or it no longer reads the same way).
  std::optional<RawJson> tree;
  // This reader may refuse what the strict one took, such as very deep nesting, so a failure here
  // is no error: the next line falls back to the parsed value.
  if (loaded_text != nullptr) tree = parse_raw_json(*loaded_text);
  if (!tree || tree->kind != RawJson::Kind::Object) tree = raw_from_value(parsed);
  if (edits.title) tree->set("title", RawJson::string(*edits.title));
  if (edits.owner_scope) tree->set("owner_scope", RawJson::string(*edits.owner_scope));
  if (edits.affected_scopes) tree->set("affected_scopes", RawJson::string_array(*edits.affected_scopes));
  if (edits.depends_on) tree->set("depends_on", RawJson::string_array(*edits.depends_on));
  if (edits.provenance) tree->set("provenance", RawJson::string(*edits.provenance));
  if (edits.acceptance_criteria) tree->set("acceptance_criteria", criteria_tree(*edits.acceptance_criteria, true));
  // Set even when no edit is given.
  tree->set("updated", RawJson::string(std::string(date)));
  return pretty_text(*tree);
}

std::string render_work_item_readme(const fs::path& root, std::string_view id, std::string_view title) {
  std::optional<std::string> repository_template;
  for (const char* candidate : {"templates/work-item.README.md", "vantorel/templates/work-item.README.md"}) {
    // The first candidate that can be read wins; the built-in text serves when neither can.
    repository_template = repository::read_repository_text(root, root / candidate);
    if (repository_template) break;
  }
  const std::string_view chosen = repository_template ? std::string_view(*repository_template) : kBuiltinReadmeTemplate;
  // The id goes in first: a title that itself contains "NNN" is then left as written, where the
  // other order would put the id inside it.
  return to_crlf(replace_all(replace_all(chosen, "NNN", id), "Title Of The Work", title));
}

}  // namespace vantorel::mutation
