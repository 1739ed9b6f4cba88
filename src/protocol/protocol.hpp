// The records that cross the engine's boundary: request, response, diagnostics,
// error and capabilities, with their JSON forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/deferred_value.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "protocol/version.hpp"

namespace vantorel::protocol {

inline constexpr std::string_view PROTOCOL_NAME = "vantorel-engine";
inline constexpr std::uint32_t PROTOCOL_MAJOR = 1;
// The most bytes of one request: room for an "analyze" candidate of half a
// million paths, while the request that costs most for its size, parameters
// of the smallest values (a list of zeros, each held as a 32-byte value once
// read), stays near a gigabyte. A longer request is refused, read no further.
inline constexpr std::size_t MAX_REQUEST_BYTES = std::size_t{32} << 20;

struct EngineRequest {
  std::string protocol;
  std::uint32_t protocol_version = 0;
  std::string request_id;
  std::string operation;
  std::optional<std::string> root;
  // Null when absent. Checked whole while the request is read but built as a
  // value only when a handler first reads it: an operation that ignores its
  // parameters pays for their text alone.
  json::DeferredValue params;
};

struct ProtocolDiagnostic {
  std::string code;
  std::string severity;  // "error", "warning" or "info"
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> record;
  std::optional<std::string> field;
  std::vector<std::string> related_records;
  std::vector<std::string> suggested_actions;

  json::Value to_value() const;
};

struct ProtocolError {
  std::string code;
  std::string message;
};

struct Capabilities {
  std::vector<std::string> operations;
  std::vector<std::string> semantic_surfaces;

  static Capabilities current();
};

// The operation names in the order dispatch compares them.
inline constexpr std::string_view OPERATIONS[] = {
    "handshake",          "capabilities",       "validate",         "dashboard.write",
    "work.create",        "work.propose",       "work.amend_proposal", "graph",
    "graph.status",       "graph.build",        "graph.verify",     "graph.update",
    "graph.disable",      "graph.resolve",      "graph.search",     "graph.reconcile-merge",
    "graph.context",      "graph.neighbors",    "graph.path",       "graph.dependencies",
    "graph.dependents",   "graph.tests",        "graph.governance", "graph.impact",
    "graph.orient",       "analyze",            "assurance.snapshot"};

inline constexpr std::string_view SEMANTIC_SURFACES[] = {
    "repository", "schema-validation",       "dashboard", "graph", "orientation-graph",
    "orientation-graph-query", "analysis", "typed-work-item-mutation"};

struct EngineResponse {
  std::string protocol;
  std::uint32_t protocol_version = 0;
  std::string request_id;
  std::string engine_version;
  bool ok = false;
  std::optional<json::Value> result;
  // A result already written as compact JSON text (large answers are streamed
  // into text instead of being built as a value); written in place of `result`.
  std::optional<std::string> encoded_result;
  // A result written straight into the response as it is sent, so a large
  // answer is held neither as a value nor as text; written in place of both
  // others. It writes exactly one JSON value, and whoever sets it has checked
  // beforehand that the value encodes (a response under way cannot be taken back).
  std::function<void(json::Writer&)> streamed_result;
  std::vector<ProtocolDiagnostic> diagnostics;
  std::optional<ProtocolError> error;
  std::optional<Capabilities> capabilities;

  static EngineResponse success(std::string request_id, std::string_view engine_version, json::Value result);
  static EngineResponse success_encoded(std::string request_id, std::string_view engine_version,
                                        std::string encoded_result);
  static EngineResponse success_streamed(std::string request_id, std::string_view engine_version,
                                         std::function<void(json::Writer&)> write_result);
  static EngineResponse failure(std::string request_id, std::string_view engine_version, std::string code,
                                std::string message);
};

// Reads a request from the whole request text.
Result<EngineRequest, json::Error> read_request(std::string_view text);
// The same from a text held in shared ownership: the request's `params`
// shares the text rather than copying its part.
Result<EngineRequest, json::Error> read_request(std::shared_ptr<const std::string> text);

// The response as compact JSON (no line break), or the encoder's error text.
Result<std::string, std::string> encode_response(const EngineResponse& response);

// Why a response line was not written whole.
struct ResponseWriteFailure {
  bool encoding;        // a text was not valid UTF-8: nothing was sent
  std::string message;  // the encoder's error text (encoding failures)
};

// Writes the response as one compact JSON line ending in a line feed through
// `sink`, a buffer at a time: a large result is never copied into a second
// text. Every text is checked before anything is sent, so an encoding
// failure sends nothing; a sink that refuses ends the writing.
Result<void, ResponseWriteFailure> write_response_line(const EngineResponse& response,
                                                       const std::function<bool(std::string_view)>& sink);

}  // namespace vantorel::protocol

namespace vantorel::json {

template <>
struct Reader<protocol::EngineRequest> {
  static Status read(Deserializer& d, protocol::EngineRequest& out) {
    using R = protocol::EngineRequest;
    return read_record(d, "struct EngineRequest", out,
                       required("protocol", &R::protocol), required("protocol_version", &R::protocol_version),
                       required("request_id", &R::request_id), required("operation", &R::operation),
                       defaulted("root", &R::root), defaulted("params", &R::params));
  }
};

}  // namespace vantorel::json
