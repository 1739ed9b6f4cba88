// Cost of the schema authority's road for one record: parse the schema text,
// compile it, validate the record (the authority does all three on every
// call), and the parts on their own. The schema is a work-item-like schema
// with references, patterns, enums, a conditional and oneOf; the records are
// two valid work items and one with many violations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "json/reader.hpp"
#include "schema/validator.hpp"

namespace {

using namespace vantorel;

std::string read_data(const char* name) {
  std::ifstream in(std::string(VANTOREL_SCHEMA_BENCH_DATA) + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", name);
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& schema_text() {
  static const std::string text = read_data("work-item.schema.json");
  return text;
}

const json::Array& records() {
  static const json::Value value = *json::parse(read_data("records.json"));
  return *value.as_array();
}

// Parse + compile + validate, per record (the authority's cost per record).
void BM_ParseCompileValidate(benchmark::State& state) {
  const json::Value& record = records()[static_cast<std::size_t>(state.range(0))];
  std::size_t violations = 0;
  for (auto _ : state) {
    auto schema = json::parse(schema_text());
    auto validator = schema::Validator::compile(std::move(*schema));
    auto out = validator->validate(record);
    violations = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["violations"] = static_cast<double>(violations);
}
BENCHMARK(BM_ParseCompileValidate)->Arg(0)->Arg(1)->Arg(2);

// The JSON text alone, to tell parsing from compiling.
void BM_ParseSchemaText(benchmark::State& state) {
  for (auto _ : state) {
    auto schema = json::parse(schema_text());
    benchmark::DoNotOptimize(schema);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseSchemaText);

void BM_ParseCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto schema = json::parse(schema_text());
    auto validator = schema::Validator::compile(std::move(*schema));
    benchmark::DoNotOptimize(validator);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseCompile);

// Validation alone with a schema compiled once.
void BM_Validate(benchmark::State& state) {
  auto validator = schema::Validator::compile(*json::parse(schema_text()));
  const json::Value& record = records()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto out = validator->validate(record);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Validate)->Arg(0)->Arg(1)->Arg(2);

// Yes/no validation, stopping at the first violation.
void BM_IsValid(benchmark::State& state) {
  auto validator = schema::Validator::compile(*json::parse(schema_text()));
  const json::Value& record = records()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(validator->is_valid(record));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IsValid)->Arg(0)->Arg(2);

// A chain of references through "$defs": d0 -> d1 -> ... -> dN. Compilation
// should grow linearly with N; the items-per-second rate must not fall as N grows.
std::string ref_chain_schema(std::int64_t n) {
  std::string text = R"({"$ref":"#/$defs/d0","$defs":{)";
  for (std::int64_t i = 0; i < n; ++i) {
    if (i != 0) text += ',';
    text += "\"d" + std::to_string(i) + "\":";
    if (i + 1 < n) text += R"({"$ref":"#/$defs/d)" + std::to_string(i + 1) + "\"}";
    else text += R"({"type":"integer"})";
  }
  text += "}}";
  return text;
}

void BM_CompileRefChain(benchmark::State& state) {
  const std::string text = ref_chain_schema(state.range(0));
  for (auto _ : state) {
    auto validator = schema::Validator::compile(*json::parse(text));
    if (!validator) state.SkipWithError("the chain did not compile");
    benchmark::DoNotOptimize(validator);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CompileRefChain)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Many property names against a pattern that backtracks catastrophically: the
// work budget must bound each validation, so the cost stays flat in the
// number of names past the budget.
void BM_PatternPropertiesBudget(benchmark::State& state) {
  auto validator = schema::Validator::compile(*json::parse(R"({"patternProperties":{"^(a+)+$":true},"additionalProperties":false})"));
  json::Object object;
  for (std::int64_t i = 0; i < state.range(0); ++i) object.append_unique(std::string(28, 'a') + std::to_string(i) + "!", json::Value(true));
  json::Value instance(std::move(object));
  for (auto _ : state) benchmark::DoNotOptimize(validator->validate(instance));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PatternPropertiesBudget)->Arg(20)->Arg(2'000)->Unit(benchmark::kMillisecond);

}  // namespace
