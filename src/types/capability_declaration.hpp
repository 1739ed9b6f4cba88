// Where a repository declares whether it wants a durable graph: one path,
// named here, below every library that reads, writes, projects, leaves out
// or reconciles the declaration, so that all of them mean the same file.
#pragma once

#include <string_view>

namespace vantorel::types {

// The declaration's directory, below the repository's root.
inline constexpr std::string_view kCapabilityDirectory = "governance";
// The declaration's name in that directory.
inline constexpr std::string_view kCapabilityFileName = "zul-capability.json";
// Its repository-relative path, "/" separated.
inline constexpr std::string_view kCapabilityRelativePath = "governance/zul-capability.json";

static_assert(kCapabilityRelativePath.size() == kCapabilityDirectory.size() + 1 + kCapabilityFileName.size() &&
                  kCapabilityRelativePath.substr(0, kCapabilityDirectory.size()) == kCapabilityDirectory &&
                  kCapabilityRelativePath[kCapabilityDirectory.size()] == '/' &&
                  kCapabilityRelativePath.substr(kCapabilityDirectory.size() + 1) == kCapabilityFileName,
              "the relative path is the directory and the name");

}  // namespace vantorel::types
