// End-to-end: requests piped through the built executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/front.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "protocol/version.hpp"
#include "support/engine_runner.hpp"

namespace {

using vantorel::testing::request;
using vantorel::testing::run_engine;

// Start of each expected answer, left open after the comma so that the request id comes next.
// Answers are compared as whole strings, so the order of members here is part of what is tested.
const std::string kHead = R"({"protocol":"vantorel-engine","protocol_version":1,)";
const std::string kVersion(vantorel::protocol::ENGINE_VERSION);
// A fragment without the brace that closes the whole answer. The comparison is exact, so a change
// to the engine's list of operations or surfaces, or to their order, has to be made here too.
const std::string kCapabilities =
    R"("capabilities":{"operations":["handshake","capabilities","validate","dashboard.write","work.create",)"
    R"("work.propose","work.amend_proposal","graph","graph.status","graph.build","graph.verify","graph.update",)"
    R"("graph.disable","graph.resolve","graph.search","graph.reconcile-merge","graph.context","graph.neighbors",)"
    R"("graph.path","graph.dependencies","graph.dependents","graph.tests","graph.governance","graph.impact",)"
    R"("graph.orient","analyze","assurance.snapshot"],"semantic_surfaces":["repository","schema-validation",)"
    R"("dashboard","graph","orientation-graph","orientation-graph-query","analysis","typed-work-item-mutation"]})";

// Builds the full failure line by joining text, line feed included. Nothing is escaped on the way,
// so a caller whose message holds quotes must pass them already written as JSON, as the `\\\"` in
// the cases below does.
std::string failure(const std::string& id, const std::string& code, const std::string& message) {
  return kHead + R"("request_id":")" + id + R"(","engine_version":")" + kVersion +
         R"(","ok":false,"error":{"code":")" + code + R"(","message":")" + message + "\"}}\n";
}
// The request id is empty because a request that does not parse yields none, even when the text
// contains one.
std::string malformed(const std::string& text) {
  return failure("", "protocol.malformed-request", "request must be one JSON object: " + text);
}

// `output` is compared byte for byte, with the final line feed; `name` only labels a failed
// expectation.
struct Case {
  std::string name;
  std::string input;
  std::string output;
  int exit_code;
};

// Besides the texts, the cases fix the order of the checks. A wrong protocol name is reported even
// with version 2 and an unknown operation, and a wrong version is reported before an unknown
// operation.
TEST(EngineFront, Responses) {
  // Both `handshake` and `capabilities` must give this same line; "t-1" is the id that the
  // requests made by `request` carry.
  const std::string ready = kHead + R"("request_id":"t-1","engine_version":")" + kVersion +
                            R"(","ok":true,"result":{"status":"ready"},)" + kCapabilities + "}\n";
  // Columns count bytes from 1. A bad value is reported at its last byte: in
  // `{"protocol":"p","protocol_version":1.0}` the value fills columns 36 to 38, hence 38. Trailing
  // characters are reported at the first one: the handshake request is 94 bytes long, so after a
  // blank the second value starts at column 96. For the version, 4294967295 still fits a u32 and
  // is refused as a mismatch, while 4294967296 does not fit and makes the request malformed.
  const Case cases[] = {
      {"handshake", request("handshake"), ready, 0},
      {"capabilities answers like handshake", request("capabilities"), ready, 0},
      {"handshake ignores a missing root", request("handshake", R"("root":"/no/such/dir","params":[1])"), ready, 0},
      {"array form", R"(["vantorel-engine",1,"t-1","handshake"])", ready, 0},
      {"array form with root and params", R"(["vantorel-engine",1,"t-1","handshake",null,{"x":1}])", ready, 0},
      {"unknown keys skipped", request("handshake", R"("extra":{"deep":[[[[1]]]]})"), ready, 0},
      {"surrounding whitespace", " \r\n\t" + request("handshake") + "\n\n", ready, 0},
      {"name mismatch by case", R"({"protocol":"Vantorel-Engine","protocol_version":2,"request_id":"a","operation":"x"})",
       failure("a", "protocol.name-mismatch", "unsupported protocol 'Vantorel-Engine'; expected 'vantorel-engine'"), 1},
      {"version 0", R"({"protocol":"vantorel-engine","protocol_version":0,"request_id":"a","operation":"handshake"})",
       failure("a", "protocol.version-mismatch", "unsupported protocol major 0; expected 1"), 1},
      {"version max", R"({"protocol":"vantorel-engine","protocol_version":4294967295,"request_id":"a","operation":"x"})",
       failure("a", "protocol.version-mismatch", "unsupported protocol major 4294967295; expected 1"), 1},
      {"operation with blank", request(" handshake"),
       failure("t-1", "operation.unsupported", "unsupported engine operation ' handshake'"), 1},
      {"operation upper case", request("HANDSHAKE"),
       failure("t-1", "operation.unsupported", "unsupported engine operation 'HANDSHAKE'"), 1},
      {"root required", request("validate"),
       failure("t-1", "repository.root-required", "this engine operation requires a repository root"), 1},
      {"null root", request("validate", R"("root":null)"),
       failure("t-1", "repository.root-required", "this engine operation requires a repository root"), 1},
      {"empty root", request("graph", R"("root":"")"),
       failure("t-1", "repository.invalid-root", "repository root is not a directory: "), 1},
      {"missing root", request("graph.status", R"("root":"/no/such/dir")"),
       failure("t-1", "repository.invalid-root", "repository root is not a directory: /no/such/dir"), 1},
      {"empty input", "", malformed("EOF while parsing a value at line 1 column 0"), 1},
      {"second value", request("handshake") + " {}", malformed("trailing characters at line 1 column 96"), 1},
      {"byte-order mark", "\xEF\xBB\xBF" + request("handshake"), malformed("expected value at line 1 column 1"), 1},
      {"malformed request keeps the id empty",
       R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r","request_id":"r","operation":"x"})",
       malformed("duplicate field `request_id` at line 1 column 80"), 1},
      {"missing field", R"({"protocol_version":1})", malformed("missing field `protocol` at line 1 column 22"), 1},
      {"version as float", R"({"protocol":"p","protocol_version":1.0})",
       malformed("invalid type: floating point `1.0`, expected u32 at line 1 column 38"), 1},
      {"version as text", R"({"protocol":"p","protocol_version":"1"})",
       malformed("invalid type: string \\\"1\\\", expected u32 at line 1 column 38"), 1},
      {"version negative", R"({"protocol":"p","protocol_version":-1})",
       malformed("invalid value: integer `-1`, expected u32 at line 1 column 37"), 1},
      {"version too large", R"({"protocol":"p","protocol_version":4294967296})",
       malformed("invalid value: integer `4294967296`, expected u32 at line 1 column 45"), 1},
      {"top-level string", R"("handshake")",
       malformed("invalid type: string \\\"handshake\\\", expected struct EngineRequest at line 1 column 11"), 1},
      {"three elements", R"(["vantorel-engine",1,"t"])",
       malformed("invalid length 3, expected struct EngineRequest with 6 elements at line 1 column 25"), 1},
      {"seven elements", R"(["vantorel-engine",1,"t","handshake",null,null,null])",
       malformed("trailing characters at line 1 column 48"), 1},
      {"root of wrong type", request("handshake", R"("root":5)"),
       malformed("invalid type: integer `5`, expected a string at line 1 column 102"), 1},
      {"not utf-8", std::string("{\"protocol\":\"\xFF\"}"),
       failure("", "protocol.stdin", "unable to read request: stream did not contain valid UTF-8"), 1},
  };
  for (const Case& c : cases) {
    auto run = run_engine(c.input);
    // These expectations do not end the test, so one run reports each case that differs.
    EXPECT_EQ(run.out, c.output) << c.name;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    // Failures are told in the answer on standard output; standard error has to stay empty for
    // them as well.
    EXPECT_EQ(run.err, "") << c.name;
  }
}

