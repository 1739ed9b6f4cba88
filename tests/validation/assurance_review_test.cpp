// The review snapshot, check 14 (schedule, drift, documentation claims) and
// check 13 (evidence inspection) on the assurance fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "digest/sha256.hpp"
#include "validation/assurance_digest.hpp"
#include "validation/assurance_fixture.hpp"
#include "validation/assurance_reviews.hpp"

namespace vantorel::validation {
namespace {

namespace fs = std::filesystem;
using testing::AssuranceRepo;
using testing::base_mapping;
using testing::on_mapping;
using testing::parse_value;
using testing::Seen;
using testing::set;

json::Value snapshot_of(const AssuranceRepo& repo, std::string_view id = "m-1") {
  auto snapshot = assurance_snapshot(testing::load(repo.root()), id);
  EXPECT_TRUE(snapshot.ok()) << (snapshot.ok() ? "" : snapshot.error());
  return snapshot.ok() ? std::move(snapshot).value() : json::Value();
}

std::string file_sha(const AssuranceRepo& repo, std::string_view relative) {
  return digest::sha256_hex(testing::read_file(repo.root() / relative));
}

TEST(AssuranceSnapshot, CanonicalJsonByteForByte) {
  const json::Value value = parse_value(
      R"({"b": [18446744073709551615, -9223372036854775808, 0.5, true, null],
          "a": {"z": "\u0001\b\t\n\f\r\u001f\u007f/\"\\", "Z": "\ud83d\ude00 \u00e9", "\u00e9": 0}, "B": 1})");
  EXPECT_EQ(canonical_json_bytes(value),
            "{\"B\":1,\"a\":{\"Z\":\"\xF0\x9F\x98\x80 "
            "\xC3\xA9\",\"z\":\"\\u0001\\b\\t\\n\\f\\r\\u001f\x7F/\\\"\\\\\",\"\xC3\xA9\":0},"
            "\"b\":[18446744073709551615,-9223372036854775808,0.5,true,null]}");
}

TEST(AssuranceSnapshot, ProjectionDropsDatesAndRecordedSnapshotOnly) {
  const json::Value with = parse_value(R"({"id": "x", "created": "a", "updated": "b", "review": {"snapshot": 1}})");
  EXPECT_EQ(canonical_json_bytes(canonical_projection(with)), R"({"id":"x","review":{}})");
  EXPECT_NE(mapping_digest(with), mapping_digest(parse_value(R"({"id": "x"})")));
  EXPECT_EQ(canonical_projection(parse_value(R"({"review": 3})")), parse_value(R"({"review": 3})"));
  EXPECT_EQ(canonical_projection(parse_value("[1]")), parse_value("[1]"));
}

TEST(AssuranceSnapshot, EntriesInOrderWithIndependentDigests) {
  AssuranceRepo repo;
  json::Value mapping = base_mapping();
  set(mapping, "documentation_refs", parse_value(R"([{"path": "docs/assurance.md", "claim_basis": "mapping"},
      {"path": "docs", "claim_basis": "mapping"}, {"path": "../x.md", "claim_basis": "mapping"},
      {"path": "docs/none.md", "claim_basis": "mapping"}, {"claim_basis": "mapping"}])"));
  repo.put_mapping(mapping);
  const std::string work_item = "work/active/001-item/work-item.json";
  const std::string expected_refs = json::write_compact(parse_value(
      R"([{"category":"control","kind":"policy","ref":"p-1","digest":")" +
      file_sha(repo, "governance/policies/p-1.md") +
      R"("},{"category":"control","kind":"decision","ref":"d-1","digest":")" + file_sha(repo, "decisions/d-1.md") +
      R"("},{"category":"control","kind":"invariant","ref":"INV-1","digest":")" +
      file_sha(repo, "governance/invariants.json") +
      R"("},{"category":"control","kind":"work_item","ref":"001","digest":")" + file_sha(repo, work_item) +
      R"("},{"category":"control","kind":"contract","ref":"AGENTS.md","digest":")" + file_sha(repo, "AGENTS.md") +
      R"("},{"category":"control","kind":"role","ref":"ops","digest":"unresolvable"},)"
      R"({"category":"implementation","kind":"source","ref":"src/main.c","digest":")" +
      file_sha(repo, "src/main.c") + R"("},{"category":"implementation","kind":"decision","ref":"d-1","digest":")" +
      file_sha(repo, "decisions/d-1.md") +
      R"("},{"category":"evidence","kind":"evidence_run","ref":"EV-7","digest":")" +
      file_sha(repo, "evidence/runs/EV-7.json") +
      R"("},{"category":"evidence","kind":"repository_artifact","ref":"evidence/report.txt","digest":")" +
      file_sha(repo, "evidence/report.txt") +
      R"("},{"category":"documentation","kind":"documentation","ref":"docs/assurance.md","digest":")" +
      file_sha(repo, "docs/assurance.md") +
      R"("},{"category":"documentation","kind":"documentation","ref":"docs","digest":"unresolvable"},)"
      R"({"category":"documentation","kind":"documentation","ref":"../x.md","digest":"unresolvable"},)"
      R"({"category":"documentation","kind":"documentation","ref":"docs/none.md","digest":"absent"}])"));
  const json::Value snapshot = snapshot_of(repo);
  const std::string written = json::write_compact(snapshot);
  const json::Value on_disk = parse_value(testing::read_file(repo.root() / testing::kMappingPath));
  json::Value projected = on_disk;
  projected.as_object()->erase("created");
  projected.as_object()->erase("updated");
  EXPECT_EQ(written, "{\"mapping_digest\":\"" + digest::sha256_hex(json::write_canonical(projected)) +
                         "\",\"references\":" + expected_refs + "}");
}

