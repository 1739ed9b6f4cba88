// The store's on-disk form: bucketing, names, the manifest's text and reading
// rules, the capability declaration and the recorded-path rule.
#include <gtest/gtest.h>

#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/verify.hpp"
#include "json/text.hpp"

namespace vantorel::graph::store {
namespace {

// Pins the stored text of a graph and the rules for reading it back, using strings and values
// built in memory. Writers are compared byte for byte with literals, so a change of spacing, key
// order or hash shows up here. The manifest tests share one sample, which is either written and
// read back or edited as text to make a single deviation, then handed to the parser. The later
// tests do the same for capability declarations, recorded paths and shard lines, where a fast
// reader must agree with the general one.
TEST(StoreFormat, BucketsOfTheWorkedKeys) {
  // Buckets are literal numbers because a record's shard follows from its key: a different hash
  // would look for existing records in the wrong files.
  EXPECT_EQ(shard_index("a"), 2u);
  EXPECT_EQ(shard_index("abc"), 15u);
  EXPECT_EQ(shard_index("a b depends_on"), 7u);
  GraphEdge e;
  e.from = "a";
  e.to = "b";
  e.kind = GraphEdgeKind::DependsOn;
  // The key is from, to and the kind's text joined by single spaces. It is the string hashed to 7
  // above, so this edge belongs in shard-0007.jsonl.
  EXPECT_EQ(edge_shard_key(e), "a b depends_on");
  EXPECT_EQ(shard_file_name(2), "shard-0002.jsonl");
  EXPECT_EQ(shard_file_name(15), "shard-0015.jsonl");
}

TEST(StoreFormat, OnlyFourDigitShardNamesAreShardNames) {
  // Only the form of the name is tested, not its range: 9999 passes although the sample manifest
  // has just 16 shards.
  for (const char* good : {"shard-0000.jsonl", "shard-0015.jsonl", "shard-9999.jsonl"}) EXPECT_TRUE(is_shard_file_name(good)) << good;
  // The match covers the whole name and is case-sensitive. Three or five digits, a letter among
  // the digits, a directory in front or a slash behind each make it fail.
  for (const char* bad : {"", "shard-000.jsonl", "shard-00000.jsonl", "../../x", "shard-00a1.jsonl",
                          "shard-0001.jsonl/", "nodes/shard-0001.jsonl", "shard-0001.json", "Shard-0001.jsonl"})
    EXPECT_FALSE(is_shard_file_name(bad)) << bad;
}

// The numbers agree with each other: two nodes, one shard entry counting 2, and two layers with
// one node each. The reading tests search for pieces of this manifest's text, so changing a value
// here means changing those pieces too.
Manifest sample_manifest() {
  Manifest m;
  m.graph_schema_version = 3;
  m.generator_version = "0.1.0";
  m.source_projection_fingerprint = "ff";
  m.node_count = 2;
  m.edge_count = 0;
  m.shard_count = 16;
  m.node_shards = {ShardEntry{"shard-0002.jsonl", "ab", 2}};
  // Package is given first, yet the expected text lists governance first, so the written order
  // does not follow the order given here.
  m.coverage.nodes_by_layer = {{GraphLayer::Package, 1}, {GraphLayer::Governance, 1}};
  m.excluded_policy_id = "vantorel-source-projection-v1";
  return m;
}

// Fixes two-space indentation, empty arrays and objects kept on one line, and no newline after the
// last brace. Optional records that are not set are left out rather than written as null.
TEST(StoreFormat, ManifestFileLayoutIsExact) {
  auto text = manifest_file_text(sample_manifest());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"graph_schema_version\": 3,\n"
            "  \"generator_version\": \"0.1.0\",\n"
            "  \"source_projection_fingerprint\": \"ff\",\n"
            "  \"node_count\": 2,\n"
            "  \"edge_count\": 0,\n"
            "  \"shard_count\": 16,\n"
            "  \"node_shards\": [\n"
            "    {\n"
            "      \"shard\": \"shard-0002.jsonl\",\n"
            "      \"sha256\": \"ab\",\n"
            "      \"count\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"edge_shards\": [],\n"
            "  \"coverage\": {\n"
            "    \"nodes_by_layer\": {\n"
            "      \"governance\": 1,\n"
            "      \"package\": 1\n"
            "    },\n"
            "    \"edges_by_layer\": {}\n"
            "  },\n"
            "  \"excluded_policy_id\": \"vantorel-source-projection-v1\"\n"
            "}");
  // Read back and written again: the same bytes, both optional records absent.
  auto back = parse_manifest(*text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_FALSE(back->semantic_coverage.has_value());
  EXPECT_FALSE(back->semantic_compatibility.has_value());
  // Comparing bytes, not just fields, shows that reading loses nothing the writer needs and that
  // rewriting an unchanged manifest leaves its text unchanged.
  EXPECT_EQ(*manifest_file_text(*back), *text);
}

TEST(StoreFormat, CompatibilityRecordRoundTrips) {
  Manifest m = sample_manifest();
  // The adapters are given as b, a and expected as a, b, so equal sets of versions give equal text
  // whatever order they were listed in.
  m.semantic_compatibility = SemanticCompatibility{3, "semantic-pipeline-2", {{"b", "2"}, {"a", "1"}}, "resource-policy-2"};
  auto compact = manifest_compact_text(m);
  ASSERT_TRUE(compact.ok());
  // The two closing braces end the record and then the manifest, which also pins this record as
  // the last member.
  EXPECT_NE(compact->find("\"semantic_compatibility\":{\"graph_schema_major\":3,\"pipeline_version\":\"semantic-"
                          "pipeline-2\",\"adapter_versions\":{\"a\":\"1\",\"b\":\"2\"},\"resource_policy_version\":"
                          "\"resource-policy-2\"}}"),
            std::string::npos)
      << *compact;
  auto back = parse_manifest(*compact);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->semantic_compatibility, m.semantic_compatibility);
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: reads
};

// Replaces the first occurrence only, so the piece must be specific: "count":2 with its opening
// quote skips node_count and hits the shard entry. If the piece is absent, the expectation prints
// it before replace throws out_of_range.
std::string manifest_with(const std::string& replace_from, const std::string& replace_to) {
  std::string text = *manifest_compact_text(sample_manifest());
  const auto at = text.find(replace_from);
  EXPECT_NE(at, std::string::npos) << replace_from;
  return text.replace(at, replace_from.size(), replace_to);
}

TEST(StoreFormat, ManifestReadingRules) {
  // Objects may carry unknown keys, and the optional records may be absent or null. The array form
  // goes by position, so nothing can be left off: 10 elements fail, while the same layout with two
  // trailing nulls makes 12 and reads. Nested records follow suit, a shard entry needing 3
  // elements. The u32 case uses 4294967296, one more than the type can hold.
  const std::vector<ReadCase> cases = {
      {"extra key", manifest_with("{\"graph_schema_version\"", "{\"extra\":[1],\"graph_schema_version\""), ""},
      {"missing shard_count", manifest_with("\"shard_count\":16,", ""), "missing field `shard_count`"},
      {"duplicate", manifest_with("\"shard_count\":16,", "\"shard_count\":16,\"shard_count\":16,"),
       "duplicate field `shard_count`"},
      {"u32 overflow", manifest_with("\"shard_count\":16", "\"shard_count\":4294967296"), "u32"},
      {"negative count", manifest_with("\"count\":2", "\"count\":-1"), "u64"},
      {"unknown layer", manifest_with("\"package\"", "\"weather\""), "unknown variant `weather`"},
      {"null optionals", manifest_with("\"vantorel-source-projection-v1\"}",
                                       "\"vantorel-source-projection-v1\",\"semantic_coverage\":null,"
                                       "\"semantic_compatibility\":null}"),
       ""},
      {"array form too short", "[3,\"0.1.0\",\"ff\",0,0,16,[],[],{\"nodes_by_layer\":{},\"edges_by_layer\":{}},\"p\"]",
       "struct Manifest with 12 elements"},
      {"array form", "[3,\"0.1.0\",\"ff\",0,0,16,[[\"shard-0001.jsonl\",\"00\",1]],[],[{},{}],\"p\",null,null]", ""},
      {"shard entry short", manifest_with("{\"shard\":\"shard-0002.jsonl\",\"sha256\":\"ab\",\"count\":2}", "[\"s\",\"h\"]"),
       "struct ShardEntry with 3 elements"},
      {"not json", "{", "EOF"},
  };
  for (const ReadCase& c : cases) {
    auto read = parse_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << (read.ok() ? "" : read.error().text());
    } else {
      // Stops the test here if the text was read after all, since the next line asks for an error
      // that would not exist.
      ASSERT_FALSE(read.ok()) << c.name;
      // Looks for a fragment, so the wording around it, such as a position, may change freely.
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << c.name << ": " << read.error().text();
    }
  }
}

