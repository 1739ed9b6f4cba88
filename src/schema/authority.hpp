// The schema authority: finds a schema by name (a repository's override file
// under "schemas/" first, then the built-in text), compiles it and turns every
// violation of a value into a diagnostic. It never fails: a schema that is
// missing, unreadable, malformed or uncompilable becomes a diagnostic itself.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "json/value.hpp"
#include "schema/regex.hpp"
#include "types/diagnostic.hpp"

namespace vantorel::schema {

struct SchemaAuthority {
  // The repository root (normalised and absolute).
  std::filesystem::path root;
};

SchemaAuthority schema_authority_new(const std::filesystem::path& root);

// The schema text of `name`: the regular file "schemas/<name>" under the root
// when there is one (nothing when it cannot be read as UTF-8 text or resolves
// outside the root; there is no fall-back then), else the built-in text, else
// nothing.
std::optional<std::string> locate_schema(const SchemaAuthority& authority, std::string_view name);

// Validates `value` against the schema `name`. Every diagnostic is an error
// whose path is the display path of `record_path`:
// "schema.authority.unavailable" / "schema.authority.invalid" (one diagnostic,
// no validation) or one "schema.invalid" per violation, sorted by message.
std::vector<types::Diagnostic> schema_validate(const SchemaAuthority& authority, const json::Value& value,
                                               std::string_view name, const std::filesystem::path& record_path,
                                               const std::filesystem::path& root);

// The parse and compile outcome of schema texts, kept by one caller (a
// validation run) so that a thousand records of one kind compile their schema
// once. Entries are keyed by the schema name and the exact text located for
// it: the text is still located on every call, so an override file that
// changes is honoured.
class SchemaCache {
 public:
  SchemaCache();
  SchemaCache(SchemaCache&&) noexcept;
  SchemaCache& operator=(SchemaCache&&) noexcept;
  ~SchemaCache();

  struct Entry;
  // The entry of (name, text), made by `make` on first use.
  const Entry& entry(std::string_view name, const std::string& text);

 private:
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Entry>, std::less<>> entries_;
};

// The same diagnostics as schema_validate, compiling each distinct schema text
// at most once per cache. With `searches`, the schema's pattern searches take
// their steps from that budget (see Validator::validate).
std::vector<types::Diagnostic> schema_validate(const SchemaAuthority& authority, const json::Value& value,
                                               std::string_view name, const std::filesystem::path& record_path,
                                               const std::filesystem::path& root, SchemaCache& cache,
                                               SearchBudget* searches = nullptr);
// The same diagnostics given to `report` one at a time as they are found (in
// the validator's order, not sorted), so that a value of millions of
// violations is never held whole.
void schema_validate(const SchemaAuthority& authority, const json::Value& value, std::string_view name,
                     const std::filesystem::path& record_path, const std::filesystem::path& root, SchemaCache& cache,
                     FunctionRef<void(types::Diagnostic)> report, SearchBudget* searches = nullptr);

// `record_path` relative to `root` with "/" separators; "<root>" for the root
// itself; the path as given (with "\" made "/") when it lies outside the root.
std::string schema_display_path(const std::filesystem::path& record_path, const std::filesystem::path& root);

}  // namespace vantorel::schema