TEST(AssuranceSnapshot, DigestStableUnderFormAndDatesChangedByContent) {
  AssuranceRepo repo;
  const std::string first = *snapshot_of(repo).get("mapping_digest")->as_string();
  // Reordered members, another indentation, new dates and a pasted snapshot.
  json::Value mapping = base_mapping();
  json::Object reordered;
  for (auto it = mapping.as_object()->end(); it != mapping.as_object()->begin();) {
    --it;
    reordered.append_unique(it->key, it->value);
  }
  json::Value changed(std::move(reordered));
  set(changed, "created", "2027-01-01");
  set(changed, "updated", "2027-02-02");
  set(changed, "review", parse_value(R"({})"));
  json::Value with_review = changed;
  repo.write(testing::kMappingPath, json::write_compact(changed));
  const std::string empty_review = *snapshot_of(repo).get("mapping_digest")->as_string();
  EXPECT_NE(empty_review, first);  // "review": {} is content
  set(*with_review.as_object()->find("review"), "snapshot", snapshot_of(repo));
  repo.write(testing::kMappingPath, json::write_compact(with_review));
  EXPECT_EQ(*snapshot_of(repo).get("mapping_digest")->as_string(), empty_review);
  mapping.as_object()->find("control_refs")->as_array()->at(0).as_object()->insert("description", "edited");
  repo.put_mapping(mapping);
  EXPECT_NE(*snapshot_of(repo).get("mapping_digest")->as_string(), first);
}

TEST(AssuranceSnapshot, Failures) {
  AssuranceRepo repo;
  const auto loaded_error = [&](std::string_view id) {
    auto result = assurance_snapshot(testing::load(repo.root()), id);
    return result.ok() ? std::string("(ok)") : result.error();
  };
  EXPECT_EQ(loaded_error(""), "no assurance mapping with id ''");
  EXPECT_EQ(loaded_error("m-2"), "no assurance mapping with id 'm-2'");
  repo.write("assurance/mappings/arr.json", "[]");
  EXPECT_EQ(loaded_error("arr"), "assurance mapping 'arr' is not a JSON object");
  repo.write("assurance/mappings/bad.json", "{");
  const std::string bad = loaded_error("bad");
  EXPECT_EQ(bad.rfind("assurance mapping 'bad' is not valid JSON: ", 0), 0u) << bad;
  // Found by the member "id", first in loader order.
  json::Value other = base_mapping();
  set(other, "notes", "second");
  repo.put_mapping(other, "assurance/mappings/z-1.json");
  set(other, "id", "named");
  repo.put_mapping(other, "assurance/mappings/a-file.json");
  EXPECT_EQ(loaded_error("a-file"), "no assurance mapping with id 'a-file'");
  EXPECT_EQ(*snapshot_of(repo, "named").get("mapping_digest")->as_string(), mapping_digest(other));
  EXPECT_EQ(*snapshot_of(repo, "m-1").get("mapping_digest")->as_string(), mapping_digest(base_mapping()));
}