TEST(StoreFormat, CapabilityFileIsSevenFixedLines) {
  // Unlike the manifest, this text ends with a newline. The two settings differ in one word only.
  EXPECT_EQ(capability_file_text(ZulSetting::Enabled),
            "{\n  \"$schema\": \"../vantorel/schemas/zul-capability.schema.json\",\n  \"version\": 1,\n"
            "  \"capabilities\": {\n    \"zul\": \"enabled\"\n  }\n}\n");
  EXPECT_EQ(capability_file_text(ZulSetting::Disabled),
            "{\n  \"$schema\": \"../vantorel/schemas/zul-capability.schema.json\",\n  \"version\": 1,\n"
            "  \"capabilities\": {\n    \"zul\": \"disabled\"\n  }\n}\n");
}

TEST(StoreFormat, CapabilityDeclarationForms) {
  struct Case {
    std::string text;
    std::optional<ZulSetting> setting;  // none: malformed
    std::string error;
  };
  // The version must be a non-negative integer but its value is not compared: 2 and 7 read, -1 and
  // 1.5 do not. Unknown keys are ignored at both levels, and the setting's spelling is
  // case-sensitive, so Enabled is refused.
  const std::vector<Case> cases = {
      {capability_file_text(ZulSetting::Enabled), ZulSetting::Enabled, ""},
      {R"({"$schema":"x","version":2,"capabilities":{"zul":"disabled"}})", ZulSetting::Disabled, ""},
      {R"({"a":1,"$schema":"x","version":7,"capabilities":{"more":true,"zul":"enabled"}})", ZulSetting::Enabled, ""},
      {R"(["x",1,["enabled"]])", ZulSetting::Enabled, ""},
      {"{}", std::nullopt, "missing field `$schema`"},
      {"", std::nullopt, "EOF"},
      {R"({"$schema":"x","version":1,"capabilities":{"zul":"Enabled"}})", std::nullopt,
       "unknown variant `Enabled`, expected `enabled` or `disabled`"},
      {R"({"$schema":"x","version":-1,"capabilities":{"zul":"enabled"}})", std::nullopt, "capability record malformed: "},
      {R"({"$schema":"x","version":1.5,"capabilities":{"zul":"enabled"}})", std::nullopt, "capability record malformed: "},
      {R"({"$schema":"x","version":1,"version":1,"capabilities":{"zul":"enabled"}})", std::nullopt,
       "duplicate field `version`"},
      {R"({"$schema":"x","version":1,"capabilities":{}})", std::nullopt, "missing field `zul`"},
      {R"(["x",1])", std::nullopt, "struct CapabilityRecord with 3 elements"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_capability(c.text);
    if (c.setting) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(*parsed, *c.setting) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().kind, CapabilityError::Kind::Malformed);
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. For the two bad version numbers the prefix is all that is pinned.
      EXPECT_EQ(parsed.error().text().rfind("capability record malformed: ", 0), 0u);
      EXPECT_NE(parsed.error().text().find(c.error), std::string::npos) << parsed.error().text();
    }
  }
}

