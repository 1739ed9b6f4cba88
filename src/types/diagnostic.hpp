// The in-process diagnostic: a finding about repository content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::types {

enum class Severity : std::uint8_t { Error, Warning, Info };

struct Diagnostic {
  std::string code;
  std::string message;
  // An unset optional means the detail is absent, which differs from an empty string or list.
  std::optional<std::string> path;
  std::optional<std::string> record;
  std::optional<std::string> field;
  std::optional<std::vector<std::string>> related_records;
  std::optional<std::vector<std::string>> suggested_actions;
  Severity severity = Severity::Error;

  // The three named factories below go through here; optional members stay unset until a with_
  // method or the caller fills them.
  static Diagnostic make(Severity severity, std::string code, std::string message) {
    Diagnostic d;
    d.code = std::move(code);
    d.message = std::move(message);
    d.severity = severity;
    return d;
  }
  static Diagnostic error(std::string code, std::string message) {
    return make(Severity::Error, std::move(code), std::move(message));
  }
  static Diagnostic warning(std::string code, std::string message) {
    return make(Severity::Warning, std::move(code), std::move(message));
  }
  static Diagnostic info(std::string code, std::string message) {
    return make(Severity::Info, std::move(code), std::move(message));
  }
  // Callable only on an rvalue, so it chains onto a factory: error(code, text).with_path(p). A
  // named diagnostic needs std::move and is left moved-from; use the returned one.
  Diagnostic with_path(std::string p) && {
    path = std::move(p);
    return std::move(*this);
  }
  Diagnostic with_field(std::string_view f) && {
    field = std::string(f);
    return std::move(*this);
  }
};

inline const char* severity_text(Severity s) {
  switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Info: return "info";
  }
  // Reached only by a value outside the enumerators, which then reads as the gravest severity. The
  // returned texts are literals and need no freeing.
  return "error";
}

}  // namespace vantorel::types