// The fixture mapping with its current snapshot recorded in its review.
void record_snapshot(const AssuranceRepo& repo, json::Value mapping) {
  set(mapping, "review", parse_value("{}"));
  repo.put_mapping(mapping);
  set(*mapping.as_object()->find("review"), "snapshot", snapshot_of(repo));
  repo.put_mapping(mapping);
}

TEST(AssuranceReviews, DriftAfterEdits) {
  const std::string docs = "mapping 'm-1' documentation reference 'docs/assurance.md' (documentation) ";
  const std::string source = "mapping 'm-1' implementation reference 'src/main.c' (source) ";
  {
    AssuranceRepo repo;
    record_snapshot(repo, base_mapping());
    EXPECT_EQ(repo.findings(), std::vector<Seen>{});
    repo.write("docs/assurance.md", "changed\n");
    repo.remove("src/main.c");
    repo.remove("evidence/report.txt");
    repo.mkdir("evidence/report.txt");
    const auto got = repo.findings();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(std::get<0>(got[0]), "assurance.implementation-reference-missing");
    EXPECT_EQ(std::get<0>(got[1]), "assurance.evidence-artifact-missing");
    EXPECT_EQ(std::get<0>(got[2]), "assurance.evidence-artifact-unreadable");
    EXPECT_EQ(got[3],
              on_mapping("assurance.review-reference-missing", source + "was reviewed but is now absent", "warning"));
    EXPECT_EQ(got[4], on_mapping("assurance.review-reference-missing",
                                 "mapping 'm-1' evidence reference 'evidence/report.txt' (repository_artifact) was "
                                 "reviewed but is now unresolvable",
                                 "warning"));
    EXPECT_EQ(std::get<0>(got[5]), "assurance.review-reference-drift");
    EXPECT_EQ(std::get<2>(got[5]).rfind(docs + "has changed since review (reviewed digest ", 0), 0u);
  }
  {
    AssuranceRepo repo;
    repo.remove("docs/assurance.md");
    json::Value mapping = base_mapping();
    set(mapping, "documentation_refs", parse_value(R"([{"path": "docs/assurance.md", "claim_basis": "mapping"}])"));
    record_snapshot(repo, mapping);
    repo.write("docs/assurance.md", "now here\n");
    EXPECT_EQ(repo.findings(),
              (std::vector<Seen>{on_mapping("assurance.review-reference-drift",
                                            docs + "has changed since review (reviewed digest absent, current digest " +
                                                file_sha(repo, "docs/assurance.md") + ")",
                                            "warning")}));
    // A note edit is mapping drift; a recorded "unresolvable" is never compared.
    json::Value review = *parse_value(testing::read_file(repo.root() / testing::kMappingPath)).get("review");
    json::Value& references = *review.as_object()->find("snapshot")->as_object()->find("references");
    for (json::Value& entry : *references.as_array()) set(entry, "digest", "unresolvable");
    set(mapping, "review", review);
    set(mapping, "notes", "edited");
    repo.put_mapping(mapping);
    const auto got = repo.findings();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<0>(got[0]), "assurance.review-mapping-drift");
    const std::string recorded = *review.get("snapshot")->get("mapping_digest")->as_string();
    EXPECT_EQ(std::get<2>(got[0]), "mapping 'm-1' has changed since its last review snapshot (reviewed digest " +
                                       recorded + ", current digest " + mapping_digest(mapping) +
                                       "); re-review and take a fresh snapshot");
  }
}