TEST(StoreFormat, CapabilityStateTable) {
  using S = CapabilityState;
  // Without a declaration the flag alone decides the state.
  EXPECT_EQ(capability_state_of(std::nullopt, true), S::LegacyEnabled);
  EXPECT_EQ(capability_state_of(std::nullopt, false), S::LegacyAbsent);
  // An explicit disable wins whatever the flag says, whereas an explicit enable with a false flag
  // gets a state of its own, distinct from the legacy ones.
  EXPECT_EQ(capability_state_of(ZulSetting::Disabled, true), S::ExplicitDisabled);
  EXPECT_EQ(capability_state_of(ZulSetting::Disabled, false), S::ExplicitDisabled);
  EXPECT_EQ(capability_state_of(ZulSetting::Enabled, true), S::ExplicitEnabled);
  EXPECT_EQ(capability_state_of(ZulSetting::Enabled, false), S::EnabledMissing);
}

TEST(StoreFormat, RecordedPathRule) {
  // Two dots count as an escape only when they are a whole component between slashes, so a..b and
  // ..c pass. One character followed by a colon counts as absolute, even a digit or a path with no
  // slash after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<root>", ""},
      {"src/a.rs", ""},
      {"a..b/..c/d..", ""},
      {"/etc/passwd", "absolute path recorded in durable graph: /etc/passwd"},
      {"C:x", "absolute path recorded in durable graph: C:x"},
      {"1:", "absolute path recorded in durable graph: 1:"},
      {"..", "path escape recorded in durable graph: .."},
      {"a/../b", "path escape recorded in durable graph: a/../b"},
      {"a/..", "path escape recorded in durable graph: a/.."},
  };
  for (const auto& [path, message] : cases) {
    auto problem = check_recorded_path(path);
    // No problem is compared as the empty string, so an empty message in the table means the path
    // is accepted.
    EXPECT_EQ(problem.value_or(""), message) << path;
  }
}

