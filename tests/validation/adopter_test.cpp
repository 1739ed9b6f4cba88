// Check 18: the adopter fleet's schema, unique ids and remote identities, and
// the overlay files of vendored consumptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "digest/sha256.hpp"
#include "validation/record_rules.hpp"
#include "validation/work_item_fixture.hpp"

namespace vantorel::validation {
namespace {

using testing::GovernedRepo;
using testing::parse_value;
using testing::Seen;
using testing::set;

// Where the tests write the fleet, and the path each expected finding must carry.
constexpr const char* kFleet = "governance/adopters.json";
// The parentheses matter: they make 64 copies of 'a', the length of a SHA-256 digest in hex, while
// braces would make a string of two characters.
const std::string kUpstreamSha(64, 'a');

// Every finding expected in these tests is an error on the fleet file, so a row gives just the
// code and the message.
Seen fleet_error(std::string code, std::string message) {
  return {std::move(code), kFleet, std::move(message), "error"};
}

// The overlay's content is stored with CR LF; the pinned digest is of its LF form.
const std::string kOverlayLf = "key = 1\nother = 2\n";
const std::string kOverlayCrLf = "key = 1\r\nother = 2\r\n";

// Builds an entry in overlay mode. The path and the digest are given by the caller, so that a test
// can make either one wrong while the rest of the entry stays valid.
json::Value vendored_file(std::string_view overlay_path, std::string_view digest) {
  json::Value file = parse_value(R"({"upstream_path": "tool.cfg", "adopter_path": "cfg/tool.cfg", "mode": "overlay"})");
  set(file, "upstream_sha256", kUpstreamSha);
  set(file, "adopter_sha256", kUpstreamSha);
  set(file, "overlay_path", std::string(overlay_path));
  set(file, "overlay_sha256", std::string(digest));
  return file;
}

// A fleet without findings, as long as the overlay file is in the repository. Adopter 0 is the
// pypi one and adopter 1 the vendored one, whose files are an overlay at index 0 and an exact file
// at index 1. The tests change entries by these positions, so keep the order when adding to it.
json::Value fleet() {
  json::Value value =
      parse_value(R"({"$schema": "adopter-fleet.schema.json", "version": 1,)"
                  R"( "upstream": {"repository": "org/tool", "version_file": "VERSION"},)"
                  R"( "adopters": [{"id": "alpha", "repository": "Org/Alpha", "default_branch": "main",)"
                  R"( "consumption": {"type": "pypi", "package": "vantorel", "version_file": "VERSION",)"
                  R"( "local_extension": {"path": "ext", "validation_command": "v", "canonical_command": "c",)"
                  R"( "composition": "canonical-first"}}, "validation_commands": ["make check"]},)"
                  R"( {"id": "beta", "repository": "org/beta", "default_branch": "trunk",)"
                  R"( "consumption": {"type": "vendored", "version_file": "VERSION", "upstream_version": "1.4.0",)"
                  R"( "upstream_revision": "0123456789abcdef0123456789abcdef01234567", "files": []},)"
                  R"( "validation_commands": ["make check"]}]})");
  json::Array files;
  // The digest is taken of the LF text, while the tests store the CR LF text, so the valid fleet
  // passes only if line endings are normalized before hashing.
  files.push_back(vendored_file("overlays/tool.cfg", digest::sha256_hex(kOverlayLf)));
  json::Value exact = parse_value(R"({"upstream_path": "a", "adopter_path": "a", "mode": "exact"})");
  set(exact, "upstream_sha256", kUpstreamSha);
  set(exact, "adopter_sha256", kUpstreamSha);
  files.push_back(std::move(exact));
  json::Value& beta = (*value.as_object()->find("adopters")->as_array())[1];
  set(*beta.as_object()->find("consumption"), "files", json::Value(std::move(files)));
  return value;
}

// Gives a reference into the value, so a change through it changes the fleet itself. The value
// must still have the shape fleet() gave it, since the lookups are not checked for absence.
json::Value& adopter(json::Value& value, std::size_t index) {
  return (*value.as_object()->find("adopters")->as_array())[index];
}
// Only the vendored adopter, at index 1, starts with a list of files.
json::Array& files_of(json::Value& value) {
  return *adopter(value, 1).as_object()->find("consumption")->as_object()->find("files")->as_array();
}

std::vector<Seen> adopter_findings(const GovernedRepo& repo) {
  return testing::findings_of(repo, [](ValidationContext& context) { check_adopters(context); });
}

// The change gets both the repository and the fleet value, so a row can alter files on disk, the
// fleet, or both. The findings are compared in order.
struct FleetRow {
  std::string name;
  std::function<void(const GovernedRepo&, json::Value&)> change;
  std::vector<Seen> expected;
};

TEST(AdopterFleet, RulesAndOverlays) {
  const std::vector<FleetRow> rows = {
      {"valid fleet with a CR LF overlay", [](const GovernedRepo&, json::Value&) {}, {}},
      {"CR-only overlay does not match the LF digest",
       [](const GovernedRepo& repo, json::Value&) { repo.write("overlays/tool.cfg", "key = 1\rother = 2\r"); },
       {fleet_error("adopters.overlay-checksum-mismatch", "vendored overlay checksum drift: overlays/tool.cfg")}},
      {"overlay missing",
       [](const GovernedRepo&, json::Value& v) {
         // The whole list is replaced, so the exact file goes too and the absent overlay is the
         // only entry left to report.
         files_of(v) = json::Array{vendored_file("overlays/none.cfg", digest::sha256_hex(kOverlayLf))};
       },
       {fleet_error("adopters.overlay-missing", "vendored overlay is unreadable: overlays/none.cfg")}},
      {"duplicate ids and remote identities, each once",
       [](const GovernedRepo&, json::Value& v) {
         // The third adopter repeats both the id and the remote identity of the first:
         // "org/alpha.git" and "Org/Alpha" both come down to "org/alpha". The fourth repeats the
         // id only, since "Org/Alpha2" is another identity. The id "alpha" now occurs three times
         // and still gives a single finding.
         json::Array& list = *v.as_object()->find("adopters")->as_array();
         json::Value third = list[0];
         set(third, "repository", "org/alpha.git");
         list.push_back(third);
         json::Value fourth = list[0];
         set(fourth, "repository", "Org/Alpha2");
         list.push_back(fourth);
       },
       {fleet_error("adopters.duplicate-id", "adopter ids must be unique"),
        fleet_error("adopters.duplicate-repository", "adopter remote identities must be unique")}},
      {"two adopters without id are duplicates",
       [](const GovernedRepo&, json::Value& v) {
         // Two absent ids count as equal, so the duplicate is reported in addition to the schema's
         // finding on each adopter.
         adopter(v, 0).as_object()->erase("id");
         adopter(v, 1).as_object()->erase("id");
       },
       {fleet_error("schema.invalid", "schema adopters/0: 'id' is a required property"),
        fleet_error("schema.invalid", "schema adopters/1: 'id' is a required property"),
        fleet_error("adopters.duplicate-id", "adopter ids must be unique")}},
      {"adopters not an array: schema only",
       [](const GovernedRepo&, json::Value& v) { set(v, "adopters", "none"); },
       {fleet_error("schema.invalid", "schema adopters: 'none' is not of type 'array'")}},
  };
  for (const FleetRow& row : rows) {
    SCOPED_TRACE(row.name);
    GovernedRepo repo;
    // Written before the change runs, so that a row can overwrite it, as the CR-only one does. The
    // fleet is written after the change for the same reason: it must hold what the row made of it.
    repo.write("overlays/tool.cfg", kOverlayCrLf);
    json::Value value = fleet();
    row.change(repo, value);
    repo.write(kFleet, json::write_pretty(value));
    EXPECT_EQ(adopter_findings(repo), row.expected);
  }
}

// The schema's finding on a consumption that matches neither alternative.
Seen one_of_finding(const std::string& location, const json::Value& value) {
  // The schema's message shows the value as compact JSON with single quotes for double ones, so
  // the same text is built here from the value under test.
  std::string shown = json::write_compact(value);
  std::replace(shown.begin(), shown.end(), '"', '\'');
  return {"schema.invalid", kFleet,
          "schema " + location + ": " + shown + " is not valid under any of the schemas listed in the 'oneOf' keyword",
          "error"};
}

TEST(AdopterFleet, RulesRunWhateverTheSchemaSays) {
  GovernedRepo repo;
  repo.write("overlays/tool.cfg", kOverlayCrLf);
  json::Value value = fleet();
  // An upper-case digest fails the schema and never matches.
  std::string digest = digest::sha256_hex(kOverlayLf);
  // toupper is defined for values of unsigned char and EOF, hence the cast before the call.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  files_of(value)[0] = vendored_file("overlays/tool.cfg", digest);
  // Exact files and pypi consumptions are not examined, whatever they hold.
  files_of(value)[1].as_object()->insert("overlay_path", "../escape");
  set(*adopter(value, 0).as_object()->find("consumption"), "files", json::Array{vendored_file("../escape", "x")});
  repo.write(kFleet, json::write_pretty(value));
  // Looked up after all the changes, since the schema's message quotes each consumption as it was
  // written to the file.
  const json::Value& pypi = *adopter(value, 0).get("consumption");
  const json::Value& vendored = *adopter(value, 1).get("consumption");
  EXPECT_EQ(
      adopter_findings(repo),
      (std::vector<Seen>{
          one_of_finding("adopters/0/consumption", pypi), one_of_finding("adopters/1/consumption", vendored),
          fleet_error("adopters.overlay-checksum-mismatch", "vendored overlay checksum drift: overlays/tool.cfg")}));
}

TEST(AdopterFleet, EscapesAreReportedAlone) {
  GovernedRepo repo;
  // The file outside has exactly the content the digest was made of. A check that read it would
  // find nothing wrong, so the findings below can come only from where the path leads.
  repo.write_at(repo.outside() / "outside.txt", kOverlayLf);
  repo.link("overlays/linked.cfg", repo.outside() / "outside.txt");
  json::Value value = fleet();
  const std::string digest = digest::sha256_hex(kOverlayLf);
  const std::string absolute = (repo.outside() / "outside.txt").string();
  // Three ways out of the repository: by "..", by an absolute path, and by a link whose own path
  // lies inside. Each gives one finding, with the path shown as the fleet has it.
  files_of(value) = json::Array{vendored_file("../outside/outside.txt", digest), vendored_file(absolute, digest),
                                vendored_file("overlays/linked.cfg", digest)};
  repo.write(kFleet, json::write_pretty(value));
  EXPECT_EQ(adopter_findings(repo),
            (std::vector<Seen>{fleet_error("adopters.overlay-path-escape",
                                           "vendored overlay path escapes the repository: ../outside/outside.txt"),
                               fleet_error("adopters.overlay-path-escape",
                                           "vendored overlay path escapes the repository: " + absolute),
                               fleet_error("adopters.overlay-path-escape",
                                           "vendored overlay path escapes the repository: overlays/linked.cfg")}));
}

// Without a fleet file there is nothing to report. A text cut off in the middle gives one finding
// and none from the schema or the other rules.
TEST(AdopterFleet, AbsentOrNotJson) {
  GovernedRepo repo;
  EXPECT_EQ(adopter_findings(repo), std::vector<Seen>{});
  repo.write(kFleet, "{\"version\": ");
  EXPECT_EQ(adopter_findings(repo),
            (std::vector<Seen>{fleet_error("adopters.unreadable", "governance/adopters.json is not valid JSON")}));
}

// The identity is in lower case and loses one ".git" ending, whatever its case, so
// "org/tool.git.git" keeps the inner one. A repository that is not a string, or an adopter that is
// not an object, gives the empty string.
TEST(AdopterFleet, Helpers) {
  EXPECT_EQ(remote_identity(parse_value(R"({"repository": "Org/Tool.git"})")), "org/tool");
  EXPECT_EQ(remote_identity(parse_value(R"({"repository": "org/tool.GIT"})")), "org/tool");
  EXPECT_EQ(remote_identity(parse_value(R"({"repository": "org/tool.git.git"})")), "org/tool.git");
  EXPECT_EQ(remote_identity(parse_value(R"({"repository": 5})")), "");
  EXPECT_EQ(remote_identity(parse_value(R"("org/tool")")), "");
  // Only a CR directly before an LF is dropped. In the final "\r\r\n" the first CR stays and the
  // pair becomes LF, which leaves "\r\n"; a second pass would change the text again, so it must be
  // applied once.
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\n\r\r\n"), "a\nb\rc\n\r\n");
  EXPECT_EQ(normalize_line_endings("\r"), "\r");
}

}  // namespace
}  // namespace vantorel::validation