// `text` written as a JSON string.
std::string as_json_string(const std::string& text) {
  // `append_quoted` adds to the end of its target, so it is given an empty string to get the
  // quoted text alone.
  std::string out;
  vantorel::json::append_quoted(out, text);
  return out;
}

// A failure quotes the request's texts cut as a finding's message is: its
// first 2048 bytes, then how many more there were. Each text here is 10,000
// bytes; the request id stays whole.
TEST(EngineFront, FailuresQuoteTheRequestCut) {
  // Plain letters need no escapes, so the quoted form is exactly 10,002 bytes. The
  // malformed-request case below relies on that for its column.
  const std::string name(10'000, 'x');
  // Each step adds two bytes, so 5,000 steps end at exactly 10,000.
  std::string root;
  while (root.size() < name.size()) root += "/a";
  // An empty directory: the operations that read parameters first need a root.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("vantorel-front-cut-" + std::to_string(::getpid()));
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  std::filesystem::create_directories(empty);
  const std::string directory = empty.string();
  // Longer than the 2048 bytes kept of a message, so an id that was cut like one would be noticed.
  const std::string id(5'000, 'i');
  // Ends after a comma, ready for the operation. The protocol mismatch case writes its own start
  // because the protocol is the long text there.
  const std::string head = R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":")" + id + "\",";
  // The answers are parsed before the comparison, so `whole` holds plain text with no JSON
  // escapes, unlike the messages in the `Responses` cases.
  const struct {
    std::string input;
    std::string member;  // where the message is: "error" or the result's first diagnostic
    std::string code;
    std::string whole;  // the message as it would be, uncut
  } cases[] = {
      {head + R"("operation":)" + as_json_string(name) + "}", "error", "operation.unsupported",
       "unsupported engine operation '" + name + "'"},
      {R"({"protocol":)" + as_json_string(name) + R"(,"protocol_version":1,"request_id":")" + id + R"(","operation":"x"})",
       "error", "protocol.name-mismatch", "unsupported protocol '" + name + "'; expected 'vantorel-engine'"},
      {as_json_string(name), "error", "protocol.malformed-request",
       "request must be one JSON object: invalid type: string \"" + name +
           "\", expected struct EngineRequest at line 1 column 10002"},
      {head + R"("operation":"validate","root":)" + as_json_string(root) + "}", "error", "repository.invalid-root",
       "repository root is not a directory: " + root},
      {head + R"("operation":"graph.resolve","root":)" + as_json_string(directory) + R"(,"params":{"selector":{"type":)" +
           as_json_string(name) + R"(,"value":"v"}}})",
       "error", "query.invalid-parameters",
       "unknown variant `" + name +
           "`, expected one of `node_id`, `repository_path`, `work_item_id`, `package`, `module`, `symbol`"},
      {head + R"("operation":"work.create","root":)" + as_json_string(directory) + R"(,"params":)" + as_json_string(name) + "}",
       "diagnostic", "work.invalid-parameters", "invalid type: string \"" + name + "\", expected struct CreateParams"},
      {head + R"("operation":"assurance.snapshot","root":)" + as_json_string(directory) + R"(,"params":{"mapping_id":)" +
           as_json_string(name) + "}}",
       "diagnostic", "assurance.snapshot-failed", "no assurance mapping with id '" + name + "'"},
  };
  for (const auto& c : cases) {
    auto run = run_engine(c.input);
    auto answer = vantorel::json::parse(run.out);
    ASSERT_TRUE(answer.ok()) << run.out.substr(0, 300);
    // Worked through for the unknown operation: 30 bytes before the name, 10,000 for it and one
    // closing quote make 10,031, so the first 2048 are kept and the text ends in "…(7983 bytes
    // cut)". The count covers the whole message, not just the quoted text. The texts are ASCII, so
    // a cut at a byte never splits a character.
    const std::string cut = c.whole.substr(0, 2048) + "\u2026(" + std::to_string(c.whole.size() - 2048) + " bytes cut)";
    // Points into `answer`, which has to outlive these pointers; both live for one pass of the
    // loop.
    std::vector<const vantorel::json::Value*> messages;
    if (c.member == "error") {
      messages.push_back(answer->get("error")->get("message"));
      EXPECT_EQ(*answer->get("error")->get("code")->as_string(), c.code) << c.code;
    } else {
      // A domain failure carries its finding twice: in the result and beside it.
      for (const vantorel::json::Value* list : {answer->get("result")->get("diagnostics"), answer->get("diagnostics")}) {
        const vantorel::json::Value& finding = (*list->as_array())[0];
        EXPECT_EQ(*finding.get("code")->as_string(), c.code) << c.code;
        messages.push_back(finding.get("message"));
      }
    }
    // One message for an error, two for a domain failure, and both copies must be cut alike.
    for (const vantorel::json::Value* message : messages) EXPECT_EQ(*message->as_string(), cut) << c.code;
    // The request id is how the caller matches the answer: never cut.
    const std::string expected_id = c.code == "protocol.malformed-request" ? "" : id;
    // The malformed case is a bare JSON string with no id to give back. The protocol mismatch
    // still returns its id, because that request did parse.
    EXPECT_EQ(*answer->get("request_id")->as_string(), expected_id) << c.code;
  }
  std::filesystem::remove_all(empty);
}

// The request is read up to its limit and refused past it, unread beyond the
// first byte too many; `read_request_text` takes the limit so that small
// texts show it.
TEST(EngineFront, RequestReadUpToItsLimit) {
  // No multiple of the 7 bytes given at a time: after 14 reads 98 bytes are in, so the limit falls
  // inside a read and not at the end of one.
  constexpr std::size_t kLimit = 100;
  // A source of `size` bytes of 'x' (endless when none), a few at a time, that
  // counts what it gave.
  struct Source {
    std::optional<std::size_t> size;
    std::size_t given = 0;
    // Returns how many bytes it wrote. Once `size` bytes are given the result is 0, which stands
    // for the end of input; without a size that never happens.
    vantorel::Result<std::size_t, std::string> operator()(char* buffer, std::size_t room) {
      // Never more than `room`, or the fill below would write past the caller's buffer.
      std::size_t n = std::min<std::size_t>(room, 7);
      // `given` never exceeds `size`, because each read is held to what is left, so this unsigned
      // subtraction cannot wrap.
      if (size) n = std::min(n, *size - given);
      std::memset(buffer, 'x', n);
      given += n;
      return n;
    }
  };
  const std::string refused = "unable to read request: request is larger than the limit of 100 bytes";
  // Exactly the limit is accepted and one byte more is refused. The endless source finishes only
  // if the reader stops by itself, without waiting for the end of input.
  const struct {
    std::optional<std::size_t> size;
    bool read;
  } cases[] = {{kLimit, true}, {kLimit + 1, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    Source source{c.size};
    auto text = vantorel::engine::read_request_text(source, kLimit);
    const std::string label = c.size ? std::to_string(*c.size) + " bytes" : "endless";
    // Has to end the test on a mismatch, since the lines below use either the text or the error,
    // and only one of them is there.
    ASSERT_EQ(text.ok(), c.read) << label;
    if (c.read) {
      EXPECT_EQ(*text, std::string(*c.size, 'x')) << label;
    } else {
      EXPECT_EQ(text.error().error->code, "protocol.stdin") << label;
      EXPECT_EQ(text.error().error->message, refused) << label;
      // Refused before any parsing, so there is no id to answer with.
      EXPECT_EQ(text.error().request_id, "") << label;
    }
    // The single byte past the limit is what tells a text that just fits from one that is too
    // large. A reader that asked for a full buffer each time would take 105 bytes from the endless
    // source and fail here.
    EXPECT_LE(source.given, kLimit + 1) << label;
  }
}

TEST(EngineFront, ParamsNestingLimit) {
  // Nests `depth` arrays as the value of `params`. The request object around them is one level
  // more, so 126 arrays make 127 levels in all.
  auto with_params = [](int depth) {
    return request("handshake", "\"params\":" + std::string(depth, '[') + std::string(depth, ']'));
  };
  // 126 is the deepest that passes and 127 the first refused, although a handshake makes no use of
  // its parameters.
  EXPECT_EQ(run_engine(with_params(126)).exit_code, 0);
  auto deep = run_engine(with_params(127));
  EXPECT_EQ(deep.exit_code, 1);
  // Only the start of the message is compared, leaving the column open.
  EXPECT_NE(deep.out.find("recursion limit exceeded at line 1 column"), std::string::npos) << deep.out;
  // A skipped key's value is not limited.
  auto skipped = run_engine(request("handshake", "\"zzz\":" + std::string(500, '[') + std::string(500, ']')));
  // 500 levels, far past the depth refused under `params`, under a key the request does not know.
  EXPECT_EQ(skipped.exit_code, 0) << skipped.out;
}

TEST(EngineFront, RootChecks) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("vantorel-front-" + std::to_string(::getpid()));
  fs::create_directories(base / "repo");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // engine looks at it.
  std::ofstream(base / "file.txt") << "x";
  // A relative root is looked up from the current directory and accepted.
  auto rel = run_engine(request("validate", R"("root":"repo")"), base);
  // Only the root check matters here. The directory is an empty one, so what validation itself
  // says about it is left open.
  EXPECT_EQ(rel.out.find("repository.invalid-root"), std::string::npos) << rel.out;
  // Without this, a run that printed nothing would pass the check above.
  EXPECT_NE(rel.out.find("\"ok\""), std::string::npos);
  // The path goes into the JSON as it is, which works as long as the temporary directory's name
  // needs no escapes.
  auto file = run_engine(request("validate", "\"root\":\"" + (base / "file.txt").string() + "\""));
  EXPECT_NE(file.out.find("repository root is not a directory: " + (base / "file.txt").string()), std::string::npos);
  EXPECT_EQ(file.exit_code, 1);
  fs::remove_all(base);
}

TEST(EngineFront, OneLineEndingInLineFeed) {
  auto run = run_engine(request("handshake", R"("request_id2":"x")"));
  // Must end the test when there is no output, because `back()` on an empty string is undefined.
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  // The first line feed is also the last byte, so there is exactly one and no second line.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

TEST(EngineFront, RequestIdEscapedAndUnicodeKept) {
  auto run = run_engine(R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"é→\t\u001f","operation":"nope"})");
  EXPECT_NE(run.out.find(R"("request_id":"é→\t\u001f")"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// A response that cannot be written (a full device here; a closed pipe the
// same once SIGPIPE is ignored) exits with 1.
TEST(EngineFront, FailedWriteExitsWithOne) {
  std::string in_file = "/tmp/vantorel-full-" + std::to_string(::getpid());
  std::ofstream(in_file) << request("handshake");
  // Writes to `/dev/full` fail with "no space left", while opening it succeeds, so the engine
  // starts normally and only its answer is lost.
  std::string cmd = "'" + std::string(VANTOREL_ENGINE_PATH) + "' < '" + in_file + "' > /dev/full 2>/dev/null";
  int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  // If a signal had ended the engine, the shell would report 128 plus the signal's number, so 1
  // means that the engine exited by itself.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::filesystem::remove(in_file);
}

// The version in every answer is the project's, configured by CMake into the
// protocol records; nothing else in the tree restates it.
TEST(EngineFront, HandshakeAnswersTheProjectVersion) {
  // The expected answers in the other tests are built from `kVersion`; this ties that value to the
  // one the build passes in.
  EXPECT_EQ(kVersion, VANTOREL_PROJECT_VERSION);
  auto run = run_engine(request("handshake"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find(R"("engine_version":")" + std::string(VANTOREL_PROJECT_VERSION) + "\","), std::string::npos)
      << run.out;
}

TEST(EngineFront, UnreadableInputIsAProtocolFailure) {
  // A directory as standard input cannot be read: one this test makes.
  const std::string in_dir = "/tmp/vantorel-stdin-dir-" + std::to_string(::getpid()) + ".d";
  // The shell can open a directory for reading, so the engine does start; the failure comes with
  // its first read.
  std::filesystem::create_directory(in_dir);
  std::string out_file = "/tmp/vantorel-stdin-dir-" + std::to_string(::getpid());
  // Standard output goes to a file outside the directory, whose name differs by the ".d" ending,
  // so both can exist at once.
  std::string cmd = "'" + std::string(VANTOREL_ENGINE_PATH) + "' < '" + in_dir + "' > '" + out_file + "'";
  int status = std::system(cmd.c_str());
  std::filesystem::remove(in_dir);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The message ends in a parenthesis followed by a quote, which would close a plain raw string
  // early; hence the `x` delimiter on that piece.
  EXPECT_EQ(vantorel::testing::read_file(out_file),
            kHead + R"("request_id":"","engine_version":")" + kVersion + R"(","ok":false,)" +
                R"x("error":{"code":"protocol.stdin","message":"unable to read request: Is a directory (os error 21)"}})x"
            "\n");
  std::filesystem::remove(out_file);
}

}  // namespace
