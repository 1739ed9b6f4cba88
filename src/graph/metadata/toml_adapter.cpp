/*
 * Reads Cargo and Python project manifests into a manifest node and its facts. Extraction runs
 * through a chain of gates, namely file name, UTF-8, nesting depth and parsing, and a failure at
 * one of them returns no nodes, only a coverage that tells why. The parsed tree then goes to one
 * of two walkers, chosen by file name, which emit facts section by section. The walkers are
 * lenient: a missing section or one of an unexpected type is passed over without failing the file.
 */
#include "graph/metadata/toml_adapter.hpp"

#include <sstream>
#include <string>

#include "graph/metadata/toml_reader.hpp"

#include "graph/metadata/identifiers.hpp"
#include "graph/metadata/shapes.hpp"
#include "graph/metadata/toml_prescan.hpp"
#include "json/text.hpp"

namespace vantorel::graph::metadata {
namespace {

// Null stands both for a missing key and for a value of another type, so callers treat a wrongly
// shaped section like an absent one. The lookups for arrays and strings below follow the same
// rule.
const toml::table* table_at(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  return n != nullptr ? n->as_table() : nullptr;
}
const toml::array* array_at(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  return n != nullptr ? n->as_array() : nullptr;
}
// The result points into the parsed tree and is usable only while that tree lives and stays
// unchanged.
const std::string* string_at(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return nullptr;
  const toml::value<std::string>* s = n->as_string();
  return s != nullptr ? &s->get() : nullptr;
}
const std::string* string_of(const toml::node& n) {
  const toml::value<std::string>* s = n.as_string();
  return s != nullptr ? &s->get() : nullptr;
}

// Tells whether a key can be written without quotes: ASCII letters, digits, "_" and "-" only. The
// empty key needs quotes, hence false.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A basic string on one line: quotes, backslashes and control characters escaped.
void append_basic_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  // Read as unsigned so that the bytes of multi-byte UTF-8 characters compare above 0x20 and are
  // copied unchanged; a signed char would make them negative and send them to the escape branch.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// The TOML text of a value on one line. The reader's own formatter spreads long
// arrays and multi-line strings over several lines, which a label cannot hold;
// scalars other than strings are still written by it.
void append_toml_text(std::string& out, const toml::node& node) {
  // Strings, arrays and tables are handled here, the latter two by recursion, so that no line
  // break gets in. An array holding "a" and a table with b set to 1 comes out as [ "a", { b = 1 }
  // ].
  if (const std::string* s = string_of(node)) {
    append_basic_string(out, *s);
  } else if (const toml::array* a = node.as_array()) {
    if (a->empty()) {
      out.append("[]");
      return;
    }
    out.append("[ ");
    bool first = true;
    for (const toml::node& element : *a) {
      if (!first) out.append(", ");
      first = false;
      append_toml_text(out, element);
    }
    out.append(" ]");
  } else if (const toml::table* t = node.as_table()) {
    if (t->empty()) {
      out.append("{}");
      return;
    }
    out.append("{ ");
    bool first = true;
    for (auto&& [key, value] : *t) {
      if (!first) out.append(", ");
      first = false;
      // A key such as "a.b" has to keep its quotes, or the text would read as two nested keys.
      if (is_bare_key(key.str())) {
        out.append(key.str());
      } else {
        append_basic_string(out, key.str());
      }
      out.append(" = ");
      append_toml_text(out, value);
    }
    out.append(" }");
  } else if (const toml::value<int64_t>* i = node.as_integer()) {
    // Written in decimal whatever the notation in the file, so 0xFF becomes 255.
    out.append(std::to_string(i->get()));
  } else {
    std::ostringstream text;
    // What remains are floats, booleans, dates and times; visit hands over the concrete type,
    // which the reader's stream operator then prints.
    node.visit([&](const auto& leaf) { text << leaf; });
    out.append(text.str());
  }
}

std::string assignment_label(std::string_view key, std::string_view value) {
  std::string label(key);
  label.append(" = ").append(value);
  return label;
}

// Emits in a fixed order: workspace members, the package's dependencies, the workspace's
// dependencies, then binary and test targets. Within a table the order is that of the reader's
// iteration.
void cargo_facts(const toml::table& root, ManifestEmitter& out) {
  const toml::table* workspace = table_at(root, "workspace");
  if (workspace != nullptr) {
    if (const toml::array* members = array_at(*workspace, "members")) {
      for (const toml::node& element : *members) {
        if (const std::string* member = string_of(element))
          out.fact({.role = "workspace_member", .value = *member, .label = *member});
      }
    }
  }
  // All three sections share the role "dependency", so a fact does not tell which one it came
  // from. Only keys are used; versions and other settings are not recorded.
  for (std::string_view section : {"dependencies", "dev-dependencies", "build-dependencies"}) {
    if (const toml::table* deps = table_at(root, section)) {
      for (auto&& [key, value] : *deps)
        out.fact({.role = "dependency", .value = key.str(), .label = std::string(key.str()),
                  .edge_kind = GraphEdgeKind::DependsOn});
    }
  }
  if (workspace != nullptr) {
    if (const toml::table* deps = table_at(*workspace, "dependencies")) {
      for (auto&& [key, value] : *deps)
        out.fact({.role = "workspace_dependency", .value = key.str(), .label = std::string(key.str()),
                  .edge_kind = GraphEdgeKind::DependsOn});
    }
  }
  if (const toml::array* bins = array_at(root, "bin")) {
    for (const toml::node& element : *bins) {
      const toml::table* target = element.as_table();
      // An element that is not a table, or a table without a string "name", yields no fact, since
      // there would be nothing to build its value from.
      const std::string* name = target != nullptr ? string_at(*target, "name") : nullptr;
      if (name == nullptr) continue;
      // The Runtime layer applies to the edge alone; the fact's node stays in the manifest's
      // Package layer. Test targets below are split the same way.
      out.fact({.role = "bin_target", .value = *name, .label = *name, .edge_kind = GraphEdgeKind::Contains,
                .edge_layer = GraphLayer::Runtime, .node_role = "runtime_entrypoint",
                .relation_role = "entry_point_for"});
    }
  }
  if (const toml::array* tests = array_at(root, "test")) {
    for (const toml::node& element : *tests) {
      const toml::table* target = element.as_table();
      const std::string* name = target != nullptr ? string_at(*target, "name") : nullptr;
      if (name == nullptr) continue;
      out.fact({.role = "test_target", .value = *name, .label = *name, .edge_kind = GraphEdgeKind::DependsOn,
                .edge_layer = GraphLayer::Test, .node_role = "test_target", .relation_role = "tests"});
    }
  }
}

// Reads the [project] table first, then [tool.maturin], then [build-system]; each is optional and
// independent of the others.
void pyproject_facts(const toml::table& root, ManifestEmitter& out) {
  const toml::table* project = table_at(root, "project");
  if (project != nullptr) {
    if (const toml::array* deps = array_at(*project, "dependencies")) {
      for (const toml::node& element : *deps) {
        const std::string* requirement = string_of(element);
        if (requirement == nullptr) continue;
        std::string name = requirement_name(*requirement);
        if (name.empty()) continue;
        // The bare name identifies the fact while the label keeps the full requirement:
        // "requests>=2.0" gives value "requests" and label "requests>=2.0".
        out.fact({.role = "dependency", .value = name, .label = *requirement, .edge_kind = GraphEdgeKind::DependsOn});
      }
    }
    if (const toml::table* extras = table_at(*project, "optional-dependencies")) {
      for (auto&& [extra, value] : *extras) {
        const toml::array* deps = value.as_array();
        if (deps == nullptr) continue;
        for (const toml::node& element : *deps) {
          const std::string* requirement = string_of(element);
          if (requirement == nullptr) continue;
          std::string name = requirement_name(*requirement);
          if (name.empty()) continue;
          // The extra is part of the value, so one package listed under two extras stays two
          // facts: "pytest>=7" in the extra "test" gives "test:pytest".
          std::string fact_value(extra.str());
          fact_value.push_back(':');
          fact_value.append(name);
          out.fact({.role = "optional_dependency", .value = fact_value, .label = *requirement,
                    .edge_kind = GraphEdgeKind::DependsOn});
        }
      }
    }
    if (const toml::table* scripts = table_at(*project, "scripts")) {
      for (auto&& [key, value] : *scripts) {
        const std::string* target = string_of(value);
        // A script whose target is not a string is still reported, with nothing after the equals
        // sign. A normal entry such as serve = "app:main" gets the label "serve = app:main".
        out.fact({.role = "entrypoint", .value = key.str(),
                  .label = assignment_label(key.str(), target != nullptr ? std::string_view(*target) : ""),
                  .edge_kind = GraphEdgeKind::Contains, .edge_layer = GraphLayer::Runtime,
                  .node_role = "runtime_entrypoint", .relation_role = "entry_point_for"});
      }
    }
  }
  if (const toml::table* tool = table_at(root, "tool")) {
    if (const toml::table* maturin = table_at(*tool, "maturin")) {
      for (auto&& [key, value] : *maturin) {
        std::string text;
        if (const std::string* s = string_of(value)) {
          // A top-level string goes into the label without quotes; strings nested in an array or
          // table are quoted by the formatter.
          text = *s;
        } else {
          append_toml_text(text, value);
        }
        out.fact({.role = "maturin_config", .value = key.str(), .label = assignment_label(key.str(), text),
                  .node_role = "installer_surface"});
      }
    }
  }
  if (const toml::table* build_system = table_at(root, "build-system")) {
    if (const std::string* backend = string_at(*build_system, "build-backend"))
      out.fact({.role = "build_backend", .value = *backend, .label = *backend});
  }
}

std::string parse_error_text(const toml::parse_error& error) {
  std::string text(error.description());
  const toml::source_region& where = error.source();
  text.append(" at line ").append(std::to_string(where.begin.line));
  text.append(" column ").append(std::to_string(where.begin.column));
  return text;
}

}  // namespace

// Cuts at the first whitespace, version operator, extras bracket or marker separator. "requests
// >=2.0" stops at the space and gives "requests"; ">=1" stops at once and gives an empty name,
// which the callers skip.
std::string requirement_name(std::string_view requirement) {
  std::string_view text = json::trim_unicode(requirement);
  std::size_t pos = 0;
  std::size_t cut = text.size();
  while (pos < text.size()) {
    // Decoding moves `pos` past the character, so its start is kept here to leave the delimiter
    // out of the name.
    std::size_t at = pos;
    char32_t c = json::next_code_point(text, pos);
    if (json::is_unicode_whitespace(c) || c == U'!' || c == U';' || c == U'<' || c == U'=' || c == U'>' ||
        c == U'[' || c == U'~') {
      cut = at;
      break;
    }
  }
  return std::string(json::trim_unicode(text.substr(0, cut)));
}

std::string_view TomlMetadataAdapter::version() const { return "toml-metadata-adapter-0.2.0"; }

bool TomlMetadataAdapter::accepts(std::string_view relative_path) const {
  std::string_view name = path_file_name(relative_path);
  return name == "Cargo.toml" || name == "pyproject.toml";
}

FileExtraction TomlMetadataAdapter::extract(const AdapterInput& input) const {
  const std::string_view path = input.relative_path;
  if (!accepts(path)) return {{}, {}, FileCoverage::skipped(SkipReason::UnrecognizedMetadataSchema)};
  const std::string_view text = input.bytes;
  if (!json::is_valid_utf8(text)) return {{}, {}, FileCoverage::failed("not valid UTF-8")};
  // Has to come before the parse: the depth limit is what keeps the reader from recursing without
  // bound on long dotted keys and headers.
  if (std::optional<std::string> refused = toml_prescan(text)) return {{}, {}, FileCoverage::partial(std::move(*refused))};

  // Declared outside the try block because the names and sections looked up further down point
  // into it.
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    // A syntax error drops the whole file's facts; the coverage carries the message with its line
    // and column.
    return {{}, {}, FileCoverage::partial(parse_error_text(error))};
  } catch (const TomlReaderStopped& stopped) {
    return {{}, {}, FileCoverage::partial(std::string("the TOML reader stopped on an internal check: ") + stopped.check)};
  }

  if (path_file_name(path) == "Cargo.toml") {
    ManifestEmitter out(path, GraphLayer::Package, ManifestKind::CargoPackage);
    const toml::table* package = table_at(root, "package");
    const std::string* name = package != nullptr ? string_at(*package, "name") : nullptr;
    // A manifest without a package name, such as a pure workspace root, is labelled by its path
    // instead: "cargo:core" against "cargo-workspace:Cargo.toml".
    out.set_manifest_label(name != nullptr ? "cargo:" + *name : "cargo-workspace:" + std::string(path));
    cargo_facts(root, out);
    return std::move(out).finish();
  }
  // accepts() admits just two file names, so anything that is not Cargo.toml is pyproject.toml
  // here.
  ManifestEmitter out(path, GraphLayer::Package, ManifestKind::PythonProject);
  const toml::table* project = table_at(root, "project");
  const std::string* name = project != nullptr ? string_at(*project, "name") : nullptr;
  out.set_manifest_label("python-project:" + (name != nullptr ? *name : std::string(path)));
  pyproject_facts(root, out);
  return std::move(out).finish();
}

}  // namespace vantorel::graph::metadata
