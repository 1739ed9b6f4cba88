// The engine's road from standard input to exit code, and what every handler shares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "protocol/protocol.hpp"
#include "types/diagnostic.hpp"

namespace vantorel::engine {

using protocol::EngineRequest;
using protocol::EngineResponse;

// A handler answers one operation; it never writes to a stream or ends the process.
using Handler = EngineResponse (*)(const EngineRequest&);

// The answer to the raw bytes of standard input (reading, parsing, dispatch).
// It takes the input over: the request's `params` stays a part of it until a
// handler reads them, rather than a copy.
EngineResponse respond_to_owned_input(std::string input);
// Checks name, major version and operation, then runs the operation's handler.
EngineResponse dispatch_request(EngineRequest request);

// The root path exactly as the request gives it, when it names an existing
// directory; else the failed response the handler returns unchanged.
Result<std::filesystem::path, EngineResponse> require_repository_root(const EngineRequest& request);

EngineResponse failure_for_request(const EngineRequest& request, std::string code, std::string message);
EngineResponse domain_failure_response(const EngineRequest& request, std::string code, std::string message);
EngineResponse success_for_request(const EngineRequest& request, json::Value result);

// The in-process diagnostic in the form the client sees.
protocol::ProtocolDiagnostic to_protocol_diagnostic(const types::Diagnostic& d);

EngineResponse handle_handshake(const EngineRequest& request);

}  // namespace vantorel::engine
