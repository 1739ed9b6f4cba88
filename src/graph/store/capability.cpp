/*
 * Reads and writes the small JSON record that declares the zul setting, and combines that setting
 * with the presence of a graph into one state. Reading keeps three outcomes apart: a declared
 * setting, no declaration, and an error. Both directions look at the type of the governance entry
 * first and refuse a link there. The text written must stay readable by the record readers below.
 */
#include "graph/store/capability.hpp"

#include <cerrno>

#include "graph/store/store_fs.hpp"
#include "json/text.hpp"
#include "platform/fs.hpp"

namespace vantorel::graph::store {

namespace {

struct CapabilitiesSection {
  ZulSetting zul = ZulSetting::Enabled;
};

struct CapabilityRecord {
  std::string schema;
  std::uint32_t version = 0;
  CapabilitiesSection capabilities;
};

CapabilityError read_error(const platform::OsError& e) { return CapabilityError{CapabilityError::Kind::Io, e.text()}; }

// A write's failure names the file it could not write: the one who must
// make it writable has to find it.
CapabilityError write_error(const platform::OsError& e) {
  return CapabilityError{CapabilityError::Kind::Io, std::string(kCapabilityRelativePath) + ": " + e.text()};
}

}  // namespace
}  // namespace vantorel::graph::store

namespace vantorel::json {

// The readers must be defined before parse_capability, whose from_text call needs them, and this
// one before the record's reader, which holds a section.
template <>
struct Reader<graph::store::CapabilitiesSection> {
  static Status read(Deserializer& d, graph::store::CapabilitiesSection& out) {
    return read_record(d, "struct CapabilitiesSection", out,
                       required("zul", &graph::store::CapabilitiesSection::zul));
  }
};
template <>
struct Reader<graph::store::CapabilityRecord> {
  static Status read(Deserializer& d, graph::store::CapabilityRecord& out) {
    using R = graph::store::CapabilityRecord;
    return read_record(d, "struct CapabilityRecord", out,
                       required("$schema", &R::schema), required("version", &R::version),
                       required("capabilities", &R::capabilities));
  }
};

}  // namespace vantorel::json

namespace vantorel::graph::store {

std::string CapabilityError::text() const {
  return (kind == Kind::Io ? "capability record I/O error: " : "capability record malformed: ") + detail;
}

fs::path capability_path(const fs::path& root) { return root / types::kCapabilityDirectory / types::kCapabilityFileName; }

Result<ZulSetting, CapabilityError> parse_capability(std::string_view text) {
  auto record = json::from_text<CapabilityRecord>(text);
  if (!record) return fail(CapabilityError{CapabilityError::Kind::Malformed, record.error().text()});
  return record->capabilities.zul;
}

Result<std::optional<ZulSetting>, CapabilityError> read_capability(const fs::path& root) {
  using Declared = std::optional<ZulSetting>;
  // A `governance` that is not a directory holds no declaration; one that is
  // a link is not followed.
  auto governance = entry_type(root / types::kCapabilityDirectory);
  if (!governance) {
    // ENOTDIR can arise when something above the entry is a file; like a missing entry, it means
    // nothing is declared.
    if (governance.error().code == ENOENT || governance.error().code == ENOTDIR) return Declared{};
    return fail(read_error(governance.error()));
  }
  // Tested before the directory rule below, which would otherwise report a link as no declaration
  // instead of an error.
  if (*governance == platform::FileType::Symlink) return fail(read_error(platform::OsError{ELOOP}));
  if (*governance != platform::FileType::Directory) return Declared{};

  auto bytes = read_below_root_no_follow(root, {types::kCapabilityDirectory, types::kCapabilityFileName});
  if (!bytes) {
    // The directory may exist without the record, which is no declaration rather than a failure.
    if (bytes.error().code == ENOENT) return Declared{};
    return fail(read_error(bytes.error()));
  }
  // Checked before parsing, so bad bytes are reported as an I/O error and not as a malformed
  // record.
  if (!json::is_valid_utf8(*bytes))
    return fail(CapabilityError{CapabilityError::Kind::Io, std::string(kInvalidUtf8Text)});
  auto setting = parse_capability(*bytes);
  if (!setting) return fail(std::move(setting).error());
  return Declared{*setting};
}

// Builds the JSON by hand, without escaping, so the inserted names must need none. The three top
// keys and "zul" are those the readers require.
std::string capability_file_text(ZulSetting setting) {
  std::string text = "{\n  \"$schema\": \"";
  text += kCapabilitySchema;
  text += "\",\n  \"version\": 1,\n  \"capabilities\": {\n    \"zul\": \"";
  text += json::enum_name(setting);
  text += "\"\n  }\n}\n";
  return text;
}

Result<void, CapabilityError> write_capability(const fs::path& root, ZulSetting setting) {
  const fs::path governance = root / types::kCapabilityDirectory;
  auto type = entry_type(governance);
  if (!type) {
    if (type.error().code != ENOENT) return fail(write_error(type.error()));
    // Another process may create the directory after the look above, so EEXIST counts as success.
    if (auto made = make_directory(governance); !made && made.error().code != EEXIST)
      return fail(write_error(made.error()));
  } else if (*type != platform::FileType::Directory) {
    // A file or a link in its place: never written through or replaced.
    return fail(write_error(platform::OsError{ENOTDIR}));
  }
  if (auto written = replace_file(capability_path(root), capability_file_text(setting)); !written)
    return fail(write_error(written.error()));
  return {};
}

// A declared Disabled wins even if a graph exists, and Enabled without a graph is EnabledMissing.
// With no declaration, the graph's presence alone decides between the two legacy states.
CapabilityState capability_state_of(std::optional<ZulSetting> declared, bool graph_exists) {
  if (!declared) return graph_exists ? CapabilityState::LegacyEnabled : CapabilityState::LegacyAbsent;
  if (*declared == ZulSetting::Disabled) return CapabilityState::ExplicitDisabled;
  return graph_exists ? CapabilityState::ExplicitEnabled : CapabilityState::EnabledMissing;
}

}  // namespace vantorel::graph::store
