// Check 13: signs of sensitive material in assurance evidence. Repository
// artifacts are read (bounded, only regular files inside the root) and
// scanned; external references are judged by their URI text alone, never
// fetched. Findings are reported on the mapping file and never quote what
// was matched.
#include <cerrno>

#include "platform/fs.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "validation/assurance_scan.hpp"
#include "validation/checks.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {

namespace fs = std::filesystem;

namespace {

// Looks for sensitive material behind the evidence references of every mapping and of its
// third-party dependencies. check_assurance_evidence pairs each mapping's id with its path and
// passes that pair down, so each finding names the mapping and lands on its file. References split
// by kind: repository artifacts go through size, read and text tests before their content is
// scanned, while external references have only their URI examined. An artifact that cannot be
// inspected yields an informational finding that says why, and the walk continues.
struct EvidenceMapping {
  std::string id;
  // Refers to the path inside the record instead of copying it, so the record must outlive this
  // object.
  const fs::path& path;
};

// Used for failed metadata and for failed reads alike; the message does not say which artifact it
// was, only which mapping.
void report_unreadable(ValidationContext& context, const EvidenceMapping& mapping) {
  push_diagnostic(context, info_at(context, "assurance.evidence-artifact-unreadable",
                                   "mapping '" + mapping.id +
                                       "' evidence artifact could not be read for sensitive-evidence inspection",
                                   mapping.path));
}

void report_oversize(ValidationContext& context, const EvidenceMapping& mapping, std::uint64_t length) {
  push_diagnostic(context,
                  info_at(context, "assurance.evidence-artifact-oversize-not-inspected",
                          "mapping '" + mapping.id + "' evidence artifact exceeds the " +
                              std::to_string(kInspectionLimitBytes) + "-byte bounded inspection limit (" +
                              std::to_string(length) + " bytes); not inspected for sensitive-evidence indicators",
                          mapping.path));
}

// Every way out before the scan leaves exactly one informational finding, so an artifact that was
// not inspected is distinguishable from one that gave no findings.
void inspect_evidence_artifact(ValidationContext& context, const fs::path& artifact, const EvidenceMapping& mapping) {
  auto meta = platform::metadata(artifact);
  if (!meta) return report_unreadable(context, mapping);
  // The size is tested before anything is read. A file of exactly the limit is still inspected;
  // one byte more is not.
  if (meta->size > kInspectionLimitBytes) return report_oversize(context, mapping, meta->size);
  // Only a regular file inside the root is opened (a FIFO or device never
  // is), and never more than the limit is read: a file that grew since its
  // size was taken counts as over the limit.
  auto bytes = repository::read_repository_file(context.root(), artifact, kInspectionLimitBytes);
  if (!bytes) {
    const repository::FileReadError& error = bytes.error();
    // EFBIG here means the read hit the limit although the earlier size was within it, so this is
    // reported as oversize and not as unreadable.
    if (error.kind == repository::FileReadError::Kind::Io && error.os.code == EFBIG) {
      auto now = platform::metadata(artifact);
      // The size is taken again for the message. If that fails, or the file has shrunk back to the
      // limit or below, the limit plus one is shown, the smallest length that is over, so the
      // message never contradicts itself.
      const std::uint64_t length = now && now->size > kInspectionLimitBytes ? now->size : kInspectionLimitBytes + 1;
      return report_oversize(context, mapping, length);
    }
    return report_unreadable(context, mapping);
  }
  // The result is a view, so the bytes have to stay alive until the scan below has finished.
  const std::optional<std::string_view> text = artifact_text(*bytes);
  if (!text) {
    push_diagnostic(context, info_at(context, "assurance.evidence-artifact-binary-not-inspected",
                                     "mapping '" + mapping.id +
                                         "' evidence artifact is binary or not valid UTF-8; not inspected for "
                                         "sensitive-evidence indicators",
                                     mapping.path));
    return;
  }
  // The scan is given only the text and the mapping id, so its findings get their path here. It is
  // worked out once, since it is the same for all of them.
  const std::string shown = diagnostic_display_path(context, mapping.path);
  for (types::Diagnostic& finding : scan_evidence_content(*text, mapping.id))
    push_diagnostic(context, std::move(finding).with_path(shown));
}

// The two tests are independent, so one URI can yield both an error for its userinfo and a warning
// for its query. Neither message repeats the URI, which would copy the secret into the report.
void check_external_reference(ValidationContext& context, std::string_view uri, const EvidenceMapping& mapping) {
  if (url_userinfo_credentials(uri)) {
    push_diagnostic(context, error_at(context, "assurance.evidence-external-reference-credential",
                                      "mapping '" + mapping.id +
                                          "' external evidence reference embeds userinfo credentials in its URI; "
                                          "use a credential-free reference",
                                      mapping.path));
  }
  if (url_secret_query_param(uri)) {
    push_diagnostic(context, warning_at(context, "assurance.evidence-external-reference-secret-query-param",
                                        "mapping '" + mapping.id +
                                            "' external evidence reference has a query parameter shaped like a "
                                            "secret/token/credential; verify it does not leak one",
                                        mapping.path));
  }
}

// Handles one element of an evidence_refs array. Kinds other than the two below, such as evidence
// runs, are left alone because they hold neither a path nor a URI to inspect here.
void check_evidence_reference(ValidationContext& context, const json::Value& reference,
                              const EvidenceMapping& mapping) {
  if (!reference.is_object()) return;
  const std::string_view kind = string_member(reference, "kind");
  if (kind == "repository_artifact") {
    // The declared sensitivity adds a warning but does not replace the inspection: the artifact is
    // still read and scanned afterwards.
    if (string_member(reference, "sensitivity") == "restricted") {
      push_diagnostic(
          context,
          warning_at(context, "assurance.evidence-restricted-repository-artifact",
                     "mapping '" + mapping.id +
                         "' declares a 'restricted' evidence artifact stored directly as a repository file; "
                         "restricted evidence should normally be represented by a hash, controlled external "
                         "reference, redacted artifact, synthetic artifact, or bounded metadata instead of a raw "
                         "repository artifact",
                     mapping.path));
    }
    // A path leading outside the root is check 12's finding; nothing is read.
    const std::optional<fs::path> resolved =
        repository::resolve_within_root(context.root(), string_member(reference, "path"));
    if (resolved) inspect_evidence_artifact(context, *resolved, mapping);
  } else if (kind == "external_reference") {
    const json::Value* external = reference.get("external");
    // The URI sits one level down, in external.reference. If either level is missing or has the
    // wrong type, there is nothing to examine and no finding is made here.
    if (external == nullptr || !external->is_object()) return;
    const json::Value* uri = external->get("reference");
    if (uri != nullptr && uri->is_string()) check_external_reference(context, *uri->as_string(), mapping);
  }
}

// The holder is either the mapping or one of its dependencies; both keep their references under
// the same key. Without an array there the call does nothing.
void check_evidence_array(ValidationContext& context, const json::Value& holder, const EvidenceMapping& mapping) {
  const json::Value* member = holder.get("evidence_refs");
  const json::Array* references = member ? member->as_array() : nullptr;
  if (references == nullptr) return;
  for (const json::Value& reference : *references) check_evidence_reference(context, reference, mapping);
}

}  // namespace

void check_assurance_evidence(ValidationContext& context) {
  for (const repository::SourceRecord& record : context.records.assurance_mappings) {
    const json::Value* mapping = record.document();
    // Mappings without a usable object are skipped silently, because check_assurance_mappings is
    // where they are judged.
    if (mapping == nullptr || !mapping->is_object()) continue;
    // One site serves the mapping and its dependencies, so evidence under a dependency is reported
    // with the id and path of the mapping that contains it.
    const EvidenceMapping site{std::string(string_member(*mapping, "id")), record.path};
    check_evidence_array(context, *mapping, site);
    for (const json::Value* dependency : json_array_items(*mapping, "third_party_dependencies"))
      check_evidence_array(context, *dependency, site);
  }
}

}  // namespace vantorel::validation
