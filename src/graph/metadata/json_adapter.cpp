/*
 * Turns npm manifests, TypeScript configs and Tauri configs into graph facts. The extract method
 * checks the file name, parses the bytes, derives the schema from that same name and passes the
 * parsed root to the schema's fact function. Those functions read members through helpers that
 * treat a wrongly typed member like an absent one, so an oddly shaped document gives fewer facts
 * instead of an error. One ManifestEmitter per file takes the label, then the facts, and is
 * consumed by finish.
 */
#include "graph/metadata/json_adapter.hpp"

#include <string>

#include "graph/metadata/identifiers.hpp"
#include "graph/metadata/shapes.hpp"
#include "json/reader.hpp"

namespace vantorel::graph::metadata {
namespace {

enum class JsonSchema { Npm, TypeScript, Tauri };

// Prefix and suffix are tested separately, so "tsconfig.json" and "tsconfig.build.json" match
// while "base.tsconfig.json" does not.
bool is_tsconfig_name(std::string_view name) { return name.starts_with("tsconfig") && name.ends_with(".json"); }

// Null means either no such member or one of another type; callers do not tell these apart. The
// pointer is borrowed from the parsed document and must not outlive it.
const json::Object* member_object(const json::Value& root, std::string_view key) {
  const json::Value* v = root.get(key);
  return v != nullptr ? v->as_object() : nullptr;
}
const json::Array* member_array(const json::Value& root, std::string_view key) {
  const json::Value* v = root.get(key);
  return v != nullptr ? v->as_array() : nullptr;
}
const std::string* member_string(const json::Value& root, std::string_view key) {
  const json::Value* v = root.get(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// A null value still gives a label, with nothing after the equals sign: key "build" with "tsc -b"
// becomes "build = tsc -b", and with null "build = ".
std::string member_assignment_label(std::string_view key, const std::string* value) {
  std::string label(key);
  label.append(" = ");
  if (value != nullptr) label.append(*value);
  return label;
}

void npm_facts(const json::Value& root, ManifestEmitter& out) {
  // Only the names of dependencies matter; their ranges are never read.
  for (std::string_view section : {"dependencies", "devDependencies", "peerDependencies"}) {
    // A package listed in two sections is passed to the emitter twice with the same role and
    // value, because the section is not recorded.
    if (const json::Object* deps = member_object(root, section)) {
      for (const json::Member& m : *deps)
        out.fact({.role = "dependency", .value = m.key, .label = m.key, .edge_kind = GraphEdgeKind::DependsOn});
    }
  }
  if (const json::Object* scripts = member_object(root, "scripts")) {
    for (const json::Member& m : *scripts)
      out.fact({.role = "script", .value = m.key, .label = member_assignment_label(m.key, m.value.as_string())});
  }
  // Just the array form is read; a "workspaces" object yields no globs.
  if (const json::Array* globs = member_array(root, "workspaces")) {
    for (const json::Value& element : *globs) {
      if (const std::string* glob = element.as_string())
        out.fact({.role = "workspace_glob", .value = *glob, .label = *glob});
    }
  }
}

void typescript_facts(const json::Value& root, ManifestEmitter& out) {
  if (const std::string* base = member_string(root, "extends"))
    out.fact({.role = "extends", .value = *base, .label = *base, .edge_kind = GraphEdgeKind::ConfiguredBy});
  if (const json::Array* refs = member_array(root, "references")) {
    for (const json::Value& element : *refs) {
      if (const std::string* path = member_string(element, "path"))
        out.fact({.role = "project_reference", .value = *path, .label = *path, .edge_kind = GraphEdgeKind::ConfiguredBy});
    }
  }
  if (const json::Value* options = root.get("compilerOptions"); options != nullptr && options->is_object()) {
    // The fact's value is the option's name and the setting appears only in the label: an outDir
    // of "dist" gives value "outDir" and label "outDir = dist". Unlike scripts, an option whose
    // setting is not a string is left out.
    for (std::string_view option : {"outDir", "rootDir", "baseUrl"}) {
      if (const std::string* value = member_string(*options, option))
        out.fact({.role = "compiler_option", .value = option, .label = member_assignment_label(option, value)});
    }
  }
}

void tauri_facts(const json::Value& root, ManifestEmitter& out) {
  if (const std::string* product = member_string(root, "productName"))
    out.fact({.role = "product_name", .value = *product, .label = *product});
  if (const std::string* identifier = member_string(root, "identifier"))
    out.fact({.role = "identifier", .value = *identifier, .label = *identifier});
  if (const json::Value* bundle = root.get("bundle")) {
    // A "targets" member given as a single string is not an array and yields no facts.
    if (const json::Array* targets = member_array(*bundle, "targets")) {
      for (const json::Value& element : *targets) {
        if (const std::string* target = element.as_string())
          out.fact({.role = "bundle_target", .value = *target, .label = *target});
      }
    }
  }
}

}  // namespace

std::string_view JsonMetadataAdapter::version() const { return "json-metadata-adapter-0.2.0"; }

bool JsonMetadataAdapter::accepts(std::string_view relative_path) const {
  std::string_view name = path_file_name(relative_path);
  return name == "package.json" || name == "tauri.conf.json" || is_tsconfig_name(name);
}

FileExtraction JsonMetadataAdapter::extract(const AdapterInput& input) const {
  const std::string_view path = input.relative_path;
  // Tested before parsing, so a file with an unrecognised name is skipped whatever its contents,
  // even malformed JSON.
  if (!accepts(path)) return {{}, {}, FileCoverage::skipped(SkipReason::UnrecognizedMetadataSchema)};

  // The strict reader refuses comments, trailing commas and invalid UTF-8;
  // its message with the position is the file's partial reason.
  auto parsed = json::parse(input.bytes);
  if (!parsed) return {{}, {}, FileCoverage::partial(parsed.error().text())};
  const json::Value& root = *parsed;

  std::string_view name = path_file_name(path);
  // The last branch is a tsconfig only because accepts has already refused every other name; a
  // name added there needs its own branch here, or it is read as TypeScript.
  JsonSchema schema = name == "package.json"      ? JsonSchema::Npm
                      : name == "tauri.conf.json" ? JsonSchema::Tauri
                                                  : JsonSchema::TypeScript;
  switch (schema) {
    case JsonSchema::Npm: {
      ManifestEmitter out(path, GraphLayer::Package, ManifestKind::NodePackage);
      const std::string* package_name = member_string(root, "name");
      // A missing or non-string name falls back to the path: "web/package.json" is labelled
      // "npm:ui" when its name is "ui", otherwise "npm-package:web/package.json".
      out.set_manifest_label(package_name != nullptr ? "npm:" + *package_name : "npm-package:" + std::string(path));
      npm_facts(root, out);
      return std::move(out).finish();
    }
    case JsonSchema::TypeScript: {
      ManifestEmitter out(path, GraphLayer::Package, ManifestKind::TypeScriptConfig);
      out.set_manifest_label("tsconfig:" + std::string(path));
      typescript_facts(root, out);
      return std::move(out).finish();
    }
    case JsonSchema::Tauri: {
      ManifestEmitter out(path, GraphLayer::Package, ManifestKind::JsonDocument);
      out.set_manifest_label("tauri-config:" + std::string(path));
      out.set_manifest_role("installer_surface");
      tauri_facts(root, out);
      return std::move(out).finish();
    }
  }
  return {{}, {}, FileCoverage::complete()};
}

}  // namespace vantorel::graph::metadata
