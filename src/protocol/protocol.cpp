/*
 * Builds engine responses, writes them as compact JSON and parses request text into an
 * EngineRequest. The factories fill the same envelope and then set either one form of result or an
 * error. Both encoders pass through write_fields, which fixes the key order and picks the result
 * form. encode_response collects the whole text and learns of an encoding error at the end, while
 * write_response_line sends as it goes and so runs encodable first. A text field added to the
 * response therefore has to be handled in write_fields and encodable alike.
 */
#include "protocol/protocol.hpp"

#include "json/text.hpp"

namespace vantorel::protocol {

// An absent optional or an empty list leaves its key out altogether, so a reader never meets null
// or [] for these fields.
json::Value ProtocolDiagnostic::to_value() const {
  json::Object o;
  o.append_unique("code", code);
  o.append_unique("severity", severity);
  o.append_unique("message", message);
  if (path) o.append_unique("path", *path);
  if (record) o.append_unique("record", *record);
  if (field) o.append_unique("field", *field);
  auto list = [](const std::vector<std::string>& items) {
    json::Array a;
    a.reserve(items.size());
    for (const std::string& s : items) a.emplace_back(s);
    return json::Value(std::move(a));
  };
  if (!related_records.empty()) o.append_unique("related_records", list(related_records));
  if (!suggested_actions.empty()) o.append_unique("suggested_actions", list(suggested_actions));
  return json::Value(std::move(o));
}

// Copies both constant tables in their order, so an operation added to OPERATIONS is advertised
// without a change here.
Capabilities Capabilities::current() {
  Capabilities c;
  for (std::string_view op : OPERATIONS) c.operations.emplace_back(op);
  for (std::string_view s : SEMANTIC_SURFACES) c.semantic_surfaces.emplace_back(s);
  return c;
}

EngineResponse EngineResponse::success(std::string request_id, std::string_view engine_version, json::Value result) {
  EngineResponse r;
  r.protocol = std::string(PROTOCOL_NAME);
  r.protocol_version = PROTOCOL_MAJOR;
  r.request_id = std::move(request_id);
  r.engine_version = std::string(engine_version);
  r.ok = true;
  r.result = std::move(result);
  return r;
}

EngineResponse EngineResponse::success_encoded(std::string request_id, std::string_view engine_version,
                                               std::string encoded_result) {
  EngineResponse r = success(std::move(request_id), engine_version, json::Value());
  // The null passed to success() still counts as a present result; clearing it leaves the encoded
  // text as the one form set.
  r.result.reset();
  r.encoded_result = std::move(encoded_result);
  return r;
}

EngineResponse EngineResponse::success_streamed(std::string request_id, std::string_view engine_version,
                                                std::function<void(json::Writer&)> write_result) {
  EngineResponse r = success(std::move(request_id), engine_version, json::Value());
  r.result.reset();
  // The function is stored here and runs when write_fields reaches the result, so whatever it
  // refers to must live until the response is written.
  r.streamed_result = std::move(write_result);
  return r;
}

// Leaves all three result forms unset, so the response carries an "error" key and no "result" key.
EngineResponse EngineResponse::failure(std::string request_id, std::string_view engine_version, std::string code,
                                       std::string message) {
  EngineResponse r;
  r.protocol = std::string(PROTOCOL_NAME);
  r.protocol_version = PROTOCOL_MAJOR;
  r.request_id = std::move(request_id);
  r.engine_version = std::string(engine_version);
  r.ok = false;
  r.error = ProtocolError{std::move(code), std::move(message)};
  return r;
}

// The Reader in the header requires the first four fields and lets root and params be absent. The
// protocol name and version are read but not compared here.
Result<EngineRequest, json::Error> read_request(std::string_view text) {
  return json::from_text<EngineRequest>(text);
}

Result<EngineRequest, json::Error> read_request(std::shared_ptr<const std::string> text) {
  return json::from_shared_text<EngineRequest>(std::move(text));
}

namespace {

void write_list(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

bool all_valid(const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (!json::is_valid_utf8(t)) return false;
  return true;
}

bool optional_valid(const std::optional<std::string>& text) { return !text || json::is_valid_utf8(*text); }

// Whether every text the response holds can be written (the encoded result
// was checked when it was written).
bool encodable(const EngineResponse& r) {
  if (!json::is_valid_utf8(r.protocol) || !json::is_valid_utf8(r.request_id) ||
      !json::is_valid_utf8(r.engine_version)) {
    return false;
  }
  // Mirrors the precedence in write_fields: a plain result is checked just when it is the form
  // that will be written. A streamed result passes unchecked, since whoever set it has vouched for
  // it.
  if (!r.streamed_result && !r.encoded_result && r.result && !json::is_encodable(*r.result)) return false;
  for (const ProtocolDiagnostic& d : r.diagnostics) {
    if (!json::is_valid_utf8(d.code) || !json::is_valid_utf8(d.severity) || !json::is_valid_utf8(d.message) ||
        !optional_valid(d.path) || !optional_valid(d.record) || !optional_valid(d.field) ||
        !all_valid(d.related_records) || !all_valid(d.suggested_actions)) {
      return false;
    }
  }
  if (r.error && (!json::is_valid_utf8(r.error->code) || !json::is_valid_utf8(r.error->message))) return false;
  if (r.capabilities && (!all_valid(r.capabilities->operations) || !all_valid(r.capabilities->semantic_surfaces))) {
    return false;
  }
  return true;
}

// A success with request id "7" and result true gives
// {"protocol":"vantorel-engine","protocol_version":1,"request_id":"7","engine_version":"...","ok":true,"result":true};
// the later keys appear when they have content.
void write_fields(json::Writer& w, const EngineResponse& r) {
  w.begin_object();
  w.key("protocol");
  w.string(r.protocol);
  w.key("protocol_version");
  w.u64(r.protocol_version);
  w.key("request_id");
  w.string(r.request_id);
  w.key("engine_version");
  w.string(r.engine_version);
  w.key("ok");
  w.boolean(r.ok);
  // The chain writes at most one "result" key even if several forms are set: streamed first, then
  // encoded, then the value.
  if (r.streamed_result) {
    w.key("result");
    r.streamed_result(w);
  } else if (r.encoded_result) {
    w.key("result");
    // The text goes in as it stands, so it must be exactly one complete JSON value or the whole
    // response is malformed.
    w.raw(*r.encoded_result);
  } else if (r.result) {
    w.key("result");
    w.value(*r.result);
  }
  if (!r.diagnostics.empty()) {
    w.key("diagnostics");
    w.begin_array();
    for (const ProtocolDiagnostic& d : r.diagnostics) w.value(d.to_value());
    w.end_array();
  }
  if (r.error) {
    w.key("error");
    w.begin_object();
    w.key("code");
    w.string(r.error->code);
    w.key("message");
    w.string(r.error->message);
    w.end_object();
  }
  if (r.capabilities) {
    w.key("capabilities");
    w.begin_object();
    w.key("operations");
    write_list(w, r.capabilities->operations);
    w.key("semantic_surfaces");
    write_list(w, r.capabilities->semantic_surfaces);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

Result<std::string, std::string> encode_response(const EngineResponse& r) {
  json::Writer w(json::Style::Compact);
  write_fields(w, r);
  return std::move(w).finish();
}

Result<void, ResponseWriteFailure> write_response_line(const EngineResponse& r,
                                                       const std::function<bool(std::string_view)>& sink) {
  // The writer's one encoding error, found before anything is sent.
  if (!encodable(r)) return fail(ResponseWriteFailure{true, "invalid UTF-8 in string"});
  json::Writer w(json::Style::Compact, sink);
  write_fields(w, r);
  // The line feed lies outside the JSON value, so it goes straight into the buffer, before the
  // flush that sends the last bytes.
  w.buffer().push_back('\n');
  // Taken before finish(), which consumes the writer.
  const bool sent = w.flush();
  auto finished = std::move(w).finish();
  // Tested ahead of `sent`, so an encoding error is reported in preference to a sink that refused.
  if (!finished) return fail(ResponseWriteFailure{true, std::move(finished).error()});
  if (!sent) return fail(ResponseWriteFailure{false, std::string()});
  return {};
}

}  // namespace vantorel::protocol