TEST(AssuranceReviews, ScheduleAndFrameworkVersion) {
  struct Row {
    const char* review;
    std::vector<Seen> expected;
  };
  const std::string today = "2026-06-15";
  const std::vector<Row> rows = {
      {R"({"review_due_at": "2026-06-14T00:00:00Z"})",
       {on_mapping("assurance.review-overdue",
                   "mapping 'm-1' control review is overdue (due 2026-06-14, today 2026-06-15)", "warning")}},
      {R"({"review_due_at": "2026-06-15T00:00:00Z"})", {}},
      {R"({"review_due_at": "not a date", "reviewed_at": "2020-01-01T00:00:00Z", "review_interval_days": 1})", {}},
      {R"({"reviewed_at": "2026-05-01T12:00:00+02:00", "review_interval_days": 30})",
       {on_mapping("assurance.review-overdue",
                   "mapping 'm-1' control review is overdue (due 2026-05-31, today 2026-06-15)", "warning")}},
      {R"({"reviewed_at": "2026-05-01", "review_interval_days": 45})", {}},
      {R"({"reviewed_at": "0999-01-01", "review_interval_days": -5})",
       {on_mapping("assurance.review-overdue",
                   "mapping 'm-1' control review is overdue (due 998-12-27, today 2026-06-15)", "warning")}},
      {R"({"review_due_at": "0005-+3-+7"})",
       {on_mapping("assurance.review-overdue",
                   "mapping 'm-1' control review is overdue (due 5-03-07, today 2026-06-15)", "warning")}},
      {R"({"reviewed_at": "2026-01-01", "review_interval_days": 9223372036854775807})", {}},
      {R"({"reviewed_at": "2026-01-01", "review_interval_days": 2.0})", {}},
      {R"({"reviewed_at": "2026-01-01"})", {}},
      {R"({"framework_version_reviewed": "1"})",
       {on_mapping("assurance.review-framework-version-stale",
                   "mapping 'm-1' framework version '2' differs from the reviewed version '1'; the review has not "
                   "accounted for this framework revision",
                   "warning")}},
  };
  for (const Row& row : rows) {
    AssuranceRepo repo;
    json::Value mapping = base_mapping();
    set(mapping, "review", parse_value(row.review));
    repo.put_mapping(mapping);
    std::vector<Seen> got;
    for (const Seen& s : repo.findings(today))
      if (std::get<0>(s) != "schema.invalid") got.push_back(s);
    EXPECT_EQ(got, row.expected) << row.review;
  }
  EXPECT_EQ(parse_review_date("2026-1"), std::nullopt);
  EXPECT_EQ(parse_review_date("2026-\xC3\xA9-01"), std::nullopt);
  EXPECT_EQ(add_days(CivilDate{2026, 1, 1}, INT64_MAX), std::nullopt);
}

TEST(AssuranceReviews, DocumentationClaims) {
  AssuranceRepo repo;
  json::Value mapping = base_mapping();
  set(mapping, "evidence_refs", json::Array{});
  set(mapping, "documentation_refs", parse_value(R"([
      {"path": "docs/a.md", "claim_basis": "evidence_reference"},
      {"path": "docs/a.md", "claim_basis": "external_attestation_reference"},
      {"path": "docs/a.md", "claim_basis": "mapping"},
      {"path": "docs/big.md", "claim_basis": "mapping"},
      {"path": "docs/edge.md", "claim_basis": "control_reference"},
      {"path": "docs/zero.md", "claim_basis": "mapping"}])"));
  repo.put_mapping(mapping);
  repo.write("docs/a.md", "This product is CERTIFIED.\n");
  std::string edge = "Meets All Requirements.\n";
  edge.resize(262144, ' ');
  repo.write("docs/edge.md", edge);
  repo.write("docs/big.md", edge + " ");
  repo.write("docs/zero.md", std::string("certified\0", 10));
  const std::string exceeds =
      "' may claim stronger assurance than this record's evidence/attestation/gap state supports; this is an advisory "
      "heuristic over the declared documentation file only, not a legal or classification determination";
  EXPECT_EQ(repo.findings(),
            (std::vector<Seen>{
                on_mapping("assurance.documentation-claim-basis-unsupported",
                           "mapping 'm-1' documentation 'docs/a.md' declares claim_basis 'evidence_reference' but the "
                           "mapping has no corresponding data to support it"),
                on_mapping("assurance.documentation-claim-basis-unsupported",
                           "mapping 'm-1' documentation 'docs/a.md' declares claim_basis "
                           "'external_attestation_reference' but the mapping has no corresponding data to support it"),
                on_mapping("assurance.documentation-claim-exceeds-support",
                           "mapping 'm-1' documentation 'docs/a.md" + exceeds, "warning"),
                on_mapping("assurance.documentation-claim-exceeds-support",
                           "mapping 'm-1' documentation 'docs/edge.md" + exceeds, "warning"),
            }));
  // Evidence without gaps supports strong wording; a gap weakens it again.
  set(mapping, "evidence_refs",
      base_mapping().get("evidence_refs") ? *base_mapping().get("evidence_refs") : json::Value());
  set(mapping, "documentation_refs", parse_value(R"([{"path": "docs/a.md", "claim_basis": "evidence_reference"}])"));
  repo.put_mapping(mapping);
  EXPECT_EQ(repo.findings(), std::vector<Seen>{});
  set(mapping, "gaps", parse_value(R"([{"kind": "known_gap", "description": "Open."}])"));
  repo.put_mapping(mapping);
  EXPECT_EQ(repo.findings(),
            (std::vector<Seen>{on_mapping("assurance.documentation-claim-exceeds-support",
                                          "mapping 'm-1' documentation 'docs/a.md" + exceeds, "warning")}));
}

