// The capability declaration `governance/zul-capability.json`: whether the
// repository wants a durable graph, and the state that follows from it and
// from the existence of a store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "types/capability_declaration.hpp"

namespace vantorel::graph::store {

namespace fs = std::filesystem;

enum class ZulSetting : std::uint8_t { Enabled, Disabled };

enum class CapabilityState : std::uint8_t { LegacyAbsent, LegacyEnabled, ExplicitDisabled, ExplicitEnabled, EnabledMissing };

struct CapabilityError {
  enum class Kind : std::uint8_t { Io, Malformed };
  Kind kind = Kind::Io;
  std::string detail;  // the operating system's or the JSON reader's text

  // "capability record I/O error: {}" or "capability record malformed: {}".
  std::string text() const;
  bool operator==(const CapabilityError&) const = default;
};

using types::kCapabilityRelativePath;
inline constexpr std::string_view kCapabilitySchema = "../vantorel/schemas/zul-capability.schema.json";

fs::path capability_path(const fs::path& root);

// The declared setting; none when there is no declaration (nothing at the
// path, or `governance` is not a directory).
Result<std::optional<ZulSetting>, CapabilityError> read_capability(const fs::path& root);
// Parses a declaration's text.
Result<ZulSetting, CapabilityError> parse_capability(std::string_view text);

// The exact bytes of a declaration: seven lines, the last ending in a line feed.
std::string capability_file_text(ZulSetting setting);
// Replaces the declaration atomically; never writes through a link. An
// `Io` failure's text names the declaration's repository-relative path.
Result<void, CapabilityError> write_capability(const fs::path& root, ZulSetting setting);
inline Result<void, CapabilityError> write_capability_enabled(const fs::path& root) {
  return write_capability(root, ZulSetting::Enabled);
}
inline Result<void, CapabilityError> write_capability_disabled(const fs::path& root) {
  return write_capability(root, ZulSetting::Disabled);
}

CapabilityState capability_state_of(std::optional<ZulSetting> declared, bool graph_exists);

}  // namespace vantorel::graph::store

namespace vantorel::json {

template <>
struct EnumNames<graph::store::ZulSetting> {
  static constexpr std::string_view names[] = {"enabled", "disabled"};
};
template <>
struct EnumNames<graph::store::CapabilityState> {
  static constexpr std::string_view names[] = {"legacy_absent", "legacy_enabled", "explicit_disabled",
                                               "explicit_enabled", "enabled_missing"};
};

}  // namespace vantorel::json
