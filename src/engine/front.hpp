// The engine's road from standard input to exit code, and what every handler shares.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "protocol/protocol.hpp"
#include "types/diagnostic.hpp"

namespace vantorel::engine {

using protocol::EngineRequest;
using protocol::EngineResponse;

// A handler answers one operation; it never writes to a stream or ends the process.
using Handler = EngineResponse (*)(const EngineRequest&);

// Reads at most `size` bytes of the request into `buffer`: how many, 0 at the
// end of the input, or why the input could not be read.
using RequestChunkReader = FunctionRef<Result<std::size_t, std::string>(char* buffer, std::size_t size)>;

// The whole text of the request, read through `read`; or the failure to
// answer with ("protocol.stdin"): an input that cannot be read, or one longer
// than `limit` bytes, of which no more than `limit` + 1 are read and none is
// kept.
Result<std::string, EngineResponse> read_request_text(RequestChunkReader read,
                                                      std::size_t limit = protocol::MAX_REQUEST_BYTES);

// The answer to the raw bytes of standard input (reading, parsing, dispatch).
// It takes the input over: the request's `params` stays a part of it until a
// handler reads them, rather than a copy.
EngineResponse respond_to_owned_input(std::string input);
// Checks name, major version and operation, then runs the operation's handler.
EngineResponse dispatch_request(EngineRequest request);

// The root path exactly as the request gives it, when it names an existing
// directory; else the failed response the handler returns unchanged.
Result<std::filesystem::path, EngineResponse> require_repository_root(const EngineRequest& request);

// The two failures a handler answers with. Their message may quote the
// request (a name, a root, the text a parameter reader refused), which can be
// as long as the request; it is cut to what a finding's message keeps
// (types::kMaxMessageBytes).
EngineResponse failure_for_request(const EngineRequest& request, std::string code, std::string message);
EngineResponse domain_failure_response(const EngineRequest& request, std::string code, std::string message);
EngineResponse success_for_request(const EngineRequest& request, json::Value result);
// A success whose result is JSON text already written; a record that could
// not be written as JSON (the encoding's error) is answered as null.
EngineResponse success_with_text(const EngineRequest& request, Result<std::string, std::string> encoded);

// The in-process diagnostic in the form the client sees.
protocol::ProtocolDiagnostic to_protocol_diagnostic(const types::Diagnostic& d);

EngineResponse handle_handshake(const EngineRequest& request);

}  // namespace vantorel::engine