TEST(StoreFormat, ShardLineReading) {
  // The first line ends in a carriage return and newline, an empty line follows, and the last has
  // no newline at all. The result is still exactly two nodes.
  auto nodes = parse_node_shard_text(
      "{\"id\":\"a\",\"kind\":\"file\",\"label\":\"a\",\"layer\":\"physical\"}\r\n\n"
      "{\"id\":\"b\",\"kind\":\"file\",\"label\":\"b\",\"layer\":\"physical\"}");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[1].id, "b");
  // A bad record fails the whole text instead of being dropped. This node has no layer, and the
  // edge below has only its from end.
  EXPECT_FALSE(parse_node_shard_text("{\"id\":\"a\",\"kind\":\"file\",\"label\":\"a\"}\n  \n").ok());
  EXPECT_FALSE(parse_edge_shard_text("{\"from\":\"a\"}\n").ok());
  // Empty text is a valid shard with no edges, not an error.
  auto empty = parse_edge_shard_text("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vantorel::graph::store

#include "graph/store/shard_line.hpp"

namespace vantorel::graph::store {
namespace {

TEST(StoreFormat, FastLineReaderTakesOnlyWriterShapedLines) {
  // Covers nested source and location objects, optional fields and a raw non-ASCII character, so
  // the fast path is tried on more than the smallest node.
  const std::string line = R"({"id":"é","kind":"symbol","label":"a","layer":"semantic","source":{"kind":"file","id":"a","path":"a"},)"
                           R"("symbol_kind":"function","location":{"start_byte":0,"end_byte":10,"start_row":0,"start_column":0,)"
                           R"("end_row":1,"end_column":2},"node_role":"entry"})";
  // An empty result means "not in the writer's form", not "malformed". The rejected lines below
  // include valid JSON with a space after a colon, an escaped letter or keys in another order, as
  // well as a stray 0xff byte and a number with a leading zero.
  auto fast = parse_canonical_node_line(line);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, *read_graph_node(line));
  // Writing the node again must give the same bytes, which is what lets an accepted line stand in
  // for its record.
  EXPECT_EQ(to_json_text(*fast), line);
  // Anything else is left to the general reader.
  for (const std::string& other : {std::string(R"({"id": "a","kind":"file","label":"a","layer":"physical"})"),
                                  std::string(R"({"id":"\u0061","kind":"file","label":"a","layer":"physical"})"),
                                  std::string(R"({"kind":"file","id":"a","label":"a","layer":"physical"})"),
                                  std::string("{\"id\":\"\xff\",\"kind\":\"file\",\"label\":\"a\",\"layer\":\"physical\"}"),
                                  std::string(R"({"id":"a","kind":"file","label":"a"})"),
                                  std::string(R"({"id":"a","kind":"file","label":"a","layer":"physical","location":{"start_byte":01,"end_byte":0,"start_row":0,"start_column":0,"end_row":0,"end_column":0}})")})
    EXPECT_FALSE(parse_canonical_node_line(other).has_value()) << other;
  // This edge ends after its derivation and has no source; the edge reader gives nothing rather
  // than a partly filled edge.
  EXPECT_FALSE(parse_canonical_edge_line(R"({"from":"a","to":"b","kind":"calls","layer":"semantic","derivation":"parser"})"));
}

}  // namespace
}  // namespace vantorel::graph::store

#include "graph/metadata/dispatch.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/store/build.hpp"

namespace vantorel::graph::store {
namespace {

TEST(StoreFormat, CurrentSemanticCompatibility) {
  const SemanticCompatibility c = current_semantic_compatibility();
  EXPECT_EQ(c.graph_schema_major, 3u);
  EXPECT_EQ(c.pipeline_version, "semantic-pipeline-2");
  EXPECT_EQ(c.resource_policy_version, "resource-policy-2");
  // Adapter versions are merged from two maps. Keys present in both are skipped here because the
  // metadata version wins, as the next loop checks.
  for (const auto& [key, version] : language_adapter_catalog().first)
    if (!metadata::metadata_adapter_versions().count(key)) {
      EXPECT_EQ(c.adapter_versions.at(key), version) << key;
    }
  for (const auto& [key, version] : metadata::metadata_adapter_versions())
    EXPECT_EQ(c.adapter_versions.at(key), version) << key;
  // A second call must give an equal record, or comparing a stored one with the current one would
  // report changes that never happened.
  EXPECT_EQ(c, current_semantic_compatibility());
}

}  // namespace
}  // namespace vantorel::graph::store
