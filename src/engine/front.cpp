#include "engine/front.hpp"

#include <climits>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/deferred_release.hpp"
#include "engine/handlers.hpp"
#include "repository/git.hpp"
#include "json/text.hpp"
#include "platform/fs.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::engine {
namespace {

using protocol::ENGINE_VERSION;

struct Operation {
  std::string_view name;
  Handler handler;
};

// Compared in this order; the names are those of the capability list.
constexpr std::array<Operation, 27> kOperations = {{
    {"handshake", handle_handshake},
    {"capabilities", handle_handshake},
    {"validate", handle_validate},
    {"dashboard.write", handle_dashboard_write},
    {"work.create", handle_work_create},
    {"work.propose", handle_work_create},
    {"work.amend_proposal", handle_work_amend_proposal},
    {"graph", handle_graph},
    {"graph.status", handle_graph_status},
    {"graph.build", handle_graph_build},
    {"graph.verify", handle_graph_verify},
    {"graph.update", handle_graph_update},
    {"graph.disable", handle_graph_disable},
    {"graph.resolve", handle_graph_resolve},
    {"graph.search", handle_graph_search},
    {"graph.reconcile-merge", handle_graph_reconcile_merge},
    {"graph.context", handle_graph_context},
    {"graph.neighbors", handle_graph_neighbors},
    {"graph.path", handle_graph_path},
    {"graph.dependencies", handle_graph_dependencies},
    {"graph.dependents", handle_graph_dependents},
    {"graph.tests", handle_graph_tests},
    {"graph.governance", handle_graph_governance},
    {"graph.impact", handle_graph_impact},
    {"graph.orient", handle_graph_orient},
    {"analyze", handle_analyze},
    {"assurance.snapshot", handle_assurance_snapshot},
}};

static_assert([] {
  for (std::size_t i = 0; i < kOperations.size(); ++i)
    if (kOperations[i].name != protocol::OPERATIONS[i]) return false;
  return true;
}());

// Every failed response passes here, so that none quotes more of the request
// than a finding quotes of a record.
EngineResponse protocol_failure(std::string request_id, std::string code, std::string message) {
  return EngineResponse::failure(std::move(request_id), ENGINE_VERSION, std::move(code),
                                 types::cut_message(std::move(message)));
}

// A message of these pieces, as protocol_failure cuts it, without ever
// holding the whole: a piece may be a text of the request of many megabytes.
std::string quoting_message(std::initializer_list<std::string_view> pieces) {
  types::TextCut cut(types::kMaxMessageBytes);
  for (std::string_view piece : pieces) cut.append(piece);
  return std::move(cut).finish();
}

// Whether the system would refuse `path` as too long, whole (PATH_MAX counts
// the ending NUL) or in one of its names. Such a path names nothing; it is
// answered before it becomes a std::filesystem::path, which holds each of
// its names apart (a root of "/a" repeated for megabytes takes some forty
// times its bytes).
bool longer_than_the_system_allows(std::string_view path) {
  if (path.size() >= PATH_MAX) return true;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<std::string, EngineResponse> read_request_text(RequestChunkReader read, std::size_t limit) {
  // The input is gathered in chunks, then copied into one string reserved at
  // the exact size, each chunk freed as soon as it is copied: a string grown
  // by doubling would hold up to three times the text while it grows (a
  // reserved buffer's pages are only touched as they are filled).
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t filled = 0;
  };
  std::vector<Chunk> chunks;
  std::size_t total = 0;
  // One byte past the limit tells that the request is too long.
  const std::size_t wanted = limit + 1;
  while (total < wanted) {
    if (chunks.empty() || chunks.back().filled == chunks.back().capacity) {
      const std::size_t capacity = std::min(kChunk, wanted - total);
      chunks.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
    }
    Chunk& chunk = chunks.back();
    auto n = read(chunk.bytes.get() + chunk.filled, chunk.capacity - chunk.filled);
    if (!n) return fail(protocol_failure("", "protocol.stdin", "unable to read request: " + n.error()));
    if (*n == 0) break;
    chunk.filled += *n;
    total += *n;
  }
  if (total > limit) {
    return fail(protocol_failure("", "protocol.stdin",
                                 "unable to read request: request is larger than the limit of " +
                                     std::to_string(limit) + " bytes"));
  }
  std::string text;
  text.reserve(total);
  for (Chunk& chunk : chunks) {
    text.append(chunk.bytes.get(), chunk.filled);
    chunk.bytes.reset();
  }
  return text;
}

EngineResponse respond_to_owned_input(std::string input) {
  if (!json::is_valid_utf8(input)) {
    return protocol_failure("", "protocol.stdin", "unable to read request: stream did not contain valid UTF-8");
  }
  auto request = protocol::read_request(std::make_shared<const std::string>(std::move(input)));
  if (!request) {
    return protocol_failure("", "protocol.malformed-request",
                            "request must be one JSON object: " + request.error().text());
  }
  return dispatch_request(std::move(request).value());
}

EngineResponse dispatch_request(EngineRequest request) {
  // What the request before this one left to be released goes now, and a
  // git that held it up is waited for again: a new request may meet
  // another repository, or the same one mended.
  release_deferred();
  repository::forget_request_git_stall();
  if (request.protocol != protocol::PROTOCOL_NAME) {
    return failure_for_request(
        request, "protocol.name-mismatch",
        quoting_message({"unsupported protocol '", request.protocol, "'; expected '", protocol::PROTOCOL_NAME, "'"}));
  }
  if (request.protocol_version != protocol::PROTOCOL_MAJOR) {
    return failure_for_request(request, "protocol.version-mismatch",
                               "unsupported protocol major " + std::to_string(request.protocol_version) +
                                   "; expected " + std::to_string(protocol::PROTOCOL_MAJOR));
  }
  for (const Operation& op : kOperations) {
    if (op.name == request.operation) return op.handler(request);
  }
  return failure_for_request(request, "operation.unsupported",
                             quoting_message({"unsupported engine operation '", request.operation, "'"}));
}

Result<std::filesystem::path, EngineResponse> require_repository_root(const EngineRequest& request) {
  if (!request.root) {
    return fail(failure_for_request(request, "repository.root-required",
                                    "this engine operation requires a repository root"));
  }
  // Links are followed; anything whose metadata cannot be read is not a directory.
  const std::string& root = *request.root;
  bool is_dir = false;
  if (!root.empty() && root.find('\0') == std::string::npos && !longer_than_the_system_allows(root)) {
    auto meta = platform::metadata(root);
    is_dir = meta && meta->type == platform::FileType::Directory;
  }
  if (!is_dir) {
    return fail(failure_for_request(request, "repository.invalid-root",
                                    quoting_message({"repository root is not a directory: ", root})));
  }
  return std::filesystem::path(root);
}

EngineResponse failure_for_request(const EngineRequest& request, std::string code, std::string message) {
  return protocol_failure(request.request_id, std::move(code), std::move(message));
}

EngineResponse success_for_request(const EngineRequest& request, json::Value result) {
  return EngineResponse::success(request.request_id, ENGINE_VERSION, std::move(result));
}

EngineResponse success_with_text(const EngineRequest& request, Result<std::string, std::string> encoded) {
  if (!encoded) return success_for_request(request, json::Value());
  return EngineResponse::success_encoded(request.request_id, ENGINE_VERSION, std::move(encoded).value());
}

EngineResponse domain_failure_response(const EngineRequest& request, std::string code, std::string message) {
  protocol::ProtocolDiagnostic d;
  d.code = std::move(code);
  d.severity = "error";
  d.message = types::cut_message(std::move(message));
  json::Object result;
  result.append_unique("success", false);
  result.append_unique("diagnostics", json::Array{d.to_value()});
  EngineResponse response = success_for_request(request, json::Value(std::move(result)));
  response.diagnostics.push_back(std::move(d));
  return response;
}

protocol::ProtocolDiagnostic to_protocol_diagnostic(const types::Diagnostic& d) {
  protocol::ProtocolDiagnostic p;
  p.code = d.code;
  p.severity = types::severity_text(d.severity);
  p.message = d.message;
  p.path = d.path;
  p.record = d.record;
  p.field = d.field;
  if (d.related_records) p.related_records = *d.related_records;
  if (d.suggested_actions) p.suggested_actions = *d.suggested_actions;
  return p;
}

EngineResponse handle_handshake(const EngineRequest& request) {
  json::Object result;
  result.append_unique("status", "ready");
  EngineResponse response = success_for_request(request, json::Value(std::move(result)));
  response.capabilities = protocol::Capabilities::current();
  return response;
}

}  // namespace vantorel::engine
