// "assurance.snapshot" and "validate" with assurance mappings, end to end
// through the built engine.
#include <gtest/gtest.h>

#include "support/engine_runner.hpp"
#include "protocol/version.hpp"
#include "validation/assurance_digest.hpp"
#include "validation/assurance_fixture.hpp"

namespace vantorel::validation {
namespace {

namespace fs = std::filesystem;
using testing::AssuranceRepo;

const std::string kHead =
    R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"t-1","engine_version":")" +
    std::string(protocol::ENGINE_VERSION) + "\",";

vantorel::testing::EngineRun snapshot_request(const fs::path& root, std::string_view params) {
  std::string extra = "\"root\":\"" + root.string() + "\"";
  if (!params.empty()) extra += ",\"params\":" + std::string(params);
  return vantorel::testing::run_engine(vantorel::testing::request("assurance.snapshot", extra));
}

TEST(AssuranceSnapshotOperation, ReturnsTheSnapshotAndWritesNothing) {
  AssuranceRepo repo;
  const std::string before = testing::read_file(repo.root() / testing::kMappingPath);
  const auto run = snapshot_request(repo.root(), R"({"mapping_id":"m-1"})");
  auto expected = assurance_snapshot(testing::load(repo.root()), "m-1");
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kHead + "\"ok\":true,\"result\":" + json::write_compact(expected.value()) + "}\n");
  EXPECT_EQ(testing::read_file(repo.root() / testing::kMappingPath), before);
}

TEST(AssuranceSnapshotOperation, ParameterAndServiceFailures) {
  AssuranceRepo repo;
  for (const char* params : {"", "[]", R"({"mapping_id":7})", R"({"other":"m-1"})", "null"}) {
    const auto run = snapshot_request(repo.root(), params);
    EXPECT_NE(
        run.out.find(
            R"("code":"assurance.invalid-parameters","severity":"error","message":"missing required 'mapping_id' parameter")"),
        std::string::npos)
        << params << " -> " << run.out;
  }
  // The parameter is judged before the repository is opened.
  const auto missing_root = snapshot_request(repo.root() / "none", R"({"mapping_id":"m-1"})");
  EXPECT_EQ(missing_root.out.find("assurance.invalid-parameters"), std::string::npos);
  repo.write("assurance/mappings/arr.json", "[]");
  repo.write("assurance/mappings/bad.json", "{");
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "no assurance mapping with id ''"},
      {"arr", "assurance mapping 'arr' is not a JSON object"},
      {"bad", "assurance mapping 'bad' is not valid JSON: "},
  };
  for (const auto& [id, message] : failures) {
    const auto run = snapshot_request(repo.root(), R"({"mapping_id":")" + id + "\"}");
    EXPECT_NE(run.out.find(R"("code":"assurance.snapshot-failed","severity":"error","message":")" + message),
              std::string::npos)
        << run.out;
  }
}

TEST(AssuranceValidateOperation, MappingFindingsInTheAnswer) {
  AssuranceRepo repo;
  json::Value mapping = testing::base_mapping();
  testing::set(mapping, "control_refs", testing::parse_value(R"([{"kind": "policy", "ref": "p-404"}])"));
  repo.put_mapping(mapping);
  repo.regenerate_dashboard();
  const auto run = vantorel::testing::run_engine(
      vantorel::testing::request("validate", "\"root\":\"" + repo.root().string() + "\""));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find(R"({"code":"assurance.unknown-policy","severity":"error","message":"assurance mapping )"
                         R"(references unknown policy 'p-404'","path":"assurance/mappings/m-1.json"})"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(R"("valid":false)"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::validation
