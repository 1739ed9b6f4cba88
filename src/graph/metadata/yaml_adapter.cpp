/*
 * Scans CI workflow files line by line, without a YAML parser, for jobs and the actions, scripts
 * and working directories under them. Indentation drives it: column zero switches the jobs section
 * on or off, two spaces inside it open a job, and other indented lines are matched against three
 * keys and attached to the last job. The manifest label is set at the end, when the workflow's
 * name is known or found to be absent.
 */
#include "graph/metadata/yaml_adapter.hpp"

#include <string>

#include "graph/metadata/line_scan.hpp"
#include "graph/metadata/shapes.hpp"
#include "json/text.hpp"

namespace vantorel::graph::metadata {
namespace {

constexpr std::size_t kRunLabelChars = 160;

// The first `count` code points of valid UTF-8 `text`.
std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Steps by whole code points, so a label cut at the limit cannot end inside a multi-byte
  // character.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) json::next_code_point(text, pos);
  return text.substr(0, pos);
}

}  // namespace

// The colon must follow the key directly, so "runs-on: x" does not match "run". A key with nothing
// after it gives an empty view, not none; the view points into `text`.
std::optional<std::string_view> workflow_key_value(std::string_view text, std::string_view key) {
  if (text.size() <= key.size() || !text.starts_with(key) || text[key.size()] != ':') return std::nullopt;
  return json::trim_unicode(text.substr(key.size() + 1));
}

std::size_t leading_space_count(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

FileExtraction scan_workflow_lines(std::string_view path, std::string_view text) {
  ManifestEmitter out(path, GraphLayer::Build, ManifestKind::CiWorkflow);
  std::optional<std::string> workflow_name;
  bool in_jobs = false;
  std::string current_job;
  std::optional<std::string> current_job_fact;
  std::uint64_t step = 0;

  LineCursor lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    // Comments are cut wherever "#" stands, inside quotes and URLs too.
    std::string_view line = raw.substr(0, raw.find('#'));
    std::string_view trimmed = json::trim_unicode(line);
    if (trimmed.empty()) continue;
    const std::size_t indent = leading_space_count(line);

    if (indent == 0) {
      if (std::optional<std::string_view> name = workflow_key_value(trimmed, "name")) {
        // The first non-empty top-level name wins. Name lines leave `in_jobs` as it is, whereas
        // any other top-level line sets it anew.
        if (!workflow_name && !name->empty()) workflow_name = std::string(*name);
      } else {
        in_jobs = trimmed == "jobs:";
      }
      continue;
    }

    if (in_jobs && indent == 2 && trimmed.ends_with(':')) {
      std::string_view job = trimmed;
      while (!job.empty() && job.back() == ':') job.remove_suffix(1);
      current_job = std::string(job);
      // Stored as a copy, because the reference fact() returns is valid only until the next fact
      // is emitted.
      current_job_fact = out.fact({.role = "job", .value = current_job, .label = current_job});
      step = 0;
      continue;
    }

    // Every later line belongs to the last job seen, even after a later
    // top-level key: the scanner keeps no YAML structure beyond this.
    if (!current_job_fact) continue;
    std::string_view rest = trimmed;
    if (trimmed.starts_with("- ")) {
      rest.remove_prefix(2);
      // Counts each "- " item since the job line, of whatever list, and starts again at zero for
      // the next job.
      ++step;
    }
    const char* role = nullptr;
    std::string_view label;
    if (std::optional<std::string_view> v = workflow_key_value(rest, "uses")) {
      role = "uses_action";
      label = *v;
    } else if (std::optional<std::string_view> v = workflow_key_value(rest, "run")) {
      role = "runs_script";
      // Only this line is read, so a block script opened with "run: |" gets the label "|".
      label = first_code_points(*v, kRunLabelChars);
    } else if (std::optional<std::string_view> v = workflow_key_value(rest, "working-directory")) {
      role = "working_directory";
      label = *v;
    }
    if (role == nullptr) continue;
    // In job "build" the second item gives "build-2"; keys of the same item share this value and
    // differ by role.
    std::string value = current_job;
    value.push_back('-');
    value.append(std::to_string(step));
    out.fact({.role = role, .value = value, .label = std::string(label), .from = &*current_job_fact});
  }

  // Without a name the label falls back to the path.
  out.set_manifest_label("workflow:" + (workflow_name ? *workflow_name : std::string(path)));
  return std::move(out).finish();
}

std::string_view YamlCiWorkflowAdapter::version() const { return "yaml-ci-workflow-adapter-0.1.0"; }

bool YamlCiWorkflowAdapter::accepts(std::string_view relative_path) const {
  return relative_path.starts_with(".github/workflows/") &&
         (relative_path.ends_with(".yml") || relative_path.ends_with(".yaml"));
}

FileExtraction YamlCiWorkflowAdapter::extract(const AdapterInput& input) const {
  if (!accepts(input.relative_path)) return {{}, {}, FileCoverage::skipped(SkipReason::UnrecognizedMetadataSchema)};
  if (!json::is_valid_utf8(input.bytes)) return {{}, {}, FileCoverage::failed("not valid UTF-8")};
  return scan_workflow_lines(input.relative_path, input.bytes);
}

}  // namespace vantorel::graph::metadata
