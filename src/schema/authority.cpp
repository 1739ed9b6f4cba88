/*
 * Turns a schema name and a JSON value into diagnostics in one pipeline: locate the schema text,
 * fetch or build its compiled entry, run the validator, and word each violation as an error. The
 * pipeline stands in the schema_validate overload that takes a report callback; the overload
 * returning a vector with a cache collects and sorts what that one reports, and the shortest
 * overload supplies a cache for a single call. Compiled entries live in the caller's SchemaCache,
 * so they last as long as the caller keeps it. Path handling is shared: the component comparison
 * that shortens record paths for display also decides whether an override file lies inside the
 * root.
 */
#include "schema/authority.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "json/text.hpp"
#include "platform/fs.hpp"
#include "schema/builtin.hpp"
#include "schema/validator.hpp"

namespace vantorel::schema {

namespace fs = std::filesystem;

namespace {

// The canonical absolute path when the file system can resolve it, else the
// path made absolute and cleaned lexically.
fs::path normalize_path(const fs::path& p) {
  // Resolving links first lets two spellings of one place compare equal, which the component-wise
  // test in relative_components depends on. The lexical steps below serve paths that cannot be
  // resolved, such as a record that does not exist on disk.
  if (auto canonical = platform::canonicalize(p)) return std::move(canonical).value();
  fs::path absolute = p;
  // An empty path is left empty rather than turned into the current directory. When the current
  // directory cannot be had, a relative path stays relative and is only cleaned.
  if (!p.empty() && !p.is_absolute()) {
    if (auto current = platform::current_dir()) absolute = *current / p;
  }
  fs::path clean = absolute.lexically_normal();
  // Normalising can leave a trailing separator, which shows as an empty file name: "/repo/x/.."
  // becomes "/repo/", and parent_path then makes it "/repo". The has_relative_path test leaves a
  // bare "/" as it is.
  if (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  return clean;
}

// The components of `p` after those of `root`, or nothing when `p` does not
// lie under `root` (component-wise; `root` itself gives an empty list).
std::optional<std::vector<std::string>> relative_components(const fs::path& p, const fs::path& root) {
  // Walks both paths in step, so a match ends only at a component border. With root "/repo", the
  // path "/repo/schemas/a.json" uses up "/" and "repo" and leaves "schemas" and "a.json", while
  // "/repo-old/a.json" fails at its second component although it begins with the same characters.
  // Neither path is normalised here, so ".." and links must be resolved by the caller beforehand.
  auto pi = p.begin(), pe = p.end();
  for (auto ri = root.begin(), re = root.end(); ri != re; ++ri) {
    if (ri->empty()) continue;  // a trailing separator
    // The end test must come first: when `p` is shorter than `root`, `pi` has nothing left to
    // dereference.
    if (pi == pe || *pi != *ri) return std::nullopt;
    ++pi;
  }
  std::vector<std::string> rest;
  // An empty component comes from a trailing separator in `p`; keeping it would put a stray "/" at
  // the end of the display path and make the root look non-empty.
  for (; pi != pe; ++pi)
    if (!pi->empty()) rest.push_back(pi->string());
  return rest;
}

// Reads a whole regular file without following a final link.
std::optional<std::string> read_regular_file(const fs::path& p) {
  // Only the last component is covered by follow_links=false, so locate_schema passes a path whose
  // links have already been resolved.
  auto file = platform::InputFile::open(p, /*follow_links=*/false);
  // The type is asked of the opened file rather than looked up by path again, and anything but a
  // regular file, such as a directory, is turned away before a read is tried.
  if (!file || file->metadata().type != platform::FileType::File) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The reporting code below builds its diagnostics here, which is what makes each of them an error
// that carries the record's display path. `path` names the record being validated, not the schema
// file, even when the schema is what failed.
types::Diagnostic schema_error(std::string code, std::string message, const std::string& path) {
  return types::Diagnostic::error(std::move(code), std::move(message)).with_path(path);
}

}  // namespace

// Stores the root as passed, without resolving or checking it; locate_schema resolves it again
// whenever it has an override file to test.
SchemaAuthority schema_authority_new(const fs::path& root) { return SchemaAuthority{root}; }

// Once a regular file is found at the override path, each failure returns nothing instead of
// moving on to the built-in text. A damaged override is therefore reported as unavailable and does
// not silently validate records against a different schema.
std::optional<std::string> locate_schema(const SchemaAuthority& authority, std::string_view name) {
  try {
    fs::path candidate = authority.root / "schemas" / fs::path(std::string(name));
    // A missing path, a failed metadata call and a path that is not a regular file all skip this
    // block and lead to the built-in text.
    if (auto meta = platform::metadata(candidate); meta && meta->type == platform::FileType::File) {
      // Read only a file that really lies inside the root: neither a link
      // nor the "schemas" directory may lead out of it.
      auto real = platform::canonicalize(candidate);
      if (!real) return std::nullopt;
      // Both sides have to be canonical for the comparison to mean anything. If the root is
      // "/link" and that points to "/data/repo", the file resolves to "/data/repo/schemas/x.json";
      // compared with "/link" it would be refused although it lies inside the root.
      auto real_root = platform::canonicalize(authority.root);
      if (!real_root || !relative_components(*real, *real_root)) return std::nullopt;
      // Reads the resolved path, not `candidate`: the read refuses a final link, so an override
      // that is a link to another file inside the root can be read only through its target.
      std::optional<std::string> text = read_regular_file(*real);
      if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
      return text;
    }
    // The built-in text is a view, and the copy gives the caller an owned string, the same as for
    // text read from a file.
    if (std::optional<std::string_view> builtin = builtin_schema_text(name)) return std::string(*builtin);
    return std::nullopt;
  } catch (const std::exception&) {
    // Path conversion and allocation can throw. Returning nothing makes schema_validate report the
    // schema as unavailable, so the exception does not end the caller's run.
    return std::nullopt;
  }
}

// Both paths are normalised before they are compared, so a relative record path and an absolute
// root still meet. With root "/repo", the record "/repo/evidence/runs/a.json" is shown as
// "evidence/runs/a.json".
std::string schema_display_path(const fs::path& record_path, const fs::path& root) {
  try {
    std::optional<std::vector<std::string>> rest =
        relative_components(normalize_path(record_path), normalize_path(root));
    if (!rest) {
      // Outside the root the caller's own spelling is shown, not the normalised path, which may
      // look quite different after links are resolved.
      std::string text = record_path.string();
      std::replace(text.begin(), text.end(), '\\', '/');
      return text;
    }
    // The record path is the root itself; without this the joined text would be empty.
    if (rest->empty()) return "<root>";
    std::string out;
    for (const std::string& c : *rest) {
      // The separator goes in front of every component but the first, so the result has no leading
      // or trailing "/". Joining by hand gives the same text on every platform.
      if (!out.empty()) out += '/';
      out += c;
    }
    return out;
  } catch (const std::exception&) {
    // When normalising or comparing throws, the path is shown as if it lay outside the root.
    std::string text = record_path.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }
}

// A located schema text made ready for validation: the compiled validator, or
// the one diagnostic (code and message) that stands for it.
struct SchemaCache::Entry {
  // Exactly one side is filled by compile_entry: either the validator is set and both strings stay
  // empty, or it is unset and the strings hold the failure. validate_with tests only this member,
  // so a new failure path must leave it unset and fill in the strings.
  std::optional<Validator> validator;
  // The path is not kept here, because one entry serves many records; validate_with adds the path
  // of the record at hand.
  std::string code;
  std::string message;
};

namespace {

// Failures are returned as ordinary entries, so the cache keeps them too: a malformed schema is
// parsed once, and its diagnostic is then repeated for each record checked against it.
SchemaCache::Entry compile_entry(std::string_view name, const std::string& text) {
  SchemaCache::Entry entry;
  const std::string quoted_name = "'" + std::string(name) + "'";
  auto parsed = json::parse(text);
  if (!parsed) {
    entry.code = "schema.authority.invalid";
    entry.message = "canonical schema " + quoted_name + " is not valid JSON: " + parsed.error().text();
    return entry;
  }
  // The parsed value is moved because nothing here needs it again; the error message below uses
  // the schema's name and the validator's own error.
  auto validator = Validator::compile(std::move(*parsed));
  if (!validator) {
    entry.code = "schema.authority.invalid";
    entry.message = "canonical schema " + quoted_name + " cannot be compiled: " + validator.error();
    return entry;
  }
  entry.validator.emplace(std::move(validator).value());
  return entry;
}

void validate_with(const SchemaCache::Entry& entry, const json::Value& value, const std::string& path,
                   FunctionRef<void(types::Diagnostic)> report, SearchBudget* searches) {
  // Without a validator the value is not examined at all, so the one report concerns the schema
  // and says nothing about whether the record is valid.
  if (!entry.validator) {
    report(schema_error(entry.code, entry.message, path));
    return;
  }
  entry.validator->validate(
      value,
      [&](Violation v) {
        // The location's text and its byte count travel separately, since the text may be only the
        // kept part of a longer location. Whatever is removed from one must be taken off the
        // other: "/commands/0/exit_code" with 21 bytes becomes "commands/0/exit_code" with 20.
        std::string_view location = v.instance_location;
        std::size_t location_bytes = v.location_bytes;
        // For an empty location, or one made only of slashes, the search gives npos; the minimum
        // turns that into the size, so remove_prefix stays within the view.
        const std::size_t slashes = std::min(location.find_first_not_of('/'), location.size());
        location.remove_prefix(slashes);
        location_bytes -= slashes;
        // A violation of the value as a whole has no location left at this point. Both variables
        // are set again so that the message and the field below agree on "<root>".
        if (location_bytes == 0) {
          location = "<root>";
          location_bytes = location.size();
        }
        // Double quotes are replaced only in the validator's message; the location is quoted with
        // its characters unchanged.
        std::replace(v.message.begin(), v.message.end(), '"', '\'');
        // Cut here, where the location is quoted, from the part of it kept: a
        // location under a long member name is never copied whole.
        types::Diagnostic d = schema_error(
            "schema.invalid",
            std::move(types::TextCut(types::kMaxMessageBytes)
                          .append("schema ")
                          .append(location, location_bytes)
                          .append(": ")
                          .append(v.message))
                .finish(),
            path);
        // The field holds the same location as the message but has its own limit, so the two may
        // be cut at different lengths. It is built from the location directly, because the message
        // may already have been shortened.
        d.field = std::move(types::TextCut(types::kMaxMemberBytes).append(location, location_bytes)).finish();
        report(std::move(d));
      },
      searches);
}

}  // namespace

// The special members are defined here, not in the header, because Entry is complete only in this
// file and destroying a unique_ptr<Entry> needs the complete type. Defaulting them in the header
// would break code that includes it.
SchemaCache::SchemaCache() = default;
SchemaCache::SchemaCache(SchemaCache&&) noexcept = default;
SchemaCache& SchemaCache::operator=(SchemaCache&&) noexcept = default;
SchemaCache::~SchemaCache() = default;

// The reference stays valid while the cache keeps the entry: each Entry has its own heap
// allocation, and adding to the map moves none of them. Entries are not evicted, so a schema whose
// text changes during a run leaves its older entry in place beside the new one.
const SchemaCache::Entry& SchemaCache::entry(std::string_view name, const std::string& text) {
  auto key = std::make_pair(std::string(name), text);
  auto it = entries_.find(key);
  // The entry is compiled only after the look-up has failed. compile_entry is given `name` and
  // `text` rather than the parts of `key`, which is handed over to the map in the same call.
  if (it == entries_.end())
    it = entries_.emplace(std::move(key), std::make_unique<Entry>(compile_entry(name, text))).first;
  return *it->second;
}

std::vector<types::Diagnostic> schema_validate(const SchemaAuthority& authority, const json::Value& value,
                                               std::string_view name, const fs::path& record_path,
                                               const fs::path& root) {
  // This cache lasts for one call, so the schema is compiled each time; callers with many records
  // should keep a cache and use the next overload.
  SchemaCache once;
  return schema_validate(authority, value, name, record_path, root, once);
}

// Holds every diagnostic in memory because sorting needs them all; the callback overload avoids
// that when a value may have very many violations.
std::vector<types::Diagnostic> schema_validate(const SchemaAuthority& authority, const json::Value& value,
                                               std::string_view name, const fs::path& record_path,
                                               const fs::path& root, SchemaCache& cache, SearchBudget* searches) {
  std::vector<types::Diagnostic> out;
  schema_validate(
      authority, value, name, record_path, root, cache, [&](types::Diagnostic d) { out.push_back(std::move(d)); },
      searches);
  // The stable sort keeps diagnostics with equal messages in the order in which the validator
  // found them, so the result does not depend on the sort's own choices.
  std::stable_sort(out.begin(), out.end(),
                   [](const types::Diagnostic& a, const types::Diagnostic& b) { return a.message < b.message; });
  return out;
}

void schema_validate(const SchemaAuthority& authority, const json::Value& value, std::string_view name,
                     const fs::path& record_path, const fs::path& root, SchemaCache& cache,
                     FunctionRef<void(types::Diagnostic)> report, SearchBudget* searches) {
  // Worked out once, before the schema is located, since the diagnostic for an unavailable schema
  // needs the path as well as every violation does.
  const std::string path = schema_display_path(record_path, root);
  // The text is located again even when the cache already holds a compiled entry, because the text
  // is part of the key. A cache hit therefore saves the parse and the compile, but not the file
  // access.
  std::optional<std::string> text = locate_schema(authority, name);
  // Covers an unknown name as well as an override file that could not be used; both give this one
  // message, and the cache is not touched.
  if (!text) {
    report(schema_error("schema.authority.unavailable", "unsupported schema contract '" + std::string(name) + "'",
                        path));
    return;
  }
  validate_with(cache.entry(name, *text), value, path, report, searches);
}

}  // namespace vantorel::schema