TEST(AssuranceEvidence, InspectionOutcomes) {
  const std::string id = "mapping 'm-1' evidence artifact ";
  struct Row {
    const char* name;
    std::function<void(const AssuranceRepo&)> prepare;
    std::vector<Seen> expected;
  };
  std::string limit(262144, 'a');
  const std::vector<Row> rows = {
      {"exactly the limit is scanned", [&](const AssuranceRepo& r) { r.write("evidence/report.txt", limit + ""); }, {}},
      {"one byte over",
       [&](const AssuranceRepo& r) { r.write("evidence/report.txt", limit + "a"); },
       {on_mapping("assurance.evidence-artifact-oversize-not-inspected",
                   id + "exceeds the 262144-byte bounded inspection limit (262145 bytes); not inspected for "
                        "sensitive-evidence indicators",
                   "info")}},
      {"zero byte",
       [](const AssuranceRepo& r) { r.write("evidence/report.txt", std::string("ok\0", 3)); },
       {on_mapping("assurance.evidence-artifact-binary-not-inspected",
                   id + "is binary or not valid UTF-8; not inspected for sensitive-evidence indicators", "info")}},
      {"latin-1",
       [](const AssuranceRepo& r) { r.write("evidence/report.txt", "caf\xE9"); },
       {on_mapping("assurance.evidence-artifact-binary-not-inspected",
                   id + "is binary or not valid UTF-8; not inspected for sensitive-evidence indicators", "info")}},
      {"a FIFO is never opened",
       [](const AssuranceRepo& r) {
         fs::remove(r.root() / "evidence/report.txt");
         ASSERT_EQ(::mkfifo((r.root() / "evidence/report.txt").c_str(), 0600), 0);
       },
       {on_mapping("assurance.evidence-artifact-missing",
                   "assurance evidence artifact does not exist: evidence/report.txt"),
        on_mapping("assurance.evidence-artifact-unreadable", id + "could not be read for sensitive-evidence inspection",
                   "info")}},
      {"a link leading outside is neither read nor inspected",
       [](const AssuranceRepo& r) {
         fs::remove(r.root() / "evidence/report.txt");
         r.write_at(r.outside() / "secret.txt", "password=outside\n");
         r.link("evidence/report.txt", r.outside() / "secret.txt");
       },
       {on_mapping("assurance.evidence-artifact-escapes",
                   "assurance evidence artifact path escapes the repository: evidence/report.txt")}},
      {"findings of the scanners",
       [](const AssuranceRepo& r) { r.write("evidence/report.txt", "user: x\nAPI_KEY: TopSecretValue\nMRN=12\n"); },
       {on_mapping("assurance.evidence-secret-like-content",
                   id + "contains a secret-assignment-shaped pattern (e.g. password=/secret=/api_key=/access_token=); "
                        "potential secret/credential material, not a confirmed classification",
                   "warning"),
        on_mapping("assurance.evidence-restricted-identity-shaped-content",
                   id + "contains a high-signal health/identity/financial label (e.g. "
                        "patient_id/ssn/passport_number/bank_account_number); potential restricted health/identity "
                        "evidence, not a confirmed classification",
                   "warning")}},
  };
  for (const Row& row : rows) {
    AssuranceRepo repo;
    row.prepare(repo);
    EXPECT_EQ(repo.findings(), row.expected) << row.name;
  }
}

