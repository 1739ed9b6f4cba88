// A governed repository with a complete research record set for today's
// date (metadata, paper, protocol, threats, figures, findings register,
// freshness policy, capture and trace targets) that validates clean, with
// helpers that edit the metadata member by member.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "repository/source_record.hpp"
#include "validation/checks.hpp"
#include "validation/fixture.hpp"
#include "validation/research.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation::testing {

// Today's UTC date moved by `offset` days, as "YYYY-MM-DD".
inline std::string day_from_today(std::int64_t offset) {
  // The result is used without a check, so today_utc() has to yield a date that parse_iso_date()
  // accepts.
  const CivilDate today = *parse_iso_date(today_utc());
  // Moving by day number, not by editing the day field, carries the result over month and year
  // ends: 1 March with offset -1 gives the last day of February, leap year or not. The factor
  // 86400 turns days into the seconds that utc_date_of_seconds() takes.
  return utc_date_of_seconds((days_from_civil(today.year, today.month, today.day) + offset) * 86400);
}

inline constexpr const char* kMetadata = "research/metadata.json";
inline constexpr const char* kCapture = "research/captures/013-proposed-lifecycle-adoption-pressure.md";

// The constructor writes a set of documents and a metadata file that agree with each other, so a
// test breaks one agreement at a time. `metadata` in memory is the master copy and the file is
// rewritten whole from it; edits made to the file alone are lost at the next set() or drop().
class ResearchRepo : public GovernedRepo {
 public:
  ResearchRepo() {
    write("research/paper.md",
          "# Paper\n\nStates: `proposed`, `active`, `blocked`, `deferred`, `completed`\n\n"
          "VantorelBench has 42 tasks.\n");
    // The range H1 to H3 and the three headings have to agree with "study_hypotheses" in the
    // metadata. The headings differ on purpose in form, arrow and hyphen, and S10 shares its first
    // digit with S1.
    write("research/protocol.md",
          "# Protocol\n\nWe test hypotheses H1\xE2\x80\x93H3.\n\n### S1 \xE2\x86\x92 H1\n\n### S2 - H2\n\n"
          "### S10 \xE2\x86\x92 H3\n");
    // The fenced block under Figure 1 names all five lifecycle states of the metadata, and Figure
    // 3 carries the release that "provenance_typing_release" gives as 2.2.0.
    write("research/figures.md",
          "# Figures\n\n## Figure 1: Lifecycle\n\n```text\nproposed -> active -> completed\nactive -> blocked\n"
          "active -> deferred\n```\n\n## Figure 3: Provenance\n\nProvenance typing shipped in Vantorel 2.2.\n");
    // T1 and T2 differ in heading level and in the mark after the identifier, and both are listed
    // in the metadata.
    write("research/threats.md", "# Threats\n\n## T1: Drift\n\n### T2 \xE2\x80\x94 Stale claims\n");
    write("research/findings.md",
          "| id | capture |\n|---|---|\n| F-014 | [013](captures/013-proposed-lifecycle-adoption-pressure.md) |\n");
    write("research/freshness-policy.md", "# Freshness\n\nClaims are re-verified every 30 days.\n");
    write("research/data/vantorelbench.json", "{\"tasks\": 42}\n");
    // The capture mentions each decision, the work item, both evidence names, the tag and both
    // commits of "proposed_state_trace". Change one side alone and the two no longer match.
    write(kCapture,
          "# Capture 013\n\nDecisions 0023 and 0024, work item 025, "
          "evidence 20260629-proposed-lifecycle-state and 20260718-vantorel-2-2-0-adopter-rollout; "
          "release v2.2.0 at 1a2b3c4, adopter at 5d6e7f8.\n");
    write("research/trace/decision-0023.md", "# 0023\n");
    write("research/trace/decision-0024.md", "# 0024\n");
    write("research/trace/work-item-025.md", "# 025\n");
    write("research/trace/implementation.md", "# implementation\n");
    write("research/trace/rollout.md", "# rollout\n");
    metadata = parse(R"j({
  "version": 1,
  "claim_freshness": {
    "policy": "research/freshness-policy.md",
    "verified_on": ")j" +
                     day_from_today(-10) + R"j(",
    "review_by": ")j" +
                     day_from_today(10) + R"j(",
    "documents": ["research/figures.md", "research/findings.md", "research/freshness-policy.md",
                  "research/paper.md", "research/protocol.md", "research/threats.md"]
  },
  "lifecycle": {
    "states": ["proposed", "active", "blocked", "deferred", "completed"],
    "set_documents": [{"path": "research/paper.md", "pattern": "(?m)^States: (.*)$"}],
    "figure_documents": [{"path": "research/figures.md", "section": "Figure 1"}],
    "provenance_typing_release": "2.2.0"
  },
  "benchmark": {
    "vantorelbench": {
      "task_count": 42,
      "source": "research/data/vantorelbench.json",
      "documents": [{"path": "research/paper.md", "pattern": "VantorelBench has (\\d+) tasks"}]
    },
    "study_hypotheses": {"S1": "H1", "S2": "H2", "S10": "H3"},
    "range_documents": [{"path": "research/protocol.md", "pattern": "hypotheses H(\\d+)\u2013H(\\d+)"}],
    "mapping_documents": ["research/protocol.md"]
  },
  "threats": {"identifiers": ["T1", "T2"], "documents": ["research/threats.md"]},
  "proposed_state_trace": {
    "finding": "F-014",
    "capture": "research/captures/013-proposed-lifecycle-adoption-pressure.md",
    "decisions": ["research/trace/decision-0023.md", "research/trace/decision-0024.md"],
    "work_item": "research/trace/work-item-025.md",
    "implementation_evidence": "research/trace/implementation.md",
    "rollout_evidence": "research/trace/rollout.md",
    "release_tag": "v2.2.0",
    "release_commit": "1a2b3c4",
    "adopter_commit": "5d6e7f8"
  }
})j");
    write_metadata();
  }

  static json::Value parse(std::string_view text) {
    // A function that returns a value cannot use ASSERT_TRUE, so bad JSON is recorded as a failure
    // and the test goes on with a default value.
    repository::JsonDocument document = repository::parse_json_document(text);
    EXPECT_TRUE(document.ok()) << text;
    return document.ok() ? std::move(document).value() : json::Value();
  }

  // The member at a dotted path ("lifecycle.states"), created as an object
  // step by step where missing.
  json::Value& member(std::string_view dotted) {
    json::Value* at = &metadata;
    while (!dotted.empty()) {
      const std::size_t dot = dotted.find('.');
      const std::string key(dotted.substr(0, dot));
      // For "lifecycle.states" the first round takes "lifecycle" and leaves "states"; the second
      // finds no dot, takes the rest and leaves nothing, which ends the loop. An empty path
      // returns the whole metadata.
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
      json::Object* object = at->as_object();
      // A step that holds something other than an object, a list included, is replaced by an empty
      // object and loses its content.
      if (object == nullptr) {
        *at = json::Object();
        object = at->as_object();
      }
      json::Value* next = object->find(key);
      at = next ? next : &object->insert(key, json::Object());
    }
    return *at;
  }
  // Sets a member to the JSON value written in `json_text`, and writes the file.
  void set(std::string_view dotted, std::string_view json_text) {
    // The text is JSON, so a string value needs its own quotes inside `json_text`.
    member(dotted) = parse(json_text);
    write_metadata();
  }
  // Removes a member, and writes the file.
  void drop(std::string_view dotted) {
    const std::size_t dot = dotted.rfind('.');
    // "benchmark.vantorelbench.documents" splits into the parent "benchmark.vantorelbench" and the
    // key "documents". The parent must be an object or absent; an absent one is created empty by
    // member() and stays in the file.
    json::Value& parent = dot == std::string_view::npos ? metadata : member(dotted.substr(0, dot));
    parent.as_object()->erase(dot == std::string_view::npos ? dotted : dotted.substr(dot + 1));
    write_metadata();
  }
  // Changes made through member() alone reach the file only when this is called.
  void write_metadata() const { write(kMetadata, json::write_pretty(metadata)); }

  json::Value metadata;
};

}  // namespace vantorel::validation::testing
