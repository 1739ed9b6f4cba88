// Compiles the first part of the input as a JSON Schema and validates the
// second part against it (the parts split at the first NUL byte). Whatever a
// repository's schema override holds, compiling and validating must end with
// a result: no crash, no exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.hpp"
#include "schema/validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view schema_text = input.substr(0, split);
  std::string_view instance_text = split == std::string_view::npos ? std::string_view("null") : input.substr(split + 1);
  auto schema = json::parse(schema_text);
  if (!schema) return 0;
  schema::CompileOptions options;
  // A smaller budget keeps each input quick; the limits are what is tested.
  options.max_evaluation_steps = 200'000;
  for (schema::Draft draft : {schema::Draft::Draft2020_12, schema::Draft::Draft4}) {
    options.default_draft = draft;
    auto validator = schema::Validator::compile(*schema, options);
    if (!validator) continue;
    auto instance = json::parse(instance_text);
    if (!instance) continue;
    auto violations = validator->validate(*instance);
    bool valid = validator->is_valid(*instance);
    if (valid != violations.empty()) __builtin_trap();
  }
  return 0;
}
