// The JSON Schema validator: drafts 4, 6, 7, 2019-09 and 2020-12.
//
// A schema is compiled once into a graph of nodes and can then validate any
// number of values. Compilation follows the draft that the schema's "$schema"
// declares (a schema without one is read under `CompileOptions::default_draft`);
// any other declared draft, an invalid keyword value, a pattern that does not
// compile, a reference that cannot be resolved inside the schema and a cycle of
// references that consumes no part of the value are compile errors. Nothing is
// ever fetched: only the schema's own document and the meta-schemas of the
// supported drafts can be referenced.
//
// Validation lists every violation with the value's location as a JSON Pointer
// and a message. Numbers follow JSON Schema: 1.0 is an integer and equals 1.
// "format" asserts under drafts 4, 6 and 7 and only annotates under 2019-09
// and 2020-12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "json/value.hpp"
#include "schema/regex.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::schema {

enum class Draft : std::uint8_t { Draft4, Draft6, Draft7, Draft2019_09, Draft2020_12 };

// The draft named by a "$schema" URI (with or without an empty fragment).
std::optional<Draft> draft_from_uri(std::string_view uri);

struct CompileOptions {
  // The draft of a schema that declares no "$schema".
  Draft default_draft = Draft::Draft2020_12;
  // Nesting of evaluation (schemas applied within schemas) beyond which
  // validation stops with a violation.
  std::uint32_t max_evaluation_depth = 512;
  // Work budget of one validation, in schema applications and the steps of
  // its regular-expression searches; a search that hits its limits costs a
  // million more. Past it, validation stops with a violation (a schema that
  // fans out exponentially ends too).
  std::uint64_t max_evaluation_steps = 20'000'000;
};

// The most bytes of a violation's location kept: a member's name may be
// megabytes long, and every violation below it would hold a copy. Twice what
// a finding shows, so that a finding's cut of it (after the leading "/" of
// empty member names go) always has the bytes it needs.
inline constexpr std::size_t kKeptLocationBytes = 2 * types::kMaxMemberBytes;

struct Violation {
  // JSON Pointer of the offending value ("" for the value itself): the whole
  // pointer when it has at most kKeptLocationBytes bytes, else its first
  // kKeptLocationBytes bytes.
  std::string instance_location;
  // The whole pointer's length.
  std::size_t location_bytes = 0;
  std::string message;
};

class Validator {
 public:
  // Compiles `schema`; the error text names the problem and, where it helps,
  // the location in the schema as a JSON Pointer.
  static Result<Validator, std::string> compile(json::Value schema, const CompileOptions& options = {});

  // Every violation of `instance`, in evaluation order; empty when it conforms.
  // With `searches`, the steps of its regular-expression searches also come
  // out of that budget, shared with other validations and searches; once it
  // is spent, every search fails (a violation, never a match).
  std::vector<Violation> validate(const json::Value& instance, SearchBudget* searches = nullptr) const;
  // The same violations given to `report` one at a time as they are found:
  // nothing is gathered, however many there are.
  void validate(const json::Value& instance, FunctionRef<void(Violation)> report,
                SearchBudget* searches = nullptr) const;
  // True when `instance` conforms (stops at the first violation).
  bool is_valid(const json::Value& instance) const;

  Draft draft() const;

  Validator(Validator&&) noexcept;
  Validator& operator=(Validator&&) noexcept;
  ~Validator();

  struct Impl;

 private:
  explicit Validator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::schema