TEST(AssuranceEvidence, RestrictedArtifactsAndExternalReferences) {
  AssuranceRepo repo;
  json::Value mapping = base_mapping();
  set(mapping, "evidence_refs", parse_value(R"([
      {"kind": "repository_artifact", "sensitivity": "restricted", "path": "evidence/report.txt"},
      {"kind": "external_reference", "sensitivity": "ordinary",
       "external": {"system": "s", "identifier": "i", "reference": "https://u:Hunter2@host/x?token=AbC123"}},
      {"kind": "external_reference", "sensitivity": "ordinary", "external": {"system": "s", "identifier": "i"}},
      {"kind": "hash", "sensitivity": "restricted", "hash": {"algorithm": "sha256", "digest": "ab"}},
      {"kind": "evidence_run", "sensitivity": "restricted", "evidence_run_id": "EV-7"}])"));
  repo.put_mapping(mapping);
  const auto got = repo.findings();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], on_mapping("assurance.evidence-restricted-repository-artifact",
                               "mapping 'm-1' declares a 'restricted' evidence artifact stored directly as a "
                               "repository file; restricted evidence should normally be represented by a hash, "
                               "controlled external reference, redacted artifact, synthetic artifact, or bounded "
                               "metadata instead of a raw repository artifact",
                               "warning"));
  EXPECT_EQ(got[1], on_mapping("assurance.evidence-external-reference-credential",
                               "mapping 'm-1' external evidence reference embeds userinfo credentials in its URI; use "
                               "a credential-free reference"));
  EXPECT_EQ(got[2], on_mapping("assurance.evidence-external-reference-secret-query-param",
                               "mapping 'm-1' external evidence reference has a query parameter shaped like a "
                               "secret/token/credential; verify it does not leak one",
                               "warning"));
}

TEST(AssuranceEvidence, SecretsNeverReachTheOutput) {
  AssuranceRepo repo;
  repo.write("evidence/report.txt",
             "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\npassword = Zebra-Quartz-77\n"
             "card 4111-1111-1111-1111\nssn: 078051120\n");
  const auto diagnostics = repo.validate();
  std::string all;
  for (const types::Diagnostic& d : diagnostics) all += d.code + " " + d.message + "\n";
  for (const char* secret : {"b3BlbnNzaC1rZXktdjEAAAAA", "Zebra-Quartz-77", "4111", "078051120"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_NE(all.find("('-----BEGIN OPENSSH PRIVATE KEY-----')"), std::string::npos);
}

TEST(AssuranceSnapshot, FifoReferencesNeverBlock) {
  AssuranceRepo repo;
  fs::remove(repo.root() / "src/main.c");
  ASSERT_EQ(::mkfifo((repo.root() / "src/main.c").c_str(), 0600), 0);
  fs::remove(repo.root() / "governance/invariants.json");
  ASSERT_EQ(::mkfifo((repo.root() / "governance/invariants.json").c_str(), 0600), 0);
  const json::Value snapshot = snapshot_of(repo);
  const json::Array& references = *snapshot.get("references")->as_array();
  EXPECT_EQ(*references[2].get("digest")->as_string(), "absent");        // invariants file
  EXPECT_EQ(*references[6].get("digest")->as_string(), "unresolvable");  // source path
}

TEST(AssuranceReviews, FifosAndOutsideLinksAreNeverRead) {
  AssuranceRepo repo;
  json::Value mapping = base_mapping();
  set(mapping, "gaps", parse_value(R"([{"kind": "known_gap", "description": "Open."}])"));
  set(mapping, "documentation_refs", parse_value(R"([{"path": "docs/assurance.md", "claim_basis": "mapping"},
      {"path": "docs/outside.md", "claim_basis": "mapping"}])"));
  repo.write_at(repo.outside() / "claims.md", "certified\n");
  repo.link("docs/outside.md", repo.outside() / "claims.md");
  record_snapshot(repo, mapping);
  fs::remove(repo.root() / "docs/assurance.md");
  ASSERT_EQ(::mkfifo((repo.root() / "docs/assurance.md").c_str(), 0600), 0);
  // The FIFO now resolves to something that is not a file; the link leading
  // outside is neither hashed nor read for claims.
  const auto got = repo.findings();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<2>(got[0]),
            "mapping 'm-1' documentation reference 'docs/assurance.md' (documentation) was reviewed but is now "
            "unresolvable");
  const json::Value snapshot = snapshot_of(repo);
  const json::Array& references = *snapshot.get("references")->as_array();
  EXPECT_EQ(*references.back().get("digest")->as_string(), "unresolvable");
}

}  // namespace
}  // namespace vantorel::validation
