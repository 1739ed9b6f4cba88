// Where the generated dashboard lives: one path, named here, below every
// library that writes it or tells its writers' leftovers from the
// repository's content, so that all of them mean the same file.
#pragma once

#include <string_view>

namespace vantorel::types {

// The dashboard's directory, below the repository's root.
inline constexpr std::string_view kDashboardDirectory = "audits/reports";
// The dashboard's name in that directory.
inline constexpr std::string_view kDashboardFileName = "dashboard.md";
// Its repository-relative path, "/" separated.
inline constexpr std::string_view kDashboardRelativePath = "audits/reports/dashboard.md";

static_assert(kDashboardRelativePath.size() == kDashboardDirectory.size() + 1 + kDashboardFileName.size() &&
                  kDashboardRelativePath.substr(0, kDashboardDirectory.size()) == kDashboardDirectory &&
                  kDashboardRelativePath[kDashboardDirectory.size()] == '/' &&
                  kDashboardRelativePath.substr(kDashboardDirectory.size() + 1) == kDashboardFileName,
              "the relative path is the directory and the name");

}  // namespace vantorel::types
