// The protocol reference's examples are the engine's real answers: every
// request printed in docs/protocol.md runs, in document order, against one
// copy of examples/governed-repo made a git repository (as scripts/example.sh
// makes it), and the answer printed after it must be the engine's answer.
//
// Marking: a fenced block whose info string is "json request" holds one
// request; the next fenced block, "json answer", holds its answer, laid out
// for reading (whitespace between tokens is free). Requests that follow one
// another with only prose between share the answer after the last of them:
// each must give that answer.
//
// An answer longer than kLongestShownAnswer lines is kept whole in a file of
// docs/answers/, and docs/protocol.md shows its head: the block's info string
// is "json answer answers/<name>.json", it holds the file's first lines and a
// last line "..." (indented as the line it stands for), and the line right
// after the block links the file and gives its length. The file is compared
// with the engine's answer as a printed one is, and the head must be the
// file's own first lines, so that neither can drift from the engine. Every
// file of docs/answers/ must be linked.
//
// Masking, the one rule for what differs between runs:
// - "<repo>" in a request stands for the absolute path of the repository
//   copy; in the engine's answer that path, wherever it occurs, is written
//   back as "<repo>";
// - "<next_cursor>" in a request stands for the "next_cursor" of the answer
//   just before it (the cursor is printed there);
// - the value of every member named "plan_token" is written as
//   "<plan-token>" (the token digests the repository's path).
// The masked answer and the printed one must then be the same JSON, member
// for member and in the same order; the exit code must be 0 exactly when the
// printed answer's "ok" is true.
//
// Maintainers regenerate the printed answers from the engine with
// VANTOREL_REGENERATE_REFERENCE=1 (scripts/regenerate-reference.sh): the test
// then rewrites docs/protocol.md and docs/answers/ in the source tree instead
// of comparing. A head keeps the number of lines it shows (a new one shows
// kHeadLines); a long answer's file is named after its request's
// "request_id", less the "ex-" prefix; files no example links are removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digest/sha256.hpp"
#include "repository/fingerprint.hpp"
#include "repository/git_history.hpp"
#include "graph/extraction/adapter.hpp"
#include "graph/extraction/extraction.hpp"
#include "graph/semantic/parse_deadline_support.hpp"
#include "graph/store/build.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/writer.hpp"
#include "graph/test_support.hpp"
#include "support/history_fixture.hpp"
#include "json/reader.hpp"
#include "mutation/journal.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "mutation/mutation.hpp"
#include "platform/clock.hpp"
#include "platform/fault_injection.hpp"
#include "platform/writer_liveness.hpp"
#include "protocol/protocol.hpp"
#include "repository/context.hpp"
#include "repository/governance_loader.hpp"
#include "repository/handle.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_call.hpp"
#include "support/engine_runner.hpp"
#include "support/engine_in_process.hpp"
#include "support/forged_manifest.hpp"
#include "support/git_fixture.hpp"
#include "support/lock_watch.hpp"
#include "support/padded_json.hpp"
#include "support/scoped_environment.hpp"
#include "types/diagnostic.hpp"
#include "validation/validation.hpp"

namespace vantorel::docs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRepositoryPlaceholder = "<repo>";
constexpr std::string_view kPlanTokenPlaceholder = "<plan-token>";
constexpr std::string_view kCursorPlaceholder = "<next_cursor>";
// Answers are laid out to this width where their structure allows.
constexpr std::size_t kAnswerWidth = 120;
// An answer of more lines than this is shown by its head, so that the page
// reads on; a new head shows kHeadLines lines.
constexpr std::size_t kLongestShownAnswer = 40;
constexpr std::size_t kHeadLines = 30;
constexpr std::string_view kAnswerInfo = "json answer";
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kWholeAnswerLink = "The whole answer, ";
constexpr std::string_view kAnswersDirectory = "answers";
constexpr std::string_view kRequestIdPrefix = "ex-";

const fs::path kSourceDir = VANTOREL_SOURCE_DIR;
const fs::path kDocsDir = kSourceDir / "docs";

struct Request {
  std::size_t line = 0;  // 1-based line of the request's opening fence
  std::string text;
};

struct Example {
  std::vector<Request> requests;  // one, or several that give the same answer
  std::size_t answer_line = 0;
  std::size_t answer_begin = 0;  // byte range of the answer block, fences and link line included
  std::size_t answer_end = 0;
  std::string answer;       // the block's content: the answer, or the head of a long one
  std::string answer_file;  // for a head: the whole answer's file, relative to docs/
  std::string link;         // for a head: the line after the block
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The first `shown` lines of a whole answer, then the ellipsis indented as
// the first line it stands for.
std::string head_of(std::string_view whole, std::size_t shown) {
  const std::vector<std::string_view> lines = lines_of(whole);
  std::string head;
  for (std::size_t i = 0; i < shown && i < lines.size(); ++i) head.append(lines[i]).append("\n");
  const std::string_view next = shown < lines.size() ? lines[shown] : std::string_view();
  head.append(next.substr(0, next.find_first_not_of(' '))).append(kEllipsis).append("\n");
  return head;
}

std::string link_to(std::string_view file, std::size_t line_count) {
  return std::string(kWholeAnswerLink) + std::to_string(line_count) + " lines: [" + std::string(file) + "](" +
         std::string(file) + ")";
}

// The request and answer blocks of the document in order. A request without
// an answer block after it (only prose, or other requests, between) fails the
// test.
std::vector<Example> parse_examples(const std::string& doc) {
  std::vector<Example> examples;
  bool awaiting_answer = false;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  auto next_line = [&](std::string_view& line) {
    if (pos >= doc.size()) return false;
    std::size_t end = doc.find('\n', pos);
    if (end == std::string::npos) end = doc.size();
    line = std::string_view(doc).substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    return true;
  };
  std::string_view line;
  for (std::size_t line_start = pos; next_line(line); line_start = pos) {
    const std::string_view t = trimmed(line);
    if (!t.starts_with("```")) continue;
    const std::string_view info = trimmed(t.substr(3));
    const std::size_t opening = line_number;
    const std::size_t begin = pos;
    std::size_t end = pos;
    bool closed = false;
    while (next_line(line)) {
      if (trimmed(line) == "```") {
        closed = true;
        break;
      }
      end = pos;
    }
    EXPECT_TRUE(closed) << "docs/protocol.md:" << opening << ": unclosed code block";
    const std::string content = doc.substr(begin, end - begin);
    std::size_t block_end = std::min(pos, doc.size());
    if (info == "json request") {
      if (!awaiting_answer) examples.emplace_back();
      examples.back().requests.push_back(Request{opening, content});
      awaiting_answer = true;
    } else if (info.starts_with(kAnswerInfo) &&
               (info.size() == kAnswerInfo.size() || info[kAnswerInfo.size()] == ' ')) {
      if (!awaiting_answer) {
        ADD_FAILURE() << "docs/protocol.md:" << opening << ": answer block without a request";
        continue;
      }
      Example& example = examples.back();
      example.answer_file = std::string(trimmed(info.substr(kAnswerInfo.size())));
      if (!example.answer_file.empty()) {
        // The link line belongs to the block: regeneration rewrites both.
        const std::string_view rest = std::string_view(doc).substr(block_end);
        if (rest.starts_with(kWholeAnswerLink) && next_line(line)) {
          example.link = std::string(line);
          block_end = std::min(pos, doc.size());
        }
      }
      example.answer_line = opening;
      example.answer_begin = line_start;
      example.answer_end = block_end;
      example.answer = content;
      awaiting_answer = false;
    } else {
      EXPECT_FALSE(awaiting_answer) << "docs/protocol.md:" << examples.back().requests.back().line
                                    << ": request without an answer block";
      awaiting_answer = false;
    }
  }
  EXPECT_FALSE(awaiting_answer) << "docs/protocol.md: the last request has no answer block";
  return examples;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void mask_plan_tokens(json::Value& value) {
  if (json::Object* object = value.as_object()) {
    for (json::Member& member : *object) {
      if (member.key == "plan_token" && member.value.is_string())
        member.value = json::Value(kPlanTokenPlaceholder);
      else
        mask_plan_tokens(member.value);
    }
  } else if (json::Array* array = value.as_array()) {
    for (json::Value& element : *array) mask_plan_tokens(element);
  }
}

// One line of JSON with a blank after every ":" and ",".
std::string inline_text(const json::Value& value) {
  if (const json::Array* array = value.as_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < array->size(); ++i) out += (i ? ", " : "") + inline_text((*array)[i]);
    return out + "]";
  }
  if (const json::Object* object = value.as_object()) {
    std::string out = "{";
    bool first = true;
    for (const json::Member& member : *object) {
      out += first ? "" : ", ";
      json::append_quoted(out, member.key);
      out += ": " + inline_text(member.value);
      first = false;
    }
    return out + "}";
  }
  return json::write_compact(value);
}

// A value laid out for reading: on one line when it fits the width from
// `column` on, else one member or element per line, two blanks deeper.
void lay_out(const json::Value& value, std::size_t indent, std::size_t column, std::string& out) {
  const std::string one_line = inline_text(value);
  const json::Array* array = value.as_array();
  const json::Object* object = value.as_object();
  const bool empty = (array && array->empty()) || (object && object->empty());
  if ((!array && !object) || empty || column + one_line.size() <= kAnswerWidth) {
    out += one_line;
    return;
  }
  const std::string inner(indent + 2, ' ');
  // A list of plain values fills its lines, as many to a line as fit.
  if (array && std::none_of(array->begin(), array->end(),
                            [](const json::Value& v) { return v.is_array() || v.is_object(); })) {
    out += "[\n" + inner;
    std::size_t at = indent + 2;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const std::string item = inline_text((*array)[i]) + (i + 1 < array->size() ? "," : "");
      if (at > indent + 2 && at + 1 + item.size() > kAnswerWidth) {
        out += "\n" + inner;
        at = indent + 2;
      } else if (at > indent + 2) {
        out += " ";
        ++at;
      }
      out += item;
      at += item.size();
    }
    out += "\n" + std::string(indent, ' ') + "]";
    return;
  }
  out += array ? "[\n" : "{\n";
  bool first = true;
  auto separate = [&] {
    out += first ? "" : ",\n";
    out += inner;
    first = false;
  };
  if (array) {
    for (const json::Value& element : *array) {
      separate();
      lay_out(element, indent + 2, indent + 2, out);
    }
  } else {
    for (const json::Member& member : *object) {
      separate();
      std::string key;
      json::append_quoted(key, member.key);
      out += key + ": ";
      lay_out(member.value, indent + 2, indent + 2 + key.size() + 2, out);
    }
  }
  out += "\n" + std::string(indent, ' ') + (array ? "]" : "}");
}

std::string laid_out(const json::Value& value) {
  std::string out;
  lay_out(value, 0, 0, out);
  return out + "\n";
}

// A copy of the example repository, made a git repository with one commit.
class ExampleRepository {
 public:
  ExampleRepository() {
    fs::copy(kSourceDir / "examples" / "governed-repo", root(), fs::copy_options::recursive);
    graph::testing::git(root(), "init -q");
    graph::testing::git(root(), "add -A");
    graph::testing::git(root(), "commit -qm 'Example repository'");
  }
  const fs::path& root() const { return tree_.root(); }

 private:
  graph::testing::TempTree tree_;
};

// The name of a long answer's file: the request's "request_id" less "ex-",
// with anything but letters, digits, "." and "-" made "-".
std::string answer_file_name(const json::Value& request, std::size_t example_number) {
  const json::Value* id = request.get("request_id");
  if (const json::Array* values = request.as_array(); values != nullptr && values->size() > 2) id = &(*values)[2];
  std::string name = id != nullptr && id->is_string() ? *id->as_string() : std::string();
  if (name.starts_with(kRequestIdPrefix)) name.erase(0, kRequestIdPrefix.size());
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '-';
  if (name.empty()) name = "example-" + std::to_string(example_number);
  return std::string(kAnswersDirectory) + "/" + name + ".json";
}

std::size_t line_count(std::string_view text) { return lines_of(text).size(); }

// A printed answer checked against the engine's (masked, laid out): a short
// one shown whole, a long one by a head of its file.
void expect_printed(const Example& example, const std::string& engine_answer, std::set<std::string>& linked) {
  const std::string where = "docs/protocol.md:" + std::to_string(example.answer_line) + ": ";
  const std::size_t engine_lines = line_count(engine_answer);
  std::string printed_text = example.answer;
  if (example.answer_file.empty()) {
    EXPECT_LE(engine_lines, kLongestShownAnswer)
        << where << "an answer of " << engine_lines << " lines is shown by its head (regenerate)";
  } else {
    linked.insert(example.answer_file);
    const fs::path file = kDocsDir / example.answer_file;
    printed_text = read_text(file);
    ASSERT_FALSE(printed_text.empty()) << where << "no answer in " << file;
    EXPECT_GT(engine_lines, kLongestShownAnswer)
        << where << "an answer of " << engine_lines << " lines is shown whole (regenerate)";
    const std::size_t shown = line_count(example.answer) - 1;
    EXPECT_TRUE(shown >= 1 && shown < line_count(printed_text) && example.answer == head_of(printed_text, shown))
        << where << "the head shown is not the head of " << example.answer_file << " (regenerate)";
    EXPECT_EQ(example.link, link_to(example.answer_file, line_count(printed_text)))
        << where << "the line after the head must link the whole answer (regenerate)";
  }
  auto printed = json::parse(printed_text);
  ASSERT_TRUE(printed.ok()) << where << "the answer is not JSON: " << printed.error().text();
  auto answer = json::parse(engine_answer);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(json::write_compact(*printed), json::write_compact(*answer))
      << where << "the printed answer is not the engine's (regenerate with scripts/regenerate-reference.sh)";
}

// The document with every answer block replaced by the engine's answer, and
// the files of the long answers written; files no example links are removed.
void regenerate(std::string doc, const std::vector<Example>& examples, const std::vector<std::string>& answers,
                const std::vector<std::string>& file_names) {
  std::set<fs::path> written;
  fs::create_directories(kDocsDir / kAnswersDirectory);
  // From the last block to the first, so earlier offsets stay valid.
  for (std::size_t i = examples.size(); i-- > 0;) {
    const Example& example = examples[i];
    const std::string& whole = answers[i];
    const std::size_t lines = line_count(whole);
    std::string block;
    if (lines <= kLongestShownAnswer) {
      block = std::string("```") + std::string(kAnswerInfo) + "\n" + whole + "```\n";
    } else {
      const std::string file = example.answer_file.empty() ? file_names[i] : example.answer_file;
      std::size_t shown = example.answer_file.empty() ? kHeadLines : line_count(example.answer) - 1;
      shown = std::clamp<std::size_t>(shown, 1, lines - 1);
      block = std::string("```") + std::string(kAnswerInfo) + " " + file + "\n" + head_of(whole, shown) + "```\n" +
              link_to(file, lines) + "\n";
      std::ofstream out(kDocsDir / file, std::ios::binary | std::ios::trunc);
      out << whole;
      ASSERT_TRUE(out.good()) << kDocsDir / file;
      written.insert(fs::weakly_canonical(kDocsDir / file));
    }
    doc.replace(example.answer_begin, example.answer_end - example.answer_begin, block);
  }
  std::ofstream out(kDocsDir / "protocol.md", std::ios::binary | std::ios::trunc);
  out << doc;
  ASSERT_TRUE(out.good());
  for (const fs::directory_entry& entry : fs::directory_iterator(kDocsDir / kAnswersDirectory))
    if (entry.path().extension() == ".json" && !written.count(fs::weakly_canonical(entry.path())))
      fs::remove(entry.path());
}

TEST(ProtocolReference, EveryExampleIsTheEngineAnswer) {
  const fs::path doc_path = kDocsDir / "protocol.md";
  const std::string doc = read_text(doc_path);
  ASSERT_FALSE(doc.empty()) << doc_path;
  const std::vector<Example> examples = parse_examples(doc);
  ASSERT_FALSE(examples.empty());
  const bool regenerate_answers = std::getenv("VANTOREL_REGENERATE_REFERENCE") != nullptr;

  ExampleRepository repository;
  const std::string root = repository.root().string();
  std::set<std::string> operations;
  std::set<std::string> linked;          // the answer files the document links
  std::vector<std::string> answers;      // the engine's, laid out, in example order
  std::vector<std::string> file_names;   // the file a long answer would get
  std::string previous_cursor;           // the next_cursor of the answer before
  for (std::size_t e = 0; e < examples.size(); ++e) {
    const Example& example = examples[e];
    std::string shared;  // the answer of the example's first request
    for (const Request& printed_request : example.requests) {
      std::string request = printed_request.text;
      replace_all(request, kRepositoryPlaceholder, root);
      if (request.find(kCursorPlaceholder) != std::string::npos) {
        ASSERT_FALSE(previous_cursor.empty())
            << "docs/protocol.md:" << printed_request.line << ": the answer before gave no next_cursor";
        replace_all(request, kCursorPlaceholder, previous_cursor);
      }
      if (auto parsed = json::parse(request)) {
        // The operation of the object form, or the fourth value of the array form.
        const json::Value* operation = parsed->get("operation");
        if (const json::Array* values = parsed->as_array(); values != nullptr && values->size() > 3)
          operation = &(*values)[3];
        if (operation != nullptr && operation->is_string()) operations.insert(*operation->as_string());
        if (shared.empty()) file_names.push_back(answer_file_name(*parsed, e + 1));
      } else if (shared.empty()) {
        file_names.push_back(answer_file_name(json::Value(), e + 1));
      }

      const testing::EngineRun run = testing::run_engine(request);
      std::string line = run.out;
      replace_all(line, root, kRepositoryPlaceholder);
      auto answer = json::parse(line);
      ASSERT_TRUE(answer.ok()) << "docs/protocol.md:" << printed_request.line << ": the engine answered " << run.out
                               << run.err;
      const json::Value* result = answer->get("result");
      const json::Value* cursor = result != nullptr ? result->get("next_cursor") : nullptr;
      previous_cursor = cursor != nullptr && cursor->is_string() ? *cursor->as_string() : std::string();
      mask_plan_tokens(*answer);
      const std::string engine_answer = laid_out(*answer);
      if (shared.empty()) {
        shared = engine_answer;
      } else {
        EXPECT_EQ(engine_answer, shared) << "docs/protocol.md:" << printed_request.line
                                         << ": requests sharing one answer answered differently";
      }
      if (regenerate_answers) continue;

      expect_printed(example, engine_answer, linked);
      const json::Value* ok = answer->get("ok");
      EXPECT_EQ(run.exit_code, ok != nullptr && ok->as_bool() != nullptr && *ok->as_bool() ? 0 : 1)
          << "docs/protocol.md:" << printed_request.line;
    }
    answers.push_back(shared);
  }

  // Every operation of the engine is shown at least once.
  for (std::string_view operation : protocol::OPERATIONS)
    EXPECT_TRUE(operations.count(std::string(operation))) << "no example of \"" << operation << "\"";

  if (regenerate_answers) {
    regenerate(doc, examples, answers, file_names);
    return;
  }
  // Every file of docs/answers/ is the whole answer of an example.
  if (fs::is_directory(kDocsDir / kAnswersDirectory))
    for (const fs::directory_entry& entry : fs::directory_iterator(kDocsDir / kAnswersDirectory)) {
      const std::string file = std::string(kAnswersDirectory) + "/" + entry.path().filename().string();
      EXPECT_TRUE(linked.count(file)) << "docs/" << file << " is no example's answer (regenerate to remove it)";
    }
}

// What the reference states beyond its examples (a tree unlike the example
// repository shows it: links, a workspace, a wide file), each checked on a
// small tree made for it. A statement is quoted as the page words it, white
// space aside, so that a reworded statement must be checked again here.
struct Statement {
  std::string_view name;
  std::string_view page;  // relative to the source tree
  std::vector<std::string_view> quotes;
  std::function<void(const graph::testing::TempTree& tree)> check;  // on an empty folder; none: quotes only
};

std::string collapsed(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!blank) out.push_back(c);
    else if (!out.empty() && out.back() != ' ') out.push_back(' ');
  }
  return out;
}

// The answer's "result", and inside a query's envelope its own "result".
json::Value result(const std::string& operation, const fs::path& root, const std::string& params = "null") {
  const testing::Answer answer = testing::call(operation, root, params);
  EXPECT_EQ(answer.exit_code, 0) << operation << " " << params << ": " << answer.out;
  return testing::result_of(answer);
}

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &value;
  for (std::string_view key : keys) at = at != nullptr ? at->get(key) : nullptr;
  return at != nullptr && at->is_string() ? *at->as_string() : json::write_compact(at ? *at : json::Value());
}

// The ids of a list of facts, or the "from"/"to" pairs of a list of relations.
std::vector<std::string> ids_of(const json::Value* list, std::string_view member = "id") {
  std::vector<std::string> ids;
  if (const json::Array* items = list != nullptr ? list->as_array() : nullptr)
    for (const json::Value& item : *items) {
      const json::Value* node = item.get("node") != nullptr ? item.get("node") : &item;
      ids.push_back(text_at(*node, {member}));
    }
  return ids;
}

std::vector<std::string> warnings_of(const json::Value& envelope) {
  std::vector<std::string> warnings;
  if (const json::Array* list = envelope.get("warnings") != nullptr ? envelope.get("warnings")->as_array() : nullptr)
    for (const json::Value& w : *list) warnings.push_back(text_at(w, {}));
  return warnings;
}

std::string quoted_request(std::string_view node_id_json) {
  return "{\"node_id\":" + std::string(node_id_json) + "}";
}

void commit(const graph::testing::TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -qm tree");
}

void check_links(const graph::testing::TempTree& tree) {
  tree.write("src/real.py", "def f():\n    return 1\n");
  tree.write("zdir/x.txt", "x\n");
  const fs::path root = tree.root();
  fs::create_symlink("src/real.py", root / "alias.py");
  fs::create_directory_symlink("src", root / "linked_src");
  fs::create_directory_symlink("zdir", root / "zul.building-1-2");
  fs::create_symlink("nowhere.py", root / "dangling.py");
  fs::create_directory_symlink("/", root / "outside");
  commit(tree);  // git tracks each link, the directory links too
  const json::Value graph = result("graph", root);
  std::vector<std::string> ids;
  if (const json::Object* nodes = graph.get("nodes") != nullptr ? graph.get("nodes")->as_object() : nullptr)
    for (const json::Member& node : *nodes) ids.push_back(node.key);
  EXPECT_EQ(ids, (std::vector<std::string>{"dir:src", "dir:zdir", "file:src/real.py", "file:zdir/x.txt",
                                           "repository", "symbol:python:src/real.py:function:f"}));
  result("graph.build", root);
  EXPECT_TRUE(fs::is_symlink(root / "zul.building-1-2")) << "a link named like a store sibling was removed";
  fs::create_symlink("src/real.py", root / "alias2.py");
  fs::remove(root / "alias.py");
  EXPECT_EQ(text_at(result("graph.status", root), {"freshness"}), "fresh");
}

void check_skipped_files(const graph::testing::TempTree& tree) {
  const std::vector<std::pair<std::string, std::string>> generated = {
      {"a.rs", "// GENERATED BY a tool\nfn a() {}\n"},
      {"b.rs", "/* @generated */\nfn b() {}\n"},
      {"c.py", "# Do Not Edit\ndef c(): pass\n"},
      {"d.js", "// the ones below that are auto-generated\nfunction d() {}\n"},
      {"e.ts", "// AutoGenerated\nfunction e() {}\n"},
      {"f.rs", "// This file is automatically generated\nfn f() {}\n"},
      {"notes.md", "# Notes\n\ngenerated by hand, really\n"},
      {"at.rs", "//" + std::string(1024 - 20, '=') + "\n// auto-generated\nfn at() {}\n"},
  };
  for (const auto& [path, text] : generated) tree.write(path, text);
  tree.write("past.rs", "//" + std::string(1025 - 20, '=') + "\n// auto-generated\nfn past() {}\n");
  tree.write("big.rs", std::string(1048577, '\n'));
  tree.write("nul.rs", std::string("fn nul() {}\n") + '\0');
  tree.write("min.js", "var m=1;" + std::string(4096, ' ') + "\n");
  commit(tree);
  const json::Value build = result("graph.build", tree.root());
  std::map<std::string, std::string> reasons;
  const json::Value* coverage = build.get("semantic_coverage");
  if (const json::Array* files = coverage != nullptr ? coverage->get("per_file")->as_array() : nullptr)
    for (const json::Value& file : *files)
      reasons[text_at(file, {"relative_path"})] =
          text_at(file, {"coverage", "state"}) + " " + text_at(file, {"coverage", "reason"});
  for (const auto& [path, text] : generated)
    EXPECT_EQ(reasons[path], "skipped generated_content") << path;
  EXPECT_EQ(reasons["past.rs"], "complete null");
  EXPECT_EQ(reasons["big.rs"], "skipped oversized_file");
  EXPECT_EQ(reasons["nul.rs"], "skipped binary_content");
  EXPECT_EQ(reasons["min.js"], "skipped minified_content");
  const json::Value search = result("graph.search", tree.root(), R"({"text":"past"})");
  EXPECT_EQ(text_at(search, {"status", "coverage"}), "complete");
  EXPECT_EQ(ids_of(search.get("result")->get("matches")),
            (std::vector<std::string>{"symbol:rust:past.rs:function:past", "file:past.rs"}));
}

void check_workspace(const graph::testing::TempTree& tree) {
  tree.write("Cargo.toml", "[workspace]\nmembers = [\"crates/core\", \"crates/cli\"]\n");
  tree.write("crates/core/Cargo.toml", "[package]\nname = \"core\"\nversion = \"0.1.0\"\n");
  tree.write("crates/core/src/lib.rs", "pub fn f() {}\n");
  tree.write("crates/cli/Cargo.toml",
             "[package]\nname = \"cli\"\nversion = \"0.1.0\"\n\n[dependencies]\ncore = { path = \"../core\" }\n"
             "serde = \"1\"\n");
  tree.write("crates/cli/src/main.rs", "fn main() { core::f() }\n");
  tree.write("web/package.json", R"({"name": "web", "workspaces": ["packages/*"]})");
  tree.write("web/packages/a/package.json", R"({"name": "a"})");
  tree.write("web/packages/b/package.json", R"({"name": "b", "dependencies": {"a": "*"}})");
  tree.write("py/alpha/pyproject.toml", "[project]\nname = \"alpha\"\n");
  tree.write("py/beta/pyproject.toml", "[project]\nname = \"beta\"\ndependencies = [\"alpha>=1\"]\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  const std::string fact = "manifest-fact:crates/cli/Cargo.toml:dependency:core";
  const json::Value dependencies =
      result("graph.dependencies", root, R"({"node_id":"manifest:crates/cli/Cargo.toml","transitive":true})");
  EXPECT_EQ(ids_of(dependencies.get("result")->get("nodes")),
            (std::vector<std::string>{fact, "manifest-fact:crates/cli/Cargo.toml:dependency:serde"}));
  for (std::string_view member :
       {"manifest:crates/core/Cargo.toml", "manifest:web/packages/a/package.json", "manifest:py/alpha/pyproject.toml"})
    EXPECT_EQ(ids_of(result("graph.dependents", root, quoted_request("\"" + std::string(member) + "\""))
                         .get("result")
                         ->get("nodes")),
              std::vector<std::string>())
        << member;
  EXPECT_EQ(ids_of(result("graph.dependents", root, quoted_request("\"" + fact + "\"")).get("result")->get("nodes")),
            std::vector<std::string>{"manifest:crates/cli/Cargo.toml"});
  const json::Value member_impact = result("graph.impact", root, R"({"node_id":"manifest:crates/cli/Cargo.toml"})");
  EXPECT_EQ(ids_of(member_impact.get("result")->get("dependents")), std::vector<std::string>());
  EXPECT_EQ(ids_of(member_impact.get("result")->get("build_package_runtime_surfaces")),
            (std::vector<std::string>{"file:crates/cli/src/main.rs", fact,
                                      "manifest-fact:crates/cli/Cargo.toml:dependency:serde"}));
  const json::Value fact_impact = result("graph.impact", root, quoted_request("\"" + fact + "\""));
  EXPECT_EQ(ids_of(fact_impact.get("result")->get("dependents")),
            std::vector<std::string>{"manifest:crates/cli/Cargo.toml"});
  EXPECT_EQ(ids_of(result("graph.search", root, R"({"text":":dependency:core"})").get("result")->get("matches")),
            std::vector<std::string>{fact});
  EXPECT_EQ(ids_of(result("graph.search", root, R"({"text":":dependency:a"})").get("result")->get("matches")),
            (std::vector<std::string>{"manifest-fact:py/beta/pyproject.toml:dependency:alpha",
                                      "manifest-fact:web/packages/b/package.json:dependency:a"}));
}

void check_multi_line_imports(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "use std::{\n    io,\n    fmt,\n};\n");
  tree.write("p.py", "from os import (\n    path,\n)\n");
  tree.write("m.js", "import {\n  a,\n} from \"./lib\";\n");
  tree.write("t.ts", "import {\n  b,\n} from \"./lib\";\n");
  commit(tree);
  const fs::path root = tree.root();
  const json::Value graph = result("graph", root);
  for (std::string_view id :
       {"import:src/lib.rs:std::{\n    io,\n    fmt,\n}", "import:p.py:from os import (\n    path,\n)",
        "import:m.js:import {\n  a,\n} from \"./lib\";", "import:t.ts:import {\n  b,\n} from \"./lib\";"})
    EXPECT_NE(graph.get("nodes")->get(id), nullptr) << id;
  result("graph.build", root);
  // The id as an answer writes it, sent back with its JSON escapes by
  // printf from a shell, as the page advises.
  const std::string request =
      R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r","operation":"graph.context","root":")" +
      root.string() + R"(","params":{"node_id":"import:src/lib.rs:std::{\n    io,\n    fmt,\n}"}})";
  const fs::path out = root / ".git" / "answer.json";
  ASSERT_EQ(graph::testing::run_shell("printf '%s' " + graph::testing::shell_quote(request) + " | " +
                                      graph::testing::shell_quote(VANTOREL_ENGINE_PATH) + " > " +
                                      graph::testing::shell_quote(out.string())),
            0);
  auto answer = json::parse(graph::testing::read_file(out));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(text_at(*answer, {"result", "result", "identity", "id"}), "import:src/lib.rs:std::{\n    io,\n    fmt,\n}");
}

// "graph.context" of the wide file of check_default_bounds, and of a folder
// that is contained and contains: `truncated` says a cut of a relation list
// at `max_edges`, and nothing says the silent cut of `related_nodes` at
// `max_nodes`, which leaves the relations whole.
void check_context_cuts(const fs::path& root) {
  struct Case {
    std::string node_id;
    std::string bounds;
    std::vector<std::string> warnings;
    std::size_t containment, direct, related;
  };
  const std::vector<Case> cases = {
      {"file:big.py", "{}", {"direct relation facts exceed max_edges bound (400)"}, 1, 400, 200},
      {"file:big.py", R"({"max_edges":1000})", {}, 1, 450, 200},
      {"file:big.py", R"({"max_edges":1000,"max_nodes":451})", {}, 1, 450, 451},
      {"dir:pkg", R"({"max_edges":1})", {"containment facts exceed max_edges bound (1)"}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    const json::Value envelope =
        result("graph.context", root, R"({"node_id":")" + c.node_id + R"(","bounds":)" + c.bounds + "}");
    const std::string where = c.node_id + " " + c.bounds;
    EXPECT_EQ(warnings_of(envelope), c.warnings) << where;
    EXPECT_EQ(*envelope.get("truncated")->as_bool(), !c.warnings.empty()) << where;
    const json::Value& answer = *envelope.get("result");
    const json::Array& containment = *answer.get("containment")->as_array();
    const json::Array& direct = *answer.get("direct_relations")->as_array();
    const std::vector<std::string> related = ids_of(answer.get("related_nodes"));
    EXPECT_EQ(containment.size(), c.containment) << where;
    EXPECT_EQ(direct.size(), c.direct) << where;
    if (c.node_id == "file:big.py") {
      for (const json::Value& relation : direct) EXPECT_EQ(text_at(relation, {"kind"}), "defines") << where;
    }
    EXPECT_EQ(related.size(), c.related) << where;
    EXPECT_EQ(text_at(envelope, {"returned_nodes"}), std::to_string(c.related + 1)) << where;
    EXPECT_EQ(text_at(envelope, {"returned_edges"}), std::to_string(c.containment + c.direct)) << where;
    // The other ends of the relations shown, each once, containment's first:
    // the related nodes are the first of them.
    std::vector<std::string> ends;
    for (const json::Array* list : {&containment, &direct})
      for (const json::Value& relation : *list) {
        const std::string from = text_at(relation, {"from"});
        const std::string end = from == c.node_id ? text_at(relation, {"to"}) : from;
        if (std::find(ends.begin(), ends.end(), end) == ends.end()) ends.push_back(end);
      }
    ASSERT_GE(ends.size(), related.size()) << where;
    EXPECT_EQ(related, std::vector<std::string>(ends.begin(), ends.begin() + static_cast<long>(related.size())))
        << where;
    // A `max_nodes` of at least `returned_edges` keeps every one.
    if (c.bounds.find("max_nodes") != std::string::npos) {
      EXPECT_EQ(related, ends) << where;
    }
  }
}

void check_default_bounds(const graph::testing::TempTree& tree) {
  std::string functions;
  for (int i = 0; i < 450; ++i)
    functions += "def f" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n\n";
  tree.write("big.py", functions);
  tree.write("pkg/sub/m.py", "def target():\n    return 1\n");
  commit(tree);
  const fs::path root = tree.root();
  EXPECT_EQ(text_at(result("graph.build", root), {"node_count"}), "457");
  // Every page of the file's outgoing relations, and the warnings of each.
  auto page_through = [&](const std::string& bounds) {
    std::size_t relations = 0;
    std::string cursor;
    for (int page = 0; page < 20; ++page) {
      std::string params = R"({"node_id":"file:big.py","direction":"outgoing","bounds":{)" + bounds;
      if (!cursor.empty()) params += (bounds.empty() ? "" : ",") + std::string(R"("cursor":")") + cursor + "\"";
      const json::Value envelope = result("graph.neighbors", root, params + "}}");
      relations += envelope.get("result")->get("relations")->as_array()->size();
      const bool warned = json::write_compact(*envelope.get("warnings"))
                              .find("relation count exceeds max_edges bound (400)") != std::string::npos;
      EXPECT_EQ(warned, bounds.empty()) << "page " << page;
      const json::Value* next = envelope.get("next_cursor");
      EXPECT_EQ(*envelope.get("truncated")->as_bool(), next != nullptr);
      if (next == nullptr) break;
      cursor = *next->as_string();
    }
    return relations;
  };
  EXPECT_EQ(page_through(""), 400u);
  EXPECT_EQ(page_through(R"("max_edges":1000,"page_size":200)"), 450u);
  const std::string path = R"({"from":"repository","to":"symbol:python:pkg/sub/m.py:function:target")";
  EXPECT_EQ(text_at(result("graph.path", root, path + "}"), {"result", "path", "outcome"}),
            "search_truncated_before_proof");
  const json::Value found = result("graph.path", root, path + R"(,"bounds":{"max_nodes":1000,"max_edges":1000}})");
  EXPECT_EQ(text_at(found, {"result", "path", "outcome"}), "found");
  EXPECT_EQ(found.get("result")->get("path")->get("edges")->as_array()->size(), 4u);
  check_context_cuts(root);
}

void check_slugs(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  commit(tree);
  const fs::path root = tree.root();
  auto created = [&](const std::string& title) {
    std::string params = R"({"date":"2026-12-01","title":)";
    json::append_quoted(params, title);
    const json::Value answer = result("work.create", root, params + "}");
    EXPECT_EQ(text_at(answer, {"success"}), "true") << json::write_compact(answer);
    const json::Value* paths = answer.get("changed_paths");
    return paths != nullptr && paths->as_array()->size() == 3 ? *(*paths->as_array())[2].as_string() : std::string();
  };
  EXPECT_EQ(created("(ripgrep) JSON: 100% ok!"), "work/active/003-ripgrep-json-100-ok/work-item.json");
  EXPECT_EQ(created("Ünïcode"), "work/active/004-n-code/work-item.json");
  EXPECT_EQ(created("!!!"), "work/active/005-/work-item.json");
  const std::string placeholder = graph::testing::read_file(root / "work/active/005-/work-item.json");
  EXPECT_NE(placeholder.find("\"TODO: observable outcome\""), std::string::npos);
  // After 999 comes 1000: one more than the highest number in use, which is
  // in another status than the new item's, while 002, left free by the
  // renumbering, and 006, one more than the count of items, are not taken.
  graph::testing::git(root, "add -A");
  graph::testing::git(root, "mv work/proposed/002-count-lines work/proposed/999-count-lines");
  std::string record = graph::testing::read_file(root / "work/proposed/999-count-lines/work-item.json");
  replace_all(record, "\"id\": \"002\"", "\"id\": \"999\"");
  tree.write("work/proposed/999-count-lines/work-item.json", record);
  EXPECT_EQ(created("Wide"), "work/active/1000-wide/work-item.json");
}

constexpr std::string_view kFixtureNote =
    "test fixture topology unavailable: fixture directories are excluded by repository projection policy (Decision "
    "0044/ZUL-021); absence of a fixture fact here does not mean no fixtures exist";
constexpr std::string_view kPartialWarning = "partial semantic coverage: some supported files were not fully processed";
constexpr std::string_view kStaleWarning = "stale durable graph";

// A work item of the fields the graph reads, depending on `depends_on`.
std::string work_item_record(const std::string& id, const std::string& depends_on) {
  return R"({"id":")" + id + R"(","title":"Item )" + id +
         R"(","status":"active","owner_scope":"core","created":"2026-01-01","updated":"2026-01-02","depends_on":[)" +
         depends_on + R"(],"acceptance_criteria":[]})";
}

// Every page of "graph.dependencies" or "graph.dependents" of the node: how
// many relations they hold in all, and whether the first page said more follow.
std::pair<std::size_t, bool> all_pages(const fs::path& root, const std::string& operation, const std::string& node_id,
                                       std::string_view list) {
  std::size_t relations = 0;
  bool first_truncated = false;
  std::string cursor;
  for (int page = 0; page < 10; ++page) {
    std::string params = "{\"node_id\":\"" + node_id + "\"";
    if (!cursor.empty()) params += ",\"bounds\":{\"cursor\":\"" + cursor + "\"}";
    const json::Value envelope = result(operation, root, params + "}");
    relations += envelope.get("result")->get(list)->as_array()->size();
    if (page == 0) first_truncated = *envelope.get("truncated")->as_bool();
    const json::Value* next = envelope.get("next_cursor");
    if (next == nullptr) break;
    cursor = *next->as_string();
  }
  return {relations, first_truncated};
}

void check_orient_first_pages(const graph::testing::TempTree& tree) {
  std::string dependencies;
  for (int i = 0; i < 68; ++i) dependencies += (i ? ",\"d" : "\"d") + std::to_string(100 + i) + "\":\"1\"";
  tree.write("package.json", R"({"name":"app","dependencies":{)" + dependencies + "}}");
  tree.write("work/active/W-00/work-item.json", work_item_record("W-00", ""));
  for (int i = 1; i <= 55; ++i) {
    const std::string id = "W-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    tree.write("work/active/" + id + "/work-item.json", work_item_record(id, "\"W-00\""));
  }
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  auto orient = [&](const std::string& selector, const std::string& bounds = "{}") {
    const json::Value envelope = result("graph.orient", root, "{\"selector\":" + selector + ",\"bounds\":" + bounds + "}");
    EXPECT_EQ(text_at(envelope, {"truncated"}), "false") << selector;
    EXPECT_EQ(envelope.get("next_cursor"), nullptr) << selector;
    EXPECT_EQ(warnings_of(envelope), std::vector<std::string>{std::string(kFixtureNote)}) << selector;
    return envelope;
  };
  const std::string package = R"({"type":"package","value":"app"})";
  EXPECT_EQ(orient(package).get("result")->get("direct_dependencies")->as_array()->size(), 50u);
  EXPECT_EQ(all_pages(root, "graph.dependencies", "manifest:package.json", "dependencies"),
            (std::pair<std::size_t, bool>{68, true}));
  EXPECT_EQ(orient(package, R"({"page_size":100})").get("result")->get("direct_dependencies")->as_array()->size(),
            68u);
  const json::Value cut = result("graph.orient", root, "{\"selector\":" + package + R"(,"bounds":{"max_edges":60}})");
  const std::vector<std::string> cut_warnings = warnings_of(cut);
  EXPECT_NE(std::find(cut_warnings.begin(), cut_warnings.end(),
                      "relation count exceeds max_edges bound (60); only the first 60 in stable order are considered"),
            cut_warnings.end());
  const json::Value item = orient(R"({"type":"work_item_id","value":"W-00"})");
  EXPECT_EQ(item.get("result")->get("direct_dependents")->as_array()->size(), 50u);
  EXPECT_EQ(all_pages(root, "graph.dependents", "work:W-00", "dependents"), (std::pair<std::size_t, bool>{55, true}));
}

void check_orient_status_warnings(const graph::testing::TempTree& tree) {
  tree.write("package.json", R"({"name":"app","dependencies":{"left-pad":"1"}})");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  const std::string request = R"({"selector":{"type":"package","value":"app"},"bounds":{"allow_stale":true}})";
  EXPECT_EQ(warnings_of(result("graph.orient", root, request)), std::vector<std::string>{std::string(kFixtureNote)});
  tree.write("notes.txt", "changed since the build\n");
  EXPECT_EQ(warnings_of(result("graph.orient", root, request)),
            (std::vector<std::string>{std::string(kStaleWarning), std::string(kFixtureNote),
                                      std::string(kStaleWarning)}));
  tree.write("tsconfig.json", "{\n  // strict JSON has no comments\n  \"compilerOptions\": {}\n}\n");
  result("graph.build", root);
  EXPECT_EQ(warnings_of(result("graph.orient", root, request)),
            (std::vector<std::string>{std::string(kPartialWarning), std::string(kFixtureNote),
                                      std::string(kPartialWarning)}));
}

void check_manifest_facts(const graph::testing::TempTree& tree) {
  tree.write("package.json",
             R"({"name":"app","dependencies":{"run":"1"},"devDependencies":{"dev":"1"},)"
             R"("peerDependencies":{"peer":"1"},"optionalDependencies":{"opt":"1"},"main":"index.js","bin":"cli.js"})");
  tree.write("web/tsconfig.json",
             R"({"compilerOptions":{"rootDir":"src","outDir":"dist","baseUrl":".","strict":true,"target":"es2022",)"
             R"("paths":{"@/*":["src/*"]},"declarationDir":"types"}})");
  tree.write("odd/tsconfig.json", R"({"compilerOptions":{"outDir":7,"baseUrl":null}})");
  tree.write("commented/tsconfig.json", "{\n  // output\n  \"compilerOptions\": {\"outDir\": \"dist\"}\n}\n");
  tree.write("trailing/tsconfig.json", "{\"compilerOptions\": {\"outDir\": \"dist\",},}\n");
  tree.write("marked/package.json", "\xEF\xBB\xBF{\"name\":\"marked\",\"dependencies\":{\"x\":\"1\"}}");
  tree.write("types.ts", "import { a } from \"./a\";\nexport type * as X from \"m\";\nexport function f() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  const json::Value build = result("graph.build", root);
  std::map<std::string, std::string> coverage;
  if (const json::Value* files = build.get("semantic_coverage") ? build.get("semantic_coverage")->get("per_file") : nullptr)
    for (const json::Value& file : *files->as_array())
      coverage[text_at(file, {"relative_path"})] = text_at(file, {"coverage", "state"}) + ": " +
                                                   text_at(file, {"coverage", "reason"}) + " (" +
                                                   text_at(file, {"nodes_emitted"}) + " nodes)";
  EXPECT_EQ(coverage["commented/tsconfig.json"], "partial: key must be a string at line 2 column 3 (0 nodes)");
  EXPECT_EQ(coverage["trailing/tsconfig.json"], "partial: trailing comma at line 1 column 39 (0 nodes)");
  EXPECT_EQ(coverage["marked/package.json"], "partial: expected value at line 1 column 1 (0 nodes)");
  EXPECT_EQ(coverage["types.ts"],
            "partial: one or more declarations had a syntax error the grammar could not fully recover from (2 nodes)");
  const json::Value graph = result("graph", root);
  std::vector<std::string> facts;
  for (const json::Member& node : *graph.get("nodes")->as_object())
    if (node.key.starts_with("manifest") || node.key.starts_with("import:") || node.key.starts_with("symbol:"))
      facts.push_back(node.key + " " + text_at(node.value, {"label"}));
  EXPECT_EQ(facts, (std::vector<std::string>{
                       "import:types.ts:import { a } from \"./a\"; import { a } from \"./a\";",
                       "manifest-fact:package.json:dependency:dev dev",
                       "manifest-fact:package.json:dependency:peer peer",
                       "manifest-fact:package.json:dependency:run run",
                       "manifest-fact:web/tsconfig.json:compiler_option:baseUrl baseUrl = .",
                       "manifest-fact:web/tsconfig.json:compiler_option:outDir outDir = dist",
                       "manifest-fact:web/tsconfig.json:compiler_option:rootDir rootDir = src",
                       "manifest:odd/tsconfig.json tsconfig:odd/tsconfig.json",
                       "manifest:package.json npm:app",
                       "manifest:web/tsconfig.json tsconfig:web/tsconfig.json",
                       "symbol:typescript:types.ts:function:f f",
                   }));
}

// A work-item change with the temporary directory inside the repository
// works, counting a contract kept there as any other, and leaves no copy.
void check_tmpdir_inside(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  tree.write("tmp/notes/AGENTS.md", "# Notes\n");
  tree.write("audits/registry.json",
             R"({"scopes": [{"path": ".", "last_reviewed": "2026-11-02", "next_review": "2099-12-31"},)"
             R"( {"path": "src", "last_reviewed": "2026-11-20", "next_review": "2099-12-31"},)"
             R"( {"path": "tmp/notes", "contract": "tmp/notes/AGENTS.md", "last_reviewed": "2026-11-20",)"
             R"( "next_review": "2099-12-31"}]})");
  commit(tree);
  const fs::path root = tree.root();
  result("dashboard.write", root);
  const json::Value created = [&] {
    const testing::ScopedTmpdir inside(root / "tmp");
    return result("work.create", root, R"({"title":"Inside","date":"2026-12-01"})");
  }();
  EXPECT_EQ(text_at(created, {"success"}), "true") << json::write_compact(created);
  EXPECT_EQ(text_at(result("validate", root), {"valid"}), "true");
  EXPECT_NE(graph::testing::read_file(root / "audits/reports/dashboard.md").find("| Scope contracts | 2 |"),
            std::string::npos);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "tmp")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes"});
}

// A target past the read limit (lowered here, the limit itself compared with
// the page's figure) is refused before the scratch copy, with the message the
// pages quote.
void check_oversized_target(const graph::testing::TempTree& tree) {
  EXPECT_EQ(mutation::kMaxTargetBytes, std::uint64_t{67108864});
  tree.write("audits/reports/dashboard.md", std::string(101, 'x'));
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  mutation::PlanDraft draft =
      mutation::draft_mutation(repository::load_repository(handle), mutation::CreateWorkItem("Big", "2026-12-01"));
  draft.max_target_bytes = 100;
  const mutation::MutationPlan plan = mutation::complete_plan(std::move(draft));
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].code, "mutation.apply-failed");
  EXPECT_EQ(plan.diagnostics[0].message,
            "target 'audits/reports/dashboard.md' is larger than the read limit of 100 bytes");
  EXPECT_EQ(plan.diagnostics[0].path, std::optional<std::string>("audits/reports/dashboard.md"));
  const mutation::MutationOutcome outcome = mutation::apply_plan(plan);
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.rolled_back);
}

// A file a change would write that is no regular file, or is reached through
// a link: refused before the first write, named, with what stands there.
void check_unreadable_target(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  const std::string page = "audits/reports/dashboard.md";
  const fs::path reports = tree.root() / "audits/reports";
  const fs::path kept = tree.root() / "kept";
  const std::string dashboard = graph::testing::read_file(tree.root() / page);
  auto work_paths = [&] {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root() / "work"))
      paths.push_back(entry.path().string());
    return paths;
  };
  const std::vector<std::string> work_before = work_paths();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"a pipe",
       [&] {
         fs::remove(tree.root() / page);
         ASSERT_EQ(::mkfifo((tree.root() / page).c_str(), 0600), 0);
       },
       "target '" + page + "' is not a regular file"},
      {"a link to a device",
       [&] {
         fs::remove(tree.root() / page);
         fs::create_symlink("/dev/zero", tree.root() / page);
       },
       "target '" + page + "' is a symbolic link"},
      {"a link on the way",
       [&] {
         fs::rename(reports, kept);
         fs::create_symlink(kept, reports);
       },
       "target '" + page + "' is reached through the symbolic link 'audits/reports'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const json::Value created = result("work.create", tree.root(), R"({"date":"2026-12-01","title":"Plan"})");
    EXPECT_EQ(text_at(created, {"success"}), "false") << json::write_compact(created);
    const json::Value* list = created.get("diagnostics");
    ASSERT_TRUE(list != nullptr && list->as_array() != nullptr && !list->as_array()->empty());
    EXPECT_EQ(text_at(list->as_array()->back(), {"code"}), "mutation.apply-failed");
    EXPECT_EQ(text_at(list->as_array()->back(), {"message"}), c.message);
    EXPECT_EQ(text_at(list->as_array()->back(), {"path"}), page);
    EXPECT_EQ(text_at(created, {"rolled_back"}), "false");  // nothing was written
    EXPECT_EQ(work_paths(), work_before);
    if (fs::is_symlink(reports)) {
      fs::remove(reports);
      fs::rename(kept, reports);
    } else {
      fs::remove(tree.root() / page);
      tree.write(page, dashboard);
    }
  }
}

// The words of "graph.disable" when the move of the store and the put-back
// of the declaration both fail.
constexpr std::string_view kLeftDisabled =
    "Device or resource busy (os error 16); the store could not be moved aside and governance/zul-capability.json "
    "could not be put back: it reads \"disabled\" while zul/ is still in place; run \"graph.build\" to enable the "
    "graph again, or \"graph.disable\" again to finish";

void check_failed_put_back(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  result("graph.build", tree.root());
  struct Refuse : platform::FsFaults {
    int declarations = 0;
    std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
      if (step == platform::FsStep::Rename && path.filename() == "zul") return platform::OsError{EBUSY};
      if (step == platform::FsStep::WriteFile && path.filename() == "zul-capability.json" && declarations++ > 0)
        return platform::OsError{EBUSY};
      return std::nullopt;
    }
  } refuse;
  platform::FsFaults* previous = platform::install_fs_faults(&refuse);
  auto disabled = graph::store::disable_graph_store(tree.root());
  platform::install_fs_faults(previous);
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().code, "graph.io");
  EXPECT_EQ(disabled.error().message, kLeftDisabled);
  EXPECT_EQ(text_at(result("graph.status", tree.root()), {"capability_state"}), "explicit_disabled");
  EXPECT_TRUE(fs::is_directory(tree.root() / "zul"));
  result("graph.build", tree.root());
  EXPECT_EQ(text_at(result("graph.status", tree.root()), {"capability_state"}), "explicit_enabled");
}

// Each reading of either clock an hour after the one before: every parse is
// cancelled at its first look at them.
std::atomic<std::int64_t> g_hours_read{0};
platform::Instant hour_later_instant() { return platform::Instant{} + std::chrono::hours(++g_hours_read); }
std::chrono::nanoseconds hour_later_cpu_time() { return std::chrono::hours(++g_hours_read); }

// "graph.build" of the store, run in this process with every parse cancelled.
void build_with_parses_cancelled(const fs::path& root) {
  const graph::ParseClocks before = graph::set_parse_clocks({&hour_later_instant, &hour_later_cpu_time});
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const bool built = graph::store::build_durable_graph(repository::load_repository(handle)).ok();
  graph::set_parse_clocks(before);
  ASSERT_TRUE(built);
}

// The coverage of `path` in a manifest's `per_file`.
std::string coverage_in(const json::Value& manifest, std::string_view path) {
  const json::Value* coverage = manifest.get("semantic_coverage");
  if (const json::Array* files = coverage != nullptr ? coverage->get("per_file")->as_array() : nullptr)
    for (const json::Value& file : *files)
      if (text_at(file, {"relative_path"}) == path) return json::write_compact(*file.get("coverage"));
  return "no entry";
}

void check_parse_deadline(const graph::testing::TempTree& tree) {
  EXPECT_EQ(graph::default_resource_policy().parse_deadline, std::chrono::seconds(2));
  // Waiting is not the parse's work: a parse whose thread sleeps past a
  // deadline of CPU time that its work stays far below completes.
  const std::string source = graph::testing::rust_functions(50);
  graph::testing::SleepingReader reader{source, std::chrono::milliseconds(60)};
  EXPECT_TRUE(graph::parse_bounded(tree_sitter_rust(), "Rust", reader.input(), std::chrono::milliseconds(40)).ok());

  tree.write("src/lib.rs", source);
  commit(tree);
  const fs::path root = tree.root();
  const std::string failed = R"({"state":"failed","reason":"parse cancelled: exceeded the bounded parse deadline"})";
  const std::string complete = R"({"state":"complete"})";
  auto status = [&] { return result("graph.status", root); };
  auto search = [&] { return result("graph.search", root, R"({"text":"src/lib.rs"})"); };

  build_with_parses_cancelled(root);
  const json::Value cancelled = status();
  EXPECT_EQ(text_at(cancelled, {"freshness"}), "partial");
  EXPECT_EQ(coverage_in(*cancelled.get("manifest"), "src/lib.rs"), failed);
  const json::Value found = search();
  EXPECT_EQ(ids_of(found.get("result")->get("matches")), std::vector<std::string>{"file:src/lib.rs"});
  EXPECT_NE(json::write_compact(*found.get("warnings"))
                .find("partial semantic coverage: some supported files were not fully processed"),
            std::string::npos);
  const json::Value unchanged = result("graph.update", root);
  EXPECT_EQ(text_at(unchanged, {"mode"}), "no_op");
  EXPECT_EQ(coverage_in(*status().get("manifest"), "src/lib.rs"), failed);

  EXPECT_EQ(coverage_in(result("graph.build", root), "src/lib.rs"), complete);
  const std::vector<std::string> parsed = ids_of(search().get("result")->get("matches"));
  EXPECT_NE(std::find(parsed.begin(), parsed.end(), "symbol:rust:src/lib.rs:function:f0"), parsed.end());

  build_with_parses_cancelled(root);
  tree.write("src/lib.rs", source + "pub fn g() {}\n");
  const json::Value changed = result("graph.update", root);
  EXPECT_EQ(text_at(changed, {"mode"}), "incremental");
  EXPECT_EQ(text_at(changed, {"freshness"}), "fresh");  // no file failed
}

// The paths of the "graph.store-leftover" warnings of an answer.
std::vector<std::string> warned_leftovers(const std::string& operation, const fs::path& root) {
  std::vector<std::string> paths;
  const testing::Answer answer = testing::call(operation, root);
  if (const json::Value* list = answer.response.get("diagnostics"))
    for (const json::Value& d : *list->as_array())
      if (text_at(d, {"code"}) == "graph.store-leftover") paths.push_back(text_at(d, {"path"}));
  return paths;
}

void check_leftovers(const graph::testing::TempTree& tree) {
  const std::string copy = "governance/.zul-capability.json.tmp-";
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  tree.write("src/lib.rs", "pub fn f() {}\n");
  // A file git tracks, named as a copy of an ended writer: the repository's.
  const std::string tracked = copy + ended + "-1-0";
  tree.write(tracked, "committed\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  // An id that another process took since the copy was named; a writer
  // elsewhere whose id runs nowhere here, holding its copy's lock.
  const std::uint64_t before = static_cast<std::uint64_t>(platform::unix_time_ns());
  const graph::testing::RunningProcess reused;
  const std::string taken = copy + std::to_string(reused.id()) + "-" + std::to_string(before - 60'000'000'000) + "-0";
  const std::string elsewhere = copy + ended + "-" + std::to_string(platform::unix_time_ns()) + "-0";
  tree.write(taken, "left\n");
  tree.write(elsewhere, "at work\n");
  const platform::WriterLock held = platform::WriterLock::hold(root / elsewhere);
  EXPECT_TRUE(held.held());
  // Left by a writer killed in a container whose id is a kernel thread's
  // here: a kernel thread is no writer.
  std::vector<std::string> ended_ones{taken};
  if (const std::optional<std::uint32_t> kernel_thread = graph::testing::kernel_thread_id()) {
    ended_ones.push_back(copy + std::to_string(*kernel_thread) + "-" + std::to_string(platform::unix_time_ns()) + "-0");
    tree.write(ended_ones.back(), "left in a container\n");
  }
  EXPECT_EQ(text_at(result("graph.status", root), {"freshness"}), "fresh");
  // The running writer's copy is named too, as one that may still run.
  std::vector<std::string> warned = ended_ones;
  warned.push_back(elsewhere);
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(warned_leftovers("graph.status", root), warned);
  const testing::Answer status = testing::call("graph.status", root);
  EXPECT_NE(status.out.find("store leftover '" + elsewhere + "' may belong to a running writer (process " + ended +
                            "): it is kept while that writer may run"),
            std::string::npos)
      << status.out;
  result("graph.disable", root);
  for (const std::string& left : ended_ones) EXPECT_FALSE(fs::exists(root / left)) << left;
  EXPECT_TRUE(fs::exists(root / elsewhere));
  EXPECT_TRUE(fs::exists(root / tracked));
  // git cannot list what it tracks: nothing is a leftover to remove; the
  // running writer's copy is still named as one that may run.
  tree.write(".git/index", "not an index\n");
  const std::string unknown = copy + ended + "-2-0";
  tree.write(unknown, "left\n");
  EXPECT_EQ(warned_leftovers("validate", root), std::vector<std::string>{elsewhere});
  result("graph.disable", root);
  EXPECT_TRUE(fs::exists(root / unknown));
}

void check_planners_copies(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  commit(tree);
  const graph::testing::TempTree temp;
  const std::string prefix = (temp.root() / "vantorel-mutation-plan-").string();
  // Last changed an hour before the process of its id started: its planner
  // has ended. Held locked by a planner elsewhere, whose id runs nowhere
  // here: at work.
  const graph::testing::RunningProcess reused;
  const fs::path ended = prefix + std::to_string(reused.id()) + "-aB3xYz";
  const fs::path elsewhere = prefix + std::to_string(graph::testing::ended_process_id()) + "-cD4eFg";
  for (const fs::path& copy : {ended, elsewhere}) fs::create_directories(copy / "audits");
  fs::last_write_time(ended, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const platform::WriterLock held = platform::WriterLock::hold(elsewhere);
  EXPECT_TRUE(held.held());
  const json::Value created = [&] {
    const testing::ScopedTmpdir shared(temp.root());
    return result("work.create", tree.root(), R"({"date":"2026-12-01","title":"Plan"})");
  }();
  EXPECT_EQ(text_at(created, {"success"}), "true") << json::write_compact(created);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(elsewhere));
}

// A governed folder `gov/` below the top of a repository's work tree: its lock
// is the repository's, its journal one of its own there, and what git tracks
// is never removed.
void check_root_below_the_top(const graph::testing::TempTree& tree) {
  const fs::path& top = tree.root();
  const fs::path gov = top / "gov";
  graph::testing::git(top, "init -q");
  const std::string leftover = "gov/zul.previous-" + std::to_string(graph::testing::ended_process_id()) + "-1";
  tree.write(leftover + "/nodes/shard-0000.jsonl", "committed\n");
  tree.write("gov/x.txt", "applied\n");
  graph::testing::git(top, "add -A");
  graph::testing::git(top, "commit -qm gov");
  // Each journal would put "before" back in x.txt; only the folder's own is its.
  const std::string journal = mutation::encode_journal(
      mutation::ApplyJournal{4242, {}, {{"x.txt", "before\n", digest::sha256_hex("applied\n")}}, {}});
  const fs::path own = top / ".git" / ("vantorel-mutation-" + digest::sha256_hex("gov/").substr(0, 16) + ".journal");
  tree.write(".git/vantorel-mutation.journal", journal);
  tree.write(".git/" + own.filename().string(), journal);
  const testing::Answer answer = testing::call("work.amend_proposal", gov, R"({"id":"404","title":"t","date":"2026-04-01"})");
  EXPECT_EQ(testing::own_code(answer.response), "mutation.work-not-found") << answer.out;
  EXPECT_EQ(testing::warning(answer.response, "mutation.recovered"), "unfinished apply rolled back: restored 'x.txt'")
      << answer.out;
  EXPECT_EQ(graph::testing::read_file(gov / "x.txt"), "before\n");
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(top / ".git" / "vantorel-mutation.journal"));
  EXPECT_TRUE(fs::is_regular_file(top / ".git" / "vantorel-mutation.lock"));
  EXPECT_FALSE(fs::exists(gov / ".git"));
  EXPECT_EQ(graph::testing::read_file(top / leftover / "nodes/shard-0000.jsonl"), "committed\n");
}

// A ".git" that git does not accept: every request that takes the lock is
// refused and makes nothing; reading goes on.
void check_refused_git_entry(const graph::testing::TempTree& tree) {
  tree.write("x.txt", "x\n");
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a .git directory" : "a .git file naming the work tree");
    tree.remove(".git");
    tree.write(directory ? ".git/description" : ".git", directory ? "none\n" : "gitdir: .\n");
    const testing::Answer refused = testing::call("graph.build", tree.root(), "{}");
    EXPECT_EQ(testing::own_code(refused.response), "mutation.lock-failed") << refused.out;
    EXPECT_NE(refused.out.find("git does not accept as a git directory: it has no valid HEAD"), std::string::npos)
        << refused.out;
    EXPECT_FALSE(fs::exists(tree.root() / "vantorel-mutation.lock"));
    EXPECT_FALSE(fs::exists(tree.root() / ".git" / "vantorel-mutation.lock"));
    EXPECT_FALSE(fs::exists(tree.root() / "zul"));
    EXPECT_TRUE(result("validate", tree.root()).get("valid") != nullptr);
  }
}

// The codes of the answer's own diagnostics, in order.
std::vector<std::string> codes_of(const testing::Answer& answer) {
  std::vector<std::string> codes;
  if (const json::Value* list = answer.response.get("diagnostics"))
    for (const json::Value& d : *list->as_array()) codes.push_back(text_at(d, {"code"}));
  return codes;
}

// Where git refuses the checkout, every check that needs its answer says so,
// with git's reason and the way out; the store is written with a warning.
void check_git_gives_no_answer(const graph::testing::TempTree& tree) {
  tree.write("governance/owners.json",
             R"({"scopes": [{"id": "core", "paths": ["*"]}], "enforce_tracked_path_ownership": true})");
  for (const std::string id : {"EV-1", "EV-2", "EV-3"})
    tree.write("evidence/runs/" + id + ".json",
               R"({"id":")" + id + R"(","timestamp":"2026-11-20T10:15:00Z","timestamp_basis":"git-recording",)"
               R"("work_item":"001","result":"passed","commands":[],"artifacts":[],"environment":{}})");
  const std::string leftover = "zul.previous-" + std::to_string(graph::testing::ended_process_id()) + "-1";
  tree.write(leftover + "/nodes/shard-0000.jsonl", "committed\n");
  tree.write("gov/x.txt", "x\n");
  graph::testing::git(tree.root(), "init -q");
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -qm records");
  const std::vector<std::string> owned = codes_of(testing::call("validate", tree.root()));
  EXPECT_EQ(std::count(owned.begin(), owned.end(), "owners.tracked-paths-unknown"), 0);
  EXPECT_EQ(std::count(owned.begin(), owned.end(), "evidence.recording-unknown"), 0);

  const testing::GitRefusesTheCheckout refusing(tree.root());
  const testing::Answer validated = testing::call("validate", tree.root());
  EXPECT_EQ(text_at(testing::result_of(validated), {"valid"}), "false") << validated.out;
  const std::vector<std::string> refused = codes_of(validated);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "owners.tracked-paths-unknown"), 1) << validated.out;
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "evidence.recording-unknown"), 1) << validated.out;
  EXPECT_NE(validated.out.find("\"timestamp_basis 'git-recording' of this run and 2 other runs cannot be checked "
                               "against the recording commit: git refuses the repository of "),
            std::string::npos)
      << validated.out;
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "graph.store-leftover-unjudged"), 1) << validated.out;
  const std::string way_out = "run the engine as the user who owns the checkout, or mark the directory safe in "
                              "your own git configuration (`git config --global --add safe.directory " +
                              tree.root().string() + "`)";
  EXPECT_NE(validated.out.find(way_out), std::string::npos) << validated.out;
  EXPECT_EQ(codes_of(testing::call("graph.status", tree.root())),
            std::vector<std::string>{"graph.store-leftover-unjudged"});
  const testing::Answer built = testing::call("graph.build", tree.root());
  EXPECT_EQ(codes_of(built), std::vector<std::string>{"graph.ignore-unchecked"}) << built.out;
  EXPECT_NE(built.out.find(way_out), std::string::npos) << built.out;
  EXPECT_TRUE(fs::exists(tree.root() / "zul" / "manifest.json"));
  EXPECT_EQ(graph::testing::read_file(tree.root() / leftover / "nodes/shard-0000.jsonl"), "committed\n");

  // A governed folder below the top: which repository holds it cannot be
  // told, so no request may take its lock, and "validate" says it cannot
  // tell whether one holds it.
  const fs::path gov = tree.root() / "gov";
  const std::vector<std::string> below = codes_of(testing::call("validate", gov));
  EXPECT_EQ(std::count(below.begin(), below.end(), "mutation.lock-failed"), 1);
  EXPECT_EQ(testing::own_code(testing::call("graph.build", gov).response), "mutation.lock-failed");
  EXPECT_FALSE(fs::exists(gov / "zul"));
}

// A clone made with --filter=tree:0 lacks the trees of its history, which
// git may not fetch for the engine: the evidence recordings are unknown, in
// words that say so, until the way out given has fetched them.
void check_partial_clone(const graph::testing::TempTree& tree) {
  const fs::path source = tree.root() / "source";
  const fs::path clone = tree.root() / "clone";
  for (const std::string id : {"EV-1", "EV-2"}) {
    tree.write("source/evidence/runs/" + id + ".json",
               R"({"id":")" + id + R"(","timestamp":"2026-11-20T10:15:00Z","timestamp_basis":"git-recording",)"
               R"("work_item":"001","result":"passed","commands":[],"artifacts":[],"environment":{}})");
    if (id == "EV-1") graph::testing::git(source, "init -q");
    graph::testing::git(source, "add -A");
    graph::testing::git(source, "commit -qm " + id);
  }
  graph::testing::git(source, "config uploadpack.allowFilter true");
  const std::string url = graph::testing::shell_quote("file://" + source.string());
  graph::testing::git(tree.root(), "clone -q --filter=tree:0 " + url + " clone");
  const testing::Answer lacking = testing::call("validate", clone);
  const std::vector<std::string> codes = codes_of(lacking);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "evidence.recording-unknown"), 1) << lacking.out;
  for (const std::string& said :
       {"git could not read an object of its own in the repository of " + clone.string() +
            " (a partial clone that lacks it): could not fetch ",
        std::string(" from promisor remote; fetch the objects the clone lacks from its remote (`git fetch --refetch "
                    "--no-filter` in the root; the engine lets git fetch nothing), or clone the repository anew "
                    "without --filter; then send the request again")})
    EXPECT_NE(lacking.out.find(said), std::string::npos) << lacking.out;
  graph::testing::git(clone, "fetch -q --refetch --no-filter");
  const std::vector<std::string> fetched = codes_of(testing::call("validate", clone));
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "evidence.recording-unknown"), 0);

  // A clone whose remote is an "ext::" URL: git refuses the transport.
  const fs::path ext = tree.root() / "ext";
  graph::testing::git(tree.root(), "clone -q --filter=tree:0 " + url + " ext");
  graph::testing::git(ext, "config remote.origin.url 'ext::sh -c false'");
  const testing::Answer refused = testing::call("validate", ext);
  EXPECT_NE(refused.out.find("git could not read an object of its own in the repository of " + ext.string() +
                             " (a partial clone that lacks it): "),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("then send the request again"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("`git status` in the root"), std::string::npos) << refused.out;
}

// The caller's GIT_CEILING_DIRECTORIES does not make a governed folder below
// the top "no repository": its lock is the enclosing repository's.
void check_discovery_variables(const graph::testing::TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  tree.write("gov/x.txt", "x\n");
  const testing::ScopedEnvironment ceiling({{"GIT_CEILING_DIRECTORIES", tree.root().string()}});
  const testing::Answer built = testing::call("graph.build", tree.root() / "gov");
  EXPECT_EQ(text_at(built.response, {"ok"}), "true") << built.out;
  EXPECT_TRUE(fs::is_regular_file(tree.root() / ".git" / "vantorel-mutation.lock"));
  EXPECT_FALSE(fs::exists(tree.root() / "gov" / ".git"));
}

// A ".git" file is read as git reads it: a form git refuses is refused, a
// link to one it takes is taken.
void check_gitfile_forms(const graph::testing::TempTree& tree) {
  graph::testing::git(tree.root(), "init -q repo");
  const std::string dir = (tree.root() / "repo" / ".git").string();
  tree.write("w/x.txt", "x\n");
  for (const std::string& form : {"GITDIR: " + dir + "\n", "gitdir:" + dir + "\n"}) {
    tree.write("w/.git", form);
    const testing::Answer refused = testing::call("graph.build", tree.root() / "w");
    EXPECT_EQ(testing::own_code(refused.response), "mutation.lock-failed") << refused.out;
    EXPECT_NE(refused.out.find("invalid gitfile format"), std::string::npos) << refused.out;
  }
  tree.write("w/.git", "gitdir: " + dir + " \n");
  EXPECT_EQ(testing::own_code(testing::call("graph.build", tree.root() / "w").response), "mutation.lock-failed");
  tree.remove("w/.git");
  tree.write("kept/gitfile", "gitdir: " + dir + "\n");
  fs::create_symlink(tree.root() / "kept" / "gitfile", tree.root() / "w" / ".git");
  const testing::Answer built = testing::call("graph.build", tree.root() / "w");
  EXPECT_EQ(text_at(built.response, {"ok"}), "true") << built.out;
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "repo" / ".git" / "vantorel-mutation.lock"));
}

// A request of exactly the limit is read; one byte more is refused, with an
// empty request id (white space pads the handshake to the sizes).
void check_request_limit(const graph::testing::TempTree&) {
  const std::string handshake = testing::request("handshake");
  for (const std::size_t size : {protocol::MAX_REQUEST_BYTES, protocol::MAX_REQUEST_BYTES + 1}) {
    const testing::EngineRun run = testing::run_engine(handshake + std::string(size - handshake.size(), ' '));
    auto answer = json::parse(run.out);
    ASSERT_TRUE(answer.ok()) << run.out;
    if (size == protocol::MAX_REQUEST_BYTES) {
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_EQ(text_at(*answer, {"result", "status"}), "ready");
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(text_at(*answer, {"error", "code"}), "protocol.stdin");
      EXPECT_EQ(text_at(*answer, {"error", "message"}),
                "unable to read request: request is larger than the limit of 33554432 bytes");
      EXPECT_EQ(text_at(*answer, {"request_id"}), "");
    }
  }
}

// The request's texts as an answer repeats them: an operation name of 10,000
// bytes and a search text of as many, cut; a root of 4096 bytes refused; the
// request id whole.
void check_request_texts_cut(const graph::testing::TempTree& tree) {
  const std::string long_text(10'000, 'x');
  const std::string id(5'000, 'i');
  const testing::EngineRun unsupported = testing::run_engine(
      R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":")" + id + R"(","operation":")" + long_text +
      R"("})");
  auto answer = json::parse(unsupported.out);
  ASSERT_TRUE(answer.ok()) << unsupported.out.substr(0, 300);
  EXPECT_EQ(text_at(*answer, {"error", "message"}),
            "unsupported engine operation '" + std::string(2018, 'x') + "\u2026(7983 bytes cut)");
  EXPECT_EQ(text_at(*answer, {"request_id"}), id);

  const std::string root = "/" + std::string(4095, 'r');
  const testing::Answer refused = testing::call("validate", root);
  EXPECT_EQ(text_at(refused.response, {"error", "code"}), "repository.invalid-root");
  EXPECT_EQ(text_at(refused.response, {"error", "message"}),
            "repository root is not a directory: " + root.substr(0, 2048 - 36) + "\u2026(2084 bytes cut)");

  graph::testing::git(tree.root(), "init -q");
  tree.write("src/a.txt", "a\n");
  ASSERT_EQ(testing::call("graph.build", tree.root()).exit_code, 0);
  const json::Value searched = result("graph.search", tree.root(), R"({"text":")" + long_text + "\"}");
  EXPECT_EQ(text_at(searched, {"result", "query"}), std::string(4096, 'x') + "\u2026(5904 bytes cut)");
  const json::Value unknown = result("graph.context", tree.root(), R"({"node_id":")" + long_text + "\"}");
  EXPECT_EQ(text_at(unknown, {"warnings"}),
            "[\"node not found: " + std::string(2048 - 16, 'x') + "\u2026(7968 bytes cut)\"]");
}

// Findings past the count bound, some quoting long values: the list ends
// with how many more there are, the counts count them all. (What holding
// only the listed ones saves is the benchmark's:
// bench/validation/many_findings_bench.)
void check_answer_bounds(const graph::testing::TempTree& tree) {
  // A run whose `commands` are 30,000 zeros: one error each.
  std::string zeros = "0";
  for (int i = 1; i < 30000; ++i) zeros += ",0";
  tree.write("evidence/runs/EV-2.json", R"({"id":"EV-2","timestamp":"2026-11-20T10:15:00Z","work_item":"001",)"
                                        R"("result":"passed","commands":[)" + zeros + R"(],"artifacts":[],)"
                                        R"("environment":{}})");
  // A run naming an unknown work item by a text of 6,147 digits.
  tree.write("evidence/runs/EV-1.json",
             R"({"id":"EV-1","timestamp":"2026-11-20T10:15:00Z","work_item":")" + std::string(6147, '4') +
                 R"(","result":"passed","commands":[],"artifacts":[],"environment":{}})");
  // A work item citing 10,001 runs there are none of: one finding each.
  std::string evidence;
  for (int i = 0; i < 10001; ++i) evidence += (i > 0 ? ",\"EV-" : "\"EV-") + std::to_string(100000 + i) + "\"";
  tree.write("work/active/001-count/work-item.json",
             R"({"id":"001","title":"Count","status":"active","owner_scope":"core","affected_scopes":[],)"
             R"("depends_on":[],"acceptance_criteria":[{"id":"AC-1","text":"t","state":"satisfied","evidence":[)" +
                 evidence + R"(]}],"created":"2026-11-02","updated":"2026-11-20"})");
  const json::Value answer = result("validate", tree.root());
  const json::Array* listed = answer.get("diagnostics") != nullptr ? answer.get("diagnostics")->as_array() : nullptr;
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->size(), 10001u);
  const std::uint64_t errors = answer.get("error_count")->as_number()->raw_u64();
  EXPECT_GT(errors, 40001u);
  std::size_t quoted = 0;
  for (const json::Value& finding : *listed) {
    if (text_at(finding, {"code"}) != "evidence.unknown-work-item") continue;
    ++quoted;
    EXPECT_EQ(text_at(finding, {"message"}), "unknown work_item '" + std::string(2029, '4') + "\u2026(4119 bytes cut)");
  }
  EXPECT_EQ(quoted, 1u);
  const json::Value& last = listed->back();
  EXPECT_EQ(text_at(last, {"code"}), "diagnostics.not-listed");
  EXPECT_EQ(text_at(last, {"severity"}), "info");
  const std::uint64_t warnings = answer.get("warning_count")->as_number()->raw_u64();
  EXPECT_EQ(text_at(last, {"message"}),
            std::to_string(errors + warnings - 10000) +
                " more diagnostics are not listed: an answer lists at most 10000; error_count and warning_count "
                "count them all");
}

// The store of a small repository, built, committed, and its manifest.
graph::store::Manifest built_store(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\npub fn g() {}\n");
  commit(tree);
  result("graph.build", tree.root());
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -qm store");
  auto read = graph::store::read_manifest(tree.root());
  EXPECT_TRUE(read.ok() && read->has_value());
  return read.ok() && read->has_value() ? **read : graph::store::Manifest{};
}

void put_manifest(const graph::testing::TempTree& tree, const graph::store::Manifest& manifest) {
  tree.write("zul/manifest.json", *graph::store::manifest_file_text(manifest));
}

// The findings "graph.status" lists, each as its code and message.
std::vector<std::string> status_findings(const fs::path& root) {
  std::vector<std::string> found;
  const json::Value status = result("graph.status", root);
  EXPECT_EQ(text_at(status, {"freshness"}), "corrupt");
  for (const json::Value& d : *status.get("diagnostics")->as_array())
    found.push_back(text_at(d, {"code"}) + ": " + text_at(d, {"message"}));
  return found;
}

void check_manifest_against_itself(const graph::testing::TempTree& tree) {
  const fs::path root = tree.root();
  const graph::store::Manifest built = built_store(tree);
  // A node shard and a relation shard of one name are two files.
  EXPECT_TRUE(std::any_of(built.node_shards.begin(), built.node_shards.end(), [&](const auto& node_shard) {
    return std::any_of(built.edge_shards.begin(), built.edge_shards.end(),
                       [&](const auto& edge_shard) { return edge_shard.shard == node_shard.shard; });
  }));
  EXPECT_EQ(text_at(result("graph.status", root), {"freshness"}), "fresh");

  // One relation shard listed 300 times, the counts raised to match, and its
  // file gone: no shard is read, so none is missed.
  graph::store::Manifest m = built;
  const graph::store::ShardEntry repeated = m.edge_shards.back();
  for (int i = 1; i < 300; ++i) m.edge_shards.push_back(repeated);
  m.edge_count += 299 * repeated.count;
  m.coverage.edges_by_layer.begin()->second += 299 * repeated.count;
  put_manifest(tree, m);
  fs::remove(root / "zul/edges" / repeated.shard);
  EXPECT_EQ(status_findings(root), std::vector<std::string>{"graph.duplicate-shard: edges/" + repeated.shard +
                                                            ": manifest lists the shard 300 times"});
  const testing::Answer searched = testing::call("graph.search", root, R"({"text":"f"})");
  EXPECT_EQ(text_at(searched.response, {"error", "code"}), "graph.corrupt");
  graph::testing::git(root, "checkout -- zul/");

  // `shard_count` is judged against the buckets listed alone: above the
  // highest, however far, it is no fault; at it (below the 16 buckets of a
  // store), every listed shard of that bucket or past it is named.
  std::uint32_t highest = 0;
  for (const auto* list : {&built.node_shards, &built.edge_shards})
    for (const graph::store::ShardEntry& entry : *list)
      highest = std::max(highest, graph::store::shard_bucket_of(entry.shard).value_or(0));
  for (const std::uint32_t above : {highest + 1, 1000u}) {
    m = built;
    m.shard_count = above;
    put_manifest(tree, m);
    const json::Value status = result("graph.status", root);
    EXPECT_EQ(text_at(status, {"freshness"}), "fresh") << above;
    EXPECT_EQ(json::write_compact(*status.get("diagnostics")), "[]") << above;
  }
  m = built;
  m.shard_count = highest;
  put_manifest(tree, m);
  std::vector<std::string> past;
  for (const auto& [directory, list] : {std::pair{"nodes/", &built.node_shards}, {"edges/", &built.edge_shards}})
    for (const graph::store::ShardEntry& entry : *list)
      if (graph::store::shard_bucket_of(entry.shard).value_or(0) >= highest)
        past.push_back("graph.manifest-count-mismatch: manifest declares shard_count " + std::to_string(highest) +
                       " but lists " + directory + entry.shard);
  EXPECT_FALSE(past.empty());
  EXPECT_EQ(status_findings(root), past);
  graph::testing::git(root, "checkout -- zul/");

  // A shard of bucket 16; counts that are not their lists'.
  m = built;
  fs::rename(root / "zul/nodes" / m.node_shards.back().shard, root / "zul/nodes/shard-0016.jsonl");
  m.node_shards.back().shard = "shard-0016.jsonl";
  m.node_count += 1;
  m.semantic_coverage->files_partial += 1;
  put_manifest(tree, m);
  const std::string n = std::to_string(m.node_count);
  EXPECT_EQ(status_findings(root),
            (std::vector<std::string>{
                "graph.manifest-count-mismatch: manifest declares shard_count 16 but lists nodes/shard-0016.jsonl",
                "graph.manifest-count-mismatch: manifest declares node_count " + n + " but its node_shards declare " +
                    std::to_string(built.node_count),
                "graph.manifest-count-mismatch: manifest declares node_count " + n +
                    " but its coverage.nodes_by_layer declare " + std::to_string(built.node_count),
                "graph.manifest-count-mismatch: manifest declares semantic_coverage.files_partial 1 but "
                "semantic_coverage.per_file lists 0"}));
}

// Edits the lines of each of the store's shards in `dir` ("nodes" or
// "edges") with `edit`, then records each changed shard's digest and count
// and the manifest's counts: only the records differ.
void edit_store_shards(const graph::testing::TempTree& tree, const std::string& dir,
                       const std::function<void(std::vector<std::string>&)>& edit) {
  auto read = graph::store::read_manifest(tree.root());
  ASSERT_TRUE(read.ok() && read->has_value());
  graph::store::Manifest m = **read;
  const bool nodes = dir == "nodes";
  std::uint64_t total = 0;
  for (graph::store::ShardEntry& entry : nodes ? m.node_shards : m.edge_shards) {
    const std::string text = graph::testing::read_file(tree.root() / "zul" / dir / entry.shard);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    edit(lines);
    std::string edited;
    for (const std::string& line : lines) edited += line + "\n";
    if (edited != text) {
      tree.write("zul/" + dir + "/" + entry.shard, edited);
      entry.sha256 = digest::sha256_hex(edited);
      entry.count = lines.size();
    }
    total += entry.count;
  }
  std::uint64_t& declared = nodes ? m.node_count : m.edge_count;
  std::map<graph::GraphLayer, std::uint64_t>& by_layer = nodes ? m.coverage.nodes_by_layer : m.coverage.edges_by_layer;
  // The difference goes on a layer that holds it: only the sum is declared.
  for (auto& [layer, count] : by_layer) {
    if (count + total < declared) continue;
    count = count + total - declared;
    break;
  }
  declared = total;
  put_manifest(tree, m);
}

void drop_node(const graph::testing::TempTree& tree, const std::string& id) {
  edit_store_shards(tree, "nodes", [&](std::vector<std::string>& lines) {
    std::erase_if(lines, [&](const std::string& line) { return line.rfind(R"({"id":")" + id + "\",", 0) == 0; });
  });
}

// Records that name records the repository does not hold (a dependency on
// work item 404, an evidence run of work item 405, a decision superseding
// ADR-000): the store is sound. Then, each on a store built anew, with its
// digests and counts made to agree: a node taken out that the store must
// hold (the node of a relation's own record, the contract that constrains a
// work item, a criterion, a symbol whose relations were relabelled
// canonical_record) is corrupt, each relation at it dangling, the
// unrecorded ends still none.
void check_dangling_relations(const graph::testing::TempTree& tree) {
  const fs::path root = tree.root();
  fs::copy(kSourceDir / "examples" / "governed-repo", root, fs::copy_options::recursive);
  const auto edit_record = [&](const std::string& record, const std::string& from, const std::string& to) {
    std::string text = graph::testing::read_file(root / record);
    ASSERT_NE(text.find(from), std::string::npos) << record;
    text.replace(text.find(from), from.size(), to);
    tree.write(record, text);
  };
  edit_record("work/proposed/002-count-lines/work-item.json", R"("depends_on": ["001"])", R"("depends_on": ["404"])");
  edit_record("evidence/runs/EV-001.json", R"("work_item": "001")", R"("work_item": "405")");
  edit_record("decisions/ADR-001-no-unsafe-code.md", "id: ADR-001\n", "id: ADR-001\nsupersedes: ADR-000\n");
  commit(tree);
  result("graph.build", root);
  const json::Value sound = result("graph.status", root);
  EXPECT_EQ(text_at(sound, {"freshness"}), "fresh");
  EXPECT_EQ(json::write_compact(*sound.get("diagnostics")), "[]");

  const std::string symbol = "symbol:rust:src/count.rs:function:count_words";
  const std::string symbol_relation = "file:src/count.rs -> " + symbol;
  struct Lost {
    std::string node;
    std::vector<std::string> relations;  // reported, each as often as listed at least
  };
  const std::vector<Lost> cases = {
      {"work:002", {"work:002 -> work:404", "work:404 -> work:002", "work:002 -> scope:core"}},
      {"evidence:EV-001", {"evidence:EV-001 -> work:405", "criterion:001:AC-1 -> evidence:EV-001"}},
      {"decision:ADR-001", {"decision:ADR-001 -> decision:ADR-000"}},
      {"contract:AGENTS.md", {"work:001 -> contract:AGENTS.md", "work:002 -> contract:AGENTS.md"}},
      {"criterion:001:AC-1", {"work:001 -> criterion:001:AC-1", "criterion:001:AC-1 -> evidence:EV-001"}},
      {symbol, {symbol_relation, symbol_relation}},  // defines and exports
  };
  for (const Lost& lost : cases) {
    SCOPED_TRACE(lost.node);
    result("graph.build", root);
    if (lost.node == symbol) {
      // Its file's relations to it claim to be drawn from a record.
      edit_store_shards(tree, "edges", [&](std::vector<std::string>& lines) {
        const std::string parser = R"("derivation":"parser")";
        for (std::string& line : lines)
          if (line.rfind(R"({"from":"file:src/count.rs","to":")" + symbol + "\",", 0) == 0)
            line.replace(line.find(parser), parser.size(), R"("derivation":"canonical_record")");
      });
    }
    drop_node(tree, lost.node);
    const std::vector<std::string> found = status_findings(root);
    ASSERT_FALSE(found.empty());
    for (const std::string& finding : found) {
      EXPECT_EQ(finding.rfind("graph.dangling-edge: edge from ", 0), 0u) << finding;
      EXPECT_TRUE(finding.ends_with(" references missing node " + lost.node)) << finding;
    }
    for (const std::string& relation : lost.relations) {
      const auto reported = [&](const std::string& f) { return f.find("edge from " + relation + " ") != std::string::npos; };
      EXPECT_GE(std::count_if(found.begin(), found.end(), reported),
                std::count(lost.relations.begin(), lost.relations.end(), relation))
          << relation;
    }
  }
}

// The id of a node line in the writer's form ({"id":"...", ...).
std::string id_of_node_line(const std::string& line) {
  const std::size_t at = std::string_view(R"({"id":")").size();
  return line.substr(at, line.find('"', at) - at);
}

// What the check of a store's structure examines besides digests, counts
// and dangling relations, each on a store built anew and edited with its
// digests and counts made to agree: the ids of a node shard out of order,
// an id twice, a recorded path absolute or leading out of the repository.
// Not the order of the relations in their shard, nor a relation written
// twice.
void check_structure_examined(const graph::testing::TempTree& tree) {
  const fs::path root = tree.root();
  built_store(tree);

  // The first two lines of a node shard swapped.
  std::string earlier;
  std::string later;
  edit_store_shards(tree, "nodes", [&](std::vector<std::string>& lines) {
    if (!earlier.empty() || lines.size() < 2) return;
    earlier = id_of_node_line(lines[0]);
    later = id_of_node_line(lines[1]);
    std::swap(lines[0], lines[1]);
  });
  ASSERT_FALSE(earlier.empty());
  std::vector<std::string> found = status_findings(root);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rfind("graph.non-canonical-order: nodes/shard-", 0), 0u) << found[0];
  EXPECT_TRUE(found[0].ends_with(": " + earlier + " is out of canonical order after " + later)) << found[0];

  result("graph.build", root);
  std::string twice;
  edit_store_shards(tree, "nodes", [&](std::vector<std::string>& lines) {
    if (!twice.empty() || lines.empty()) return;
    lines.push_back(lines.back());
    twice = id_of_node_line(lines.back());
  });
  EXPECT_EQ(status_findings(root), std::vector<std::string>{"graph.duplicate-node: duplicate node id: " + twice});

  // A node's recorded path leading out of the repository, a relation's
  // absolute.
  result("graph.build", root);
  const std::string recorded = R"("path":"src/lib.rs")";
  const auto record_path = [&](const std::string& dir, const std::string& start, const std::string& path) {
    bool edited = false;
    edit_store_shards(tree, dir, [&](std::vector<std::string>& lines) {
      for (std::string& line : lines) {
        if (edited || line.rfind(start, 0) != 0) continue;
        line.replace(line.find(recorded), recorded.size(), R"("path":")" + path + "\"");
        edited = true;
      }
    });
    EXPECT_TRUE(edited) << start;
  };
  record_path("nodes", R"({"id":"file:src/lib.rs",)", "../src/lib.rs");
  record_path("edges", R"({"from":"dir:src","to":"file:src/lib.rs","kind":"contains",)", "/src/lib.rs");
  EXPECT_EQ(status_findings(root),
            (std::vector<std::string>{
                "graph.path-unsafe: node file:src/lib.rs: path escape recorded in durable graph: ../src/lib.rs",
                "graph.path-unsafe: edge dir:src -> file:src/lib.rs: absolute path recorded in durable graph: "
                "/src/lib.rs"}));

  // A relation shard's lines reversed, and its first relation written again.
  result("graph.build", root);
  bool shuffled = false;
  edit_store_shards(tree, "edges", [&](std::vector<std::string>& lines) {
    if (shuffled || lines.size() < 2) return;
    std::reverse(lines.begin(), lines.end());
    lines.push_back(lines.front());
    shuffled = true;
  });
  ASSERT_TRUE(shuffled);
  const json::Value unexamined = result("graph.status", root);
  EXPECT_EQ(text_at(unexamined, {"freshness"}), "fresh");
  EXPECT_EQ(json::write_compact(*unexamined.get("diagnostics")), "[]");
}

// A node shard whose `lines` repeat ids of the store, sealed into its entry
// and the manifest's counts: only the shard is at fault.
void seal_node_shard(const graph::testing::TempTree& tree, graph::store::Manifest m, const std::string& lines) {
  graph::store::ShardEntry& entry = m.node_shards.front();
  const std::string text = graph::testing::read_file(tree.root() / "zul/nodes" / entry.shard) + lines;
  tree.write("zul/nodes/" + entry.shard, text);
  const auto added = static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
  entry.sha256 = digest::sha256_hex(text);
  entry.count += added;
  m.node_count += added;
  m.coverage.nodes_by_layer.begin()->second += added;
  put_manifest(tree, m);
}

std::string node_line(const std::string& id) {
  return R"({"id":")" + id + R"(","kind":"file","label":"l","layer":"physical"})" "\n";
}

// What "validate" finds of the repository: its counts, and how many
// findings it holds in all (the infos listed, with the notice of those left
// out counted by what it says).
struct ValidateCounts {
  std::uint64_t errors = 0, warnings = 0, all = 0;
  std::size_t notices = 0;  // "diagnostics.not-listed" findings listed
};
ValidateCounts validate_counts(const fs::path& root) {
  const json::Value validated = result("validate", root);
  ValidateCounts counts;
  counts.errors = std::stoull(text_at(validated, {"error_count"}));
  counts.warnings = std::stoull(text_at(validated, {"warning_count"}));
  for (const json::Value& d : *validated.get("diagnostics")->as_array()) {
    if (text_at(d, {"code"}) != "diagnostics.not-listed") {
      ++counts.all;
      continue;
    }
    ++counts.notices;
    counts.all += std::stoull(text_at(d, {"message"}));
  }
  return counts;
}

void check_status_bounds(const graph::testing::TempTree& tree) {
  const fs::path root = tree.root();
  const graph::store::Manifest built = built_store(tree);
  const ValidateCounts sound = validate_counts(root);
  ASSERT_EQ(sound.notices, 0u);
  // A long id twice, then a short one 10,001 times: 10,001 duplicates, and
  // the short one out of order after the long one.
  const std::string long_id(3000, 'z');
  std::string lines = node_line(long_id) + node_line(long_id);
  for (int i = 0; i < 10001; ++i) lines += node_line("dup");
  seal_node_shard(tree, built, lines);
  std::vector<std::string> found = status_findings(root);
  ASSERT_EQ(found.size(), 10001u);
  // "duplicate node id: " and 2,029 bytes of the id: 2048.
  EXPECT_EQ(found[0], "graph.duplicate-node: duplicate node id: " + std::string(2029, 'z') + "\u2026(971 bytes cut)");
  EXPECT_EQ(found.back(),
            "diagnostics.not-listed: 2 more diagnostics are not listed: an answer lists at most 10000");
  // "validate" counts all 10,002 as errors, the two the store left out
  // among them, and says once how many it leaves out.
  const ValidateCounts corrupt = validate_counts(root);
  EXPECT_EQ(corrupt.errors, sound.errors + 10002);
  EXPECT_EQ(corrupt.warnings, sound.warnings);
  EXPECT_EQ(corrupt.notices, 1u);
  EXPECT_EQ(corrupt.all, sound.all + 10002);
  graph::testing::git(root, "checkout -- zul/");

  // 2,200 ids of 2,000 bytes, each twice: the bytes bound the list.
  lines.clear();
  for (int i = 0; i < 2200; ++i) {
    const std::string id = "z" + std::to_string(10000 + i) + std::string(1994, 'y');  // after every id of the shard
    lines += node_line(id) + node_line(id);
  }
  seal_node_shard(tree, built, lines);
  const json::Value status = result("graph.status", root);
  const json::Array& listed = *status.get("diagnostics")->as_array();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i + 1 < listed.size(); ++i) bytes += json::write_compact(listed[i]).size() + 1;
  EXPECT_LE(bytes, 4194304u);
  EXPECT_GT(bytes, 4194304u - 2200);
  EXPECT_EQ(text_at(listed.back(), {"message"}), std::to_string(2200 - (listed.size() - 1)) +
                                                     " more diagnostics are not listed: an answer lists at most "
                                                     "4194304 bytes of findings");
  graph::testing::git(root, "checkout -- zul/");

  // 10,001 leftovers of an ended writer: the answer's own warnings.
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  for (int i = 1; i <= 10001; ++i) fs::create_directory(root / ("zul.building-" + ended + "-" + std::to_string(i)));
  const testing::Answer answer = testing::call("graph.status", root);
  const json::Array& warnings = *answer.response.get("diagnostics")->as_array();
  ASSERT_EQ(warnings.size(), 10001u);
  EXPECT_EQ(text_at(warnings[0], {"code"}), "graph.store-leftover");
  EXPECT_EQ(text_at(warnings.back(), {"severity"}), "info");
  EXPECT_EQ(text_at(warnings.back(), {"message"}),
            "1 more diagnostic is not listed: an answer lists at most 10000");
  // And "validate" counts every one as a warning.
  const ValidateCounts left = validate_counts(root);
  EXPECT_EQ(left.errors, sound.errors);
  EXPECT_EQ(left.warnings, sound.warnings + 10001);
  EXPECT_EQ(left.notices, 1u);
  EXPECT_EQ(left.all, sound.all + 10001);
}

// A work item of the scope "core" whose criterion cites `evidence`.
std::string cited_item(const std::string& id, const std::string& evidence) {
  return R"({"id":")" + id + R"(","title":"Count","status":"proposed","owner_scope":"core","affected_scopes":[],)"
         R"("depends_on":[],"acceptance_criteria":[{"id":"AC-1","text":"t","state":"satisfied","evidence":[")" +
         evidence + R"("]}],"created":"2026-11-02","updated":"2026-11-20","preflight":)"
         R"({"created_before_work_started":true,"created_at":"2026-11-02T00:00:00Z","note":"n"}})";
}

// What one load reads, at a small total and a small share for each fixed
// file (the product's are 1 GiB and 256 MiB), through the load's budget: a
// padded fixed file is the one fixed file left unread, the listed records
// are read smallest first, and each file left unread is an error that
// grounds no other finding.
void check_what_one_load_reads(const graph::testing::TempTree& tree) {
  const std::string padded = testing::zero_list(12000);  // holds more than the whole total while it is parsed
  tree.write("VERSION", "1.0.0\n");
  tree.write("AGENTS.md", "# Contract\n");
  tree.write("governance/invariants.json", R"({"invariants":)" + padded + "}");
  tree.write("governance/owners.json", R"({"scopes":[{"id":"core","paths":["src/*"]}]})");
  tree.write("governance/frozen-surface.json", R"({"version":1,"protected":[]})");
  tree.write("audits/registry.json", R"({"scopes":[]})");
  tree.write("evidence/runs/EV-000.json", R"({"id":"EV-000","samples":)" + padded + "}");  // listed first
  tree.write("evidence/runs/EV-001.json",
             R"({"id":"EV-001","timestamp":"2026-11-20T10:15:00Z","work_item":"001","result":"passed",)"
             R"("commands":[],"artifacts":[],"environment":{}})");
  for (const auto& [directory, evidence] : std::vector<std::pair<std::string, std::string>>{
           {"001-count", "EV-001"}, {"002-samples", "EV-000"}, {"003-unknown", "EV-404"}}) {
    tree.write("work/proposed/" + directory + "/work-item.json", cited_item(directory.substr(0, 3), evidence));
    tree.write("work/proposed/" + directory + "/README.md", "# Count\n");
  }

  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  repository::GitFacts git = repository::load_git_facts(handle);
  repository::ReadBudget budget(256 << 10, 64 << 10);
  repository::GovernanceRecords records = repository::load_governance_records(handle, git, budget);
  ASSERT_TRUE(records.owners && records.owners->json.ok());
  EXPECT_NE(records.text_of(tree.root() / "VERSION"), nullptr);
  const repository::RepositoryContext context(handle, std::move(git), std::move(records), {});
  std::vector<std::string> findings;
  for (const types::Diagnostic& d : validation::validate_repository(context).listed())
    findings.push_back(d.code + " " + types::severity_text(d.severity) + " " + d.path.value_or("") + ": " + d.message);
  const std::string listed =
      "not read: one load holds at most 1 GiB of such files and of what they parse to, and this file would pass it; "
      "nothing in it was checked";
  const std::string fixed =
      "not read: a fixed file is read within 256 MiB of its bytes and of what they parse to, and this one would "
      "pass it; nothing in it was checked";
  EXPECT_EQ(findings,
            (std::vector<std::string>{
                "dashboard.missing error audits/reports/dashboard.md: missing generated dashboard; run `vantorel "
                "dashboard --root .`",
                "load.bound-met error evidence/runs/EV-000.json: " + listed,
                "load.bound-met error governance/invariants.json: " + fixed,
                "work.unknown-evidence error work/proposed/003-unknown/work-item.json: criterion AC-1 references "
                "unknown evidence 'EV-404'"}));
}

// The figure of what one load holds, as the documents give it: the
// loader's own bound, whose parts its tables are held to.
void check_most_one_load_holds(const graph::testing::TempTree&) {
  EXPECT_EQ(repository::kMostOneLoadHolds, std::uint64_t{5760} << 20);  // 5.625 GiB
  EXPECT_EQ(repository::kMostOneLoadHolds, 2 * repository::kMaxLoadedBytes + 7 * repository::kFixedFileShare +
                                               11 * repository::kMaxRepositoryFileBytes + repository::kMaxLoadedBytes +
                                               3 * repository::kMaxRepositoryFileBytes);
}

// Files a check reads that are there and cannot be read: each an error that
// names it and why, and "validate" does not pass. The README past the read
// limit is a sparse file.
void check_unreadable_files_are_errors(const graph::testing::TempTree& tree) {
  fs::copy(fs::path(VANTOREL_SOURCE_DIR) / "examples/governed-repo", tree.root(), fs::copy_options::recursive);
  graph::testing::git(tree.root(), "init -q");
  tree.write("VERSION", "nope\xff\n");
  tree.write("RELEASE_LABEL", "garbage\xff\n");
  fs::resize_file(tree.root() / "README.md", repository::kMaxRepositoryFileBytes + 1);
  tree.write("scripts/VANTOREL_VERSION", "9.9.9\xff\n");
  tree.write("governance/verification.json", "{\"version\": 1, \"default_profile\": \"\xff\"}");
  tree.write("research/paper.md", "# Paper\n");
  tree.write("research/protocol.md", "# Protocol \xff\n");
  const json::Value validated = result("validate", tree.root());
  std::vector<std::string> seen;
  for (const json::Value& d : *validated.get("diagnostics")->as_array())
    seen.push_back(text_at(d, {"code"}) + " " + text_at(d, {"path"}) + ": " + text_at(d, {"message"}));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(text_at(validated, {"valid"}), "false");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "dashboard.version-unreadable scripts/VANTOREL_VERSION: scripts/VANTOREL_VERSION could not be "
                      "read as UTF-8 text; nothing in it was checked",
                      "release-label.unreadable RELEASE_LABEL: RELEASE_LABEL could not be read as UTF-8 text; nothing "
                      "in it was checked",
                      "release-surface.unreadable README.md: README.md is larger than the read limit of 67108864 "
                      "bytes; nothing in it was checked",
                      "research.metadata-missing research/metadata.json: missing canonical research metadata",
                      "verification.json-invalid governance/verification.json: verification contract is not valid "
                      "JSON: invalid unicode code point at line 1 column 37",
                      "version.unreadable VERSION: VERSION could not be read as UTF-8 text; nothing in it was checked"}));
}

// The smallest real fixture of a fixed file past its share: an owners file
// of 8 MiB of zeros holds more than 256 MiB while it is parsed. It is an
// error, and no work-item change is applied while it stays unread.
void check_unread_file_keeps_writes_back(const graph::testing::TempTree& tree) {
  fs::copy(fs::path(VANTOREL_SOURCE_DIR) / "examples/governed-repo", tree.root(), fs::copy_options::recursive);
  graph::testing::git(tree.root(), "init -q");
  graph::testing::git(tree.root(), "add -A");
  graph::testing::git(tree.root(), "commit -q -m example");
  std::ofstream(tree.root() / "governance/owners.json", std::ios::binary)
      << R"({"scopes":)" << testing::zero_list(std::size_t{4} << 20) << "}";
  const json::Value validated = result("validate", tree.root());
  EXPECT_EQ(json::write_compact(validated),
            R"({"valid":false,"error_count":1,"warning_count":0,"diagnostics":[{"code":"load.bound-met",)"
            R"("severity":"error","message":"not read: a fixed file is read within 256 MiB of its bytes and of what )"
            R"(they parse to, and this one would pass it; nothing in it was checked","path":"governance/owners.json"}]})");
  const testing::Answer created =
      testing::call("work.create", tree.root(), R"({"title":"Count characters","date":"2026-12-01"})");
  EXPECT_EQ(text_at(testing::result_of(created), {"rolled_back"}), "true") << created.out;
  EXPECT_NE(created.out.find(R"("post-state validation failed: not read: a fixed file is read within 256 MiB)"),
            std::string::npos)
      << created.out;
  EXPECT_FALSE(fs::exists(tree.root() / "work/active/003-count-characters"));
}

// Valid Rust that the pinned grammar misreads: a shared borrow of a variable
// named `raw`.
void check_raw_borrow(const graph::testing::TempTree& tree) {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"field.rs", "&raw.x"}, {"whole.rs", "&raw"}, {"index.rs", "&raw[0]"},
      {"grouped.rs", "&(raw.x)"}, {"mutable.rs", "&mut raw.x"}, {"renamed.rs", "&p.x"}};
  for (const auto& [file, body] : bodies)
    tree.write("src/" + file, "pub fn first(raw: &P, p: &P) -> &u32 {\n    " + body + "\n}\npub fn after() {}\n");
  commit(tree);
  const json::Value build = result("graph.build", tree.root());
  const std::string partial =
      R"({"state":"partial","reason":"one or more declarations had a syntax error the grammar could not fully recover from"})";
  const std::string complete = R"({"state":"complete"})";
  for (const auto& [file, body] : bodies)
    EXPECT_EQ(coverage_in(build, "src/" + file), body.starts_with("&raw") ? partial : complete) << body;
  const json::Value graph = result("graph", tree.root());
  for (const char* symbol : {"symbol:rust:src/field.rs:function:first", "symbol:rust:src/field.rs:function:after"})
    EXPECT_NE(graph.get("nodes")->get(symbol), nullptr) << symbol;
}

// Declarations that share an id: one node at the first, a defines relation
// (and an exports one for each pub) at each.
void check_shared_symbol_ids(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs",
             "pub struct Point;\n"
             "impl Point { pub fn a() {} }\n"
             "impl Point { pub fn b() {} }\n"
             "#[cfg(unix)]\n"
             "fn os() {}\n"
             "#[cfg(windows)]\n"
             "pub fn os() {}\n"
             "macro_rules! m { () => {} }\n"
             "macro_rules! m { (x) => {} }\n");
  tree.write("p.py", "def f():\n    pass\n\ndef f():\n    return 1\n");
  commit(tree);
  const json::Value graph = result("graph", tree.root());
  std::vector<std::string> symbols;
  for (const json::Member& node : *graph.get("nodes")->as_object())
    if (node.key.starts_with("symbol:"))
      symbols.push_back(node.key + " @" + text_at(node.value, {"location", "start_row"}));
  EXPECT_EQ(symbols, (std::vector<std::string>{
                         "symbol:python:p.py:function:f @0",
                         "symbol:rust:src/lib.rs:function:os @4",
                         "symbol:rust:src/lib.rs:impl Point:function:a @1",
                         "symbol:rust:src/lib.rs:impl Point:function:b @2",
                         "symbol:rust:src/lib.rs:impl:impl Point @1",
                         "symbol:rust:src/lib.rs:macro:m @7",
                         "symbol:rust:src/lib.rs:type:Point @0",
                     }));
  std::vector<std::string> relations;
  for (const json::Value& edge : *graph.get("edges")->as_array()) {
    const std::string to = text_at(edge, {"to"});
    if (to == "symbol:python:p.py:function:f" || to == "symbol:rust:src/lib.rs:function:os" ||
        to == "symbol:rust:src/lib.rs:impl:impl Point" || to == "symbol:rust:src/lib.rs:macro:m")
      relations.push_back(to.substr(to.rfind(':') + 1) + " " + text_at(edge, {"kind"}) + " @" +
                          text_at(edge, {"location", "start_row"}));
  }
  std::sort(relations.begin(), relations.end());
  EXPECT_EQ(relations, (std::vector<std::string>{"f defines @0", "f defines @3", "impl Point defines @1",
                                                 "impl Point defines @2", "m defines @7", "m defines @8",
                                                 "os defines @4", "os defines @6", "os exports @6"}));
}

// The step numbers and labels of a CI workflow's facts, as the scanner
// counts them.
void check_workflow_steps(const graph::testing::TempTree& tree) {
  tree.write(".github/workflows/ci.yml",
             "name: CI\n"
             "on:\n"
             "  push:\n"
             "    branches:\n"
             "      - main\n"
             "jobs:\n"
             "  build:\n"
             "    defaults:\n"
             "      run:\n"
             "        working-directory: app\n"
             "    strategy:\n"
             "      matrix:\n"
             "        include:\n"
             "          - os: linux\n"
             "          - os: mac\n"
             "    steps:\n"
             "      - uses: actions/checkout@v4\n"
             "      - name: Test\n"
             "        run: |\n"
             "          make test\n"
             "      - run: >\n"
             "          make docs\n"
             "      - uses: some/action@v1\n"
             "        with:\n"
             "          run: make lint\n"
             "  deploy:\n"
             "    needs:\n"
             "      - build\n"
             "    strategy:\n"
             "      matrix:\n"
             "        exclude:\n"
             "          - os: win\n"
             "    steps:\n"
             "      - run: echo \"#1 deploy\"\n"
             "        working-directory: site\n"
             "env:\n"
             "  run: late\n"
             "after:\n"
             "  - uses: other/thing@v2\n");
  commit(tree);
  const json::Value graph = result("graph", tree.root());
  const std::string prefix = "manifest-fact:.github/workflows/ci.yml:";
  std::vector<std::string> facts;
  for (const json::Member& node : *graph.get("nodes")->as_object())
    if (node.key.starts_with(prefix)) facts.push_back(node.key.substr(prefix.size()) + " " + text_at(node.value, {"label"}));
  EXPECT_EQ(facts, (std::vector<std::string>{
                       "job:build build",
                       "job:deploy deploy",
                       "runs_script:build-0 ",
                       "runs_script:build-4 |",
                       "runs_script:build-5 >",
                       "runs_script:build-6 make lint",
                       "runs_script:deploy-3 echo \"",
                       "uses_action:build-3 actions/checkout@v4",
                       "uses_action:build-6 some/action@v1",
                       "uses_action:deploy-4 other/thing@v2",
                       "working_directory:build-0 app",
                       "working_directory:deploy-3 site",
                   }));
  EXPECT_EQ(text_at(*graph.get("nodes")->get("manifest:.github/workflows/ci.yml"), {"label"}), "workflow:CI");
  bool in_last_job = false;
  for (const json::Value& edge : *graph.get("edges")->as_array())
    in_last_job = in_last_job || (text_at(edge, {"from"}) == prefix + "job:deploy" &&
                                  text_at(edge, {"to"}) == prefix + "uses_action:deploy-4" &&
                                  text_at(edge, {"kind"}) == "contains");
  EXPECT_TRUE(in_last_job) << "the item of a later top-level block is not a step of the last job";
}

// The codes and messages of an answer's findings, "code|message".
std::set<std::string> finding_texts(const json::Value& answer) {
  std::set<std::string> texts;
  if (const json::Value* list = answer.get("diagnostics"))
    for (const json::Value& d : *list->as_array()) texts.insert(text_at(d, {"code"}) + "|" + text_at(d, {"message"}));
  return texts;
}

// A governed folder gov/ below the top of a repository: given the top, the
// engine finds no records and no graph, and a build writes a store there;
// given the folder, its records are valid and its store is gov/zul/.
void check_which_root(const graph::testing::TempTree& tree) {
  const fs::path top = tree.root();
  const fs::path gov = top / "gov";
  fs::copy(kSourceDir / "examples" / "governed-repo", gov, fs::copy_options::recursive);
  tree.write("app.py", "print(1)\n");
  commit(tree);
  const std::set<std::string> at_top = finding_texts(result("validate", top));
  for (const char* finding :
       {"contract.root-missing|missing root AGENTS.md", "version.missing|missing VERSION file",
        "owners.unreadable|governance/owners.json is not valid JSON"})
    EXPECT_TRUE(at_top.count(finding)) << finding;
  EXPECT_EQ(text_at(result("graph.search", top, R"({"text":"count_words"})"), {"guidance"}),
            "run `vantorel graph build` first");
  result("graph.build", top);
  for (const char* written : {"zul/manifest.json", "governance/zul-capability.json", ".gitattributes"})
    EXPECT_TRUE(fs::is_regular_file(top / written)) << written;
  EXPECT_NE(result("graph", top).get("nodes")->get("file:gov/src/lib.rs"), nullptr);
  for (const char* written : {"zul", "governance", ".gitattributes"}) fs::remove_all(top / written);

  EXPECT_EQ(text_at(result("validate", gov), {"valid"}), "true");
  result("graph.build", gov);
  EXPECT_TRUE(fs::is_regular_file(gov / "zul" / "manifest.json"));
  EXPECT_FALSE(fs::exists(top / "zul"));
  const json::Value graph = result("graph", gov);
  EXPECT_NE(graph.get("nodes")->get("file:src/lib.rs"), nullptr);
  EXPECT_EQ(graph.get("nodes")->get("file:app.py"), nullptr);
}

// "validate" with one record at a time made unparseable (or gone): the
// "code|message" of each finding.
std::set<std::string> findings_with(const graph::testing::TempTree& tree, const std::string& path,
                                    const std::optional<std::string>& text) {
  const fs::path file = tree.root() / path;
  const std::optional<std::string> before =
      fs::exists(file) ? std::optional<std::string>(graph::testing::read_file(file)) : std::nullopt;
  if (text) tree.write(path, *text);
  else fs::remove(file);
  const std::set<std::string> findings = finding_texts(result("validate", tree.root()));
  if (before) tree.write(path, *before);
  else fs::remove(file);
  return findings;
}

// Where a record's syntax error is placed, where its message is fixed, and
// what a fixed file that cannot be read draws in the records that name what
// it holds.
void check_record_syntax_errors(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  tree.write("sub/AGENTS.md", "# Sub\n");
  tree.write("audits/registry.json",
             R"({"scopes": [{"path": ".", "last_reviewed": "2026-11-02", "next_review": "2099-12-31"},)"
             R"( {"path": "sub", "contract": "sub/AGENTS.md", "last_reviewed": "2026-11-20", "next_review": "2099-12-31"}]})");
  commit(tree);
  result("dashboard.write", tree.root());
  ASSERT_EQ(text_at(result("validate", tree.root()), {"valid"}), "true");
  const std::string broken = "{\n  \"a\": 1,\n  \"b\" 2\n}\n";
  const std::string placed = "expected `:` at line 3 column 7";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"work/completed/001-count-words/work-item.json", {"work.json-invalid|" + placed}},
      {"evidence/runs/EV-001.json", {"evidence.json-invalid|" + placed}},
      {"assurance/mappings/change-review.json", {"assurance.json-invalid|" + placed}},
      {"governance/verification.json", {"verification.json-invalid|verification contract is not valid JSON: " + placed}},
      {"governance/owners.json",
       {"owners.unreadable|governance/owners.json is not valid JSON",
        "work.unknown-owner-scope|unknown owner_scope 'core'",
        "work.unknown-affected-scope|unknown affected_scope 'governance'"}},
      {"governance/invariants.json",
       {"invariants.unreadable|governance/invariants.json is not valid JSON",
        "assurance.unknown-invariant|assurance mapping references unknown invariant 'INV-001'"}},
      {"governance/frozen-surface.json", {"frozen-surface.unreadable|governance/frozen-surface.json is not valid JSON"}},
      {"audits/registry.json",
       {"audit-registry.unreadable|audits/registry.json is not valid JSON",
        "contract.unregistered|nested contract is not registered in audits/registry.json"}},
      {"governance/adopters.json", {"adopters.unreadable|governance/adopters.json is not valid JSON"}},
  };
  for (const auto& [path, expected] : cases) {
    const std::set<std::string> findings = findings_with(tree, path, broken);
    for (const std::string& finding : expected) EXPECT_TRUE(findings.count(finding)) << path << ": " << finding;
    for (const std::string& finding : findings)  // a fixed message names no place
      EXPECT_FALSE(finding.find(".unreadable|") != std::string::npos && finding.find(" line ") != std::string::npos)
          << path << ": " << finding;
  }
  // The words of a missing file are the same.
  EXPECT_TRUE(findings_with(tree, "governance/owners.json", std::nullopt)
                  .count("owners.unreadable|governance/owners.json is not valid JSON"));
}

// The README's words on the store's siblings: a file or a tracked directory
// of such a name is the repository's, in the graph and never removed; a link
// is in no graph (the links check above).
void check_links_in_the_readme(const graph::testing::TempTree& tree) {
  check_links(tree);
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string file = "zul.building-" + ended + "-3";
  const std::string directory = "zul.previous-" + ended + "-4";
  tree.write(file, "a file\n");
  tree.write(directory + "/x.txt", "tracked\n");
  commit(tree);
  result("graph.build", tree.root());
  EXPECT_TRUE(fs::is_regular_file(tree.root() / file));
  EXPECT_TRUE(fs::is_regular_file(tree.root() / directory / "x.txt"));
  const json::Value graph = result("graph", tree.root());
  for (const std::string& id : {"file:" + file, "dir:" + directory, "file:" + directory + "/x.txt"})
    EXPECT_NE(graph.get("nodes")->get(id), nullptr) << id;
  EXPECT_EQ(graph.get("nodes")->get("file:zul.building-1-2"), nullptr);
  EXPECT_EQ(graph.get("nodes")->get("dir:zul.building-1-2"), nullptr);
}

// The README's words on leftovers: a sibling directory is one once no
// process holds its lock and no process of its id that started before its
// clock reading runs; a declaration's copy only when it is a regular file of
// exactly such a name that git does not track.
void check_leftovers_in_the_readme(const graph::testing::TempTree& tree) {
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string copy = "governance/.zul-capability.json.tmp-" + ended + "-";
  tree.write("src/lib.rs", "pub fn f() {}\n");
  tree.write(copy + "1-0", "tracked\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  const std::uint64_t before = static_cast<std::uint64_t>(platform::unix_time_ns());
  const graph::testing::RunningProcess reused;  // started after `before`
  const std::uint64_t after = static_cast<std::uint64_t>(platform::unix_time_ns());
  const std::string taken = "zul.building-" + std::to_string(reused.id()) + "-" + std::to_string(before - 60'000'000'000);
  const std::string running = "zul.previous-" + std::to_string(reused.id()) + "-" + std::to_string(after + 1'000'000'000);
  const std::string locked = "zul.previous-" + ended + "-" + std::to_string(after);
  for (const std::string& directory : {taken, running, locked}) tree.write(directory + "/nodes/shard-0000.jsonl", "\n");
  const platform::WriterLock held = platform::WriterLock::hold(root / locked);
  EXPECT_TRUE(held.held());
  tree.write(copy + "2-0", "left\n");          // a leftover
  tree.write(copy + "3-0/x", "a directory\n");  // not a regular file
  tree.write(copy + "4-0x", "another name\n");   // not exactly such a name
  result("graph.update", root);
  EXPECT_FALSE(fs::exists(root / taken));
  EXPECT_TRUE(fs::exists(root / running));
  EXPECT_TRUE(fs::exists(root / locked));
  EXPECT_FALSE(fs::exists(root / (copy + "2-0")));
  for (const std::string& kept : {copy + "1-0", copy + "3-0/x", copy + "4-0x"})
    EXPECT_TRUE(fs::is_regular_file(root / kept)) << kept;
}

// The engine's answer to `operation` on `root`, run with TMPDIR set to
// `tmpdir` in its environment only.
json::Value result_with_tmpdir(const std::string& operation, const fs::path& root, const std::string& params,
                               const fs::path& tmpdir) {
  std::string extra = "\"root\":";
  json::append_quoted(extra, root.string());
  const std::string request = testing::request(operation, extra + ",\"params\":" + params);
  const graph::testing::TempTree scratch;
  const fs::path out = scratch.root() / "answer.json";
  graph::testing::run_shell("printf '%s' " + graph::testing::shell_quote(request) +
                            " | TMPDIR=" + graph::testing::shell_quote(tmpdir.string()) + " " +
                            graph::testing::shell_quote(VANTOREL_ENGINE_PATH) + " > " +
                            graph::testing::shell_quote(out.string()));
  auto answer = json::parse(graph::testing::read_file(out));
  EXPECT_TRUE(answer.ok()) << graph::testing::read_file(out);
  const json::Value* found = answer.ok() ? answer->get("result") : nullptr;
  return found != nullptr ? *found : json::Value();
}

// The guide's words: a contract kept in a TMPDIR inside the repository counts
// (the reference's check) and is checked as anywhere else: unregistered, it
// fails a change's validation as it does with TMPDIR elsewhere.
void check_tmpdir_inside_in_the_guide(const graph::testing::TempTree& tree) {
  check_tmpdir_inside(tree);
  const fs::path root = tree.root();
  tree.write("tmp/loose/AGENTS.md", "# Not registered\n");
  const graph::testing::TempTree elsewhere;
  const std::string params = R"({"title":"Loose","date":"2026-12-02"})";
  const std::string refused = "post-state validation failed: nested contract is not registered in audits/registry.json";
  for (const fs::path& tmpdir : {root / "tmp", elsewhere.root()}) {
    const json::Value created = result_with_tmpdir("work.create", root, params, tmpdir);
    EXPECT_EQ(text_at(created, {"rolled_back"}), "true") << tmpdir << json::write_compact(created);
    EXPECT_NE(json::write_compact(created).find(refused), std::string::npos) << tmpdir << json::write_compact(created);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "tmp")) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"loose", "notes"}));
}

// Every file-system step taken while installed: "<step> <path>".
struct StepRecorder : platform::FsFaults {
  std::vector<std::string> steps;
  std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
    steps.push_back(std::to_string(static_cast<int>(step)) + " " + path.string());
    return std::nullopt;
  }
};

// The guide's words: the change past the read limit is refused (the
// reference's check) before anything of it is read or written: once the
// repository is loaded, planning and applying it read no target and change
// nothing.
void check_oversized_target_in_the_guide(const graph::testing::TempTree& tree) {
  check_oversized_target(tree);
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  mutation::PlanDraft draft =
      mutation::draft_mutation(repository::load_repository(handle), mutation::CreateWorkItem("Big", "2026-12-01"));
  draft.max_target_bytes = 100;
  StepRecorder recorder;
  platform::FsFaults* previous = platform::install_fs_faults(&recorder);
  const mutation::MutationPlan plan = mutation::complete_plan(std::move(draft));
  const mutation::MutationOutcome outcome = mutation::apply_plan(plan);
  platform::install_fs_faults(previous);
  EXPECT_FALSE(outcome.rolled_back);
  ASSERT_EQ(outcome.diagnostics.size(), 1u);
  EXPECT_EQ(outcome.diagnostics[0].code, "mutation.apply-failed");
  EXPECT_EQ(recorder.steps, std::vector<std::string>{});
  EXPECT_EQ(graph::testing::read_file(tree.root() / "audits/reports/dashboard.md"), std::string(101, 'x'));
  EXPECT_FALSE(fs::exists(tree.root() / "work"));
}

// A lock file deleted while a request holds the lock: a request that comes
// after makes a new file, locks it, and waits for the holder on the git
// directory; it runs once the holder lets go.
void check_deleted_lock_file(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  const fs::path git_dir = tree.root() / ".git";
  const fs::path lock = git_dir / "vantorel-mutation.lock";
  // Held as a request holds it: the file, then the git directory.
  const int file_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int directory_fd = ::open(git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(file_fd >= 0 && directory_fd >= 0);
  ASSERT_EQ(::flock(file_fd, LOCK_EX), 0);
  ASSERT_EQ(::flock(directory_fd, LOCK_EX), 0);
  struct stat held {};
  struct stat directory {};
  EXPECT_EQ(::fstat(file_fd, &held), 0);
  EXPECT_EQ(::fstat(directory_fd, &directory), 0);
  EXPECT_TRUE(fs::remove(lock));

  testing::Answer answer;
  std::thread request([&] { answer = testing::call("graph.build", tree.root()); });
  std::string waiter;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waiter.empty() && std::chrono::steady_clock::now() < give_up) {
    waiter = testing::flock_process(directory.st_ino, true);
    if (waiter.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(waiter.empty()) << "the request did not wait for the holder";
  struct stat made {};
  EXPECT_EQ(::stat(lock.c_str(), &made), 0) << "the request made no new lock file";
  EXPECT_NE(made.st_ino, held.st_ino);
  if (!waiter.empty()) {
    EXPECT_EQ(testing::flock_process(made.st_ino, false, waiter), waiter) << "the new file is not locked";
  }
  EXPECT_FALSE(fs::exists(tree.root() / "zul")) << "the request ran while the lock was held";
  ::close(file_fd);
  ::close(directory_fd);
  request.join();
  EXPECT_EQ(answer.exit_code, 0) << answer.out;
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "zul" / "manifest.json"));
}

// A finding's field that quotes a member's name of 64 KiB is cut as a long
// message is, at 4096 bytes.
void check_member_bounds(const graph::testing::TempTree& tree) {
  const std::string name(64 * 1024, 'a');
  tree.write("governance/verification.json",
             R"({"$schema":"s","version":1,"execution_policy":{"local_primary":true,"hosted_ci_default":false,)"
             R"("hosted_cd_default":false},"profiles":{")" + name + R"(":{"description":"d","steps":[{"id":"t"}]}}})");
  const json::Value answer = result("validate", tree.root());
  const json::Array* listed = answer.get("diagnostics") != nullptr ? answer.get("diagnostics")->as_array() : nullptr;
  ASSERT_NE(listed, nullptr);
  std::size_t cut = 0;
  for (const json::Value& finding : *listed) {
    const std::string field = text_at(finding, {"field"});
    if (field.rfind("profiles/" + name.substr(0, 100), 0) != 0) continue;
    ++cut;
    const std::string whole = "profiles/" + name + "/steps/0";
    EXPECT_EQ(field, whole.substr(0, 4096) + "\u2026(" + std::to_string(whole.size() - 4096) + " bytes cut)");
    EXPECT_TRUE(field.ends_with("\u2026(61457 bytes cut)"))
        << field.substr(field.size() > 100 ? field.size() - 100 : 0);
    EXPECT_LE(text_at(finding, {"message"}).size(), 2048u + 30u);
  }
  EXPECT_GT(cut, 0u) << json::write_compact(answer).substr(0, 500);
}

// Findings that quote long values: the list ends at 4 MiB of them, and says
// so; the counts count them all.
void check_listed_bytes(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  std::string steps = "0";
  for (int i = 1; i < 1000; ++i) steps += ",0";
  std::string profiles;
  for (const char letter : {'A', 'B', 'C'})
    profiles += std::string(profiles.empty() ? "" : ",") + "\"" + std::string(64 * 1024, letter) +
                R"(":{"description":"d","steps":[)" + steps + "]}";
  tree.write("governance/verification.json",
             R"({"$schema":"s","version":1,"execution_policy":{"local_primary":true,"hosted_ci_default":false,)"
             R"("hosted_cd_default":false},"profiles":{)" + profiles + "}}");
  const testing::Answer answer = testing::call("validate", tree.root());
  const json::Value validated = testing::result_of(answer);
  EXPECT_EQ(text_at(validated, {"error_count"}), "6003");
  const json::Array* listed =
      validated.get("diagnostics") != nullptr ? validated.get("diagnostics")->as_array() : nullptr;
  ASSERT_NE(listed, nullptr);
  // "about 650", in "an answer of 8 MB", which carries them twice.
  EXPECT_GT(listed->size(), 600u);
  EXPECT_LT(listed->size(), 700u);
  EXPECT_GT(answer.out.size(), 7'500'000u);
  EXPECT_LE(answer.out.size(), 2 * 4194304u + 65536u);
  const std::size_t left_out = 6003 - (listed->size() - 1);
  EXPECT_EQ(text_at(listed->back(), {"message"}),
            std::to_string(left_out) +
                " more diagnostics are not listed: an answer lists at most 4194304 bytes of findings; error_count "
                "and warning_count count them all");
  EXPECT_EQ(text_at((*listed)[0], {"severity"}), "error");
}

// 10,001 warnings before the one error in path order: the error is listed,
// and a change that it rolls back names it first, within 16 KiB.
void check_errors_listed_first(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  // One warning per reference: an external reference with a token in its query.
  std::string references;
  for (int i = 0; i < 10001; ++i)
    references += std::string(i > 0 ? "," : "") +
                  R"({"kind":"external_reference","sensitivity":"ordinary","external":{"system":"s",)"
                  R"("identifier":"i","reference":"https://example.com/?token=)" + std::to_string(i) + R"("}})";
  std::string mapping = graph::testing::read_file(tree.root() / "assurance/mappings/change-review.json");
  const std::string evidence = R"("evidence_refs": [)";
  const std::size_t at = mapping.find(evidence);
  ASSERT_NE(at, std::string::npos);
  mapping.insert(at + evidence.size(), references + ",");
  tree.write("assurance/mappings/change-review.json", mapping);
  // The error, at a path after the mapping's.
  tree.write("evidence/runs/EV-9.json",
             R"({"id":"EV-9","timestamp":"2026-11-20T10:15:00Z","work_item":"404","result":"passed",)"
             R"("commands":[],"artifacts":[],"environment":{}})");
  commit(tree);
  const fs::path root = tree.root();
  result("dashboard.write", root);
  const json::Value answer = result("validate", root);
  EXPECT_EQ(text_at(answer, {"valid"}), "false");
  EXPECT_EQ(text_at(answer, {"error_count"}), "1");
  EXPECT_EQ(text_at(answer, {"warning_count"}), "10001");
  const json::Array* listed = answer.get("diagnostics") != nullptr ? answer.get("diagnostics")->as_array() : nullptr;
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->size(), 10001u);
  EXPECT_EQ(text_at((*listed)[9999], {"code"}), "evidence.unknown-work-item");
  EXPECT_EQ(text_at((*listed)[9999], {"severity"}), "error");
  EXPECT_EQ(text_at((*listed)[10000], {"message"}),
            "2 more diagnostics are not listed: an answer lists at most 10000; error_count and warning_count count "
            "them all");

  const json::Value created = result("work.create", root, R"({"title":"Blocked","date":"2026-12-01"})");
  EXPECT_EQ(text_at(created, {"rolled_back"}), "true");
  const json::Array* diagnostics = created.get("diagnostics") ? created.get("diagnostics")->as_array() : nullptr;
  ASSERT_TRUE(diagnostics != nullptr && !diagnostics->empty()) << json::write_compact(created).substr(0, 500);
  const std::string failed = text_at(diagnostics->front(), {"message"});
  EXPECT_EQ(failed.rfind("post-state validation failed: unknown work_item '404'; mapping 'change-review'", 0), 0u)
      << failed.substr(0, 300);
  EXPECT_LE(failed.size(), std::string("post-state validation failed: ").size() + 16 * 1024);
  EXPECT_TRUE(failed.ends_with("; and 9887 more findings not named here, 0 of them errors"))
      << failed.substr(failed.size() > 100 ? failed.size() - 100 : 0);
  EXPECT_FALSE(fs::exists(root / "work" / "active" / "003-blocked"));
}

// One warning before the one error in path order, and both fit: a change
// that the error rolls back names it first all the same.
void check_errors_named_first(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  std::string mapping = graph::testing::read_file(tree.root() / "assurance/mappings/change-review.json");
  const std::string evidence = R"("evidence_refs": [)";
  const std::size_t at = mapping.find(evidence);
  ASSERT_NE(at, std::string::npos);
  mapping.insert(at + evidence.size(),
                 R"({"kind":"external_reference","sensitivity":"ordinary","external":{"system":"s",)"
                 R"("identifier":"i","reference":"https://example.com/?token=1"}},)");
  tree.write("assurance/mappings/change-review.json", mapping);
  tree.write("evidence/runs/EV-9.json",
             R"({"id":"EV-9","timestamp":"2026-11-20T10:15:00Z","work_item":"404","result":"passed",)"
             R"("commands":[],"artifacts":[],"environment":{}})");
  commit(tree);
  result("dashboard.write", tree.root());
  const json::Value validated = result("validate", tree.root());
  const json::Array* listed =
      validated.get("diagnostics") != nullptr ? validated.get("diagnostics")->as_array() : nullptr;
  ASSERT_TRUE(listed != nullptr && listed->size() == 2u) << json::write_compact(validated).substr(0, 500);
  EXPECT_EQ(text_at((*listed)[0], {"severity"}), "warning");  // the answer's order: the mapping's path first
  const json::Value created = result("work.create", tree.root(), R"({"title":"Blocked","date":"2026-12-01"})");
  EXPECT_EQ(text_at(created, {"rolled_back"}), "true");
  const json::Array* diagnostics = created.get("diagnostics") ? created.get("diagnostics")->as_array() : nullptr;
  ASSERT_TRUE(diagnostics != nullptr && !diagnostics->empty()) << json::write_compact(created).substr(0, 500);
  EXPECT_EQ(text_at(diagnostics->front(), {"message"}),
            "post-state validation failed: unknown work_item '404'; " + text_at((*listed)[0], {"message"}));
}

// A request of 10,001 paths under a frozen surface, and under the root's
// contract: 10,000 are listed, the constraints before the other facts. With
// a long reason, each finding's message is cut, and the list ends at 4 MiB
// of them, the first in the answer's order.
void check_analyze_bounds(const graph::testing::TempTree& tree) {
  tree.write("AGENTS.md", "# Contract\n");
  std::string paths;
  for (int i = 0; i < 10001; ++i) paths += std::string(i > 0 ? "," : "") + "\"src/f" + std::to_string(i) + ".rs\"";
  auto analyzed = [&](const std::string& reason) {
    tree.write("governance/frozen-surface.json",
               R"({"version":1,"protected":[{"glob":"src/*","reason":")" + reason + R"("}]})");
    return result("analyze", tree.root(), R"({"candidate_paths":[)" + paths + "]}");
  };
  const json::Value answer = analyzed("r");
  const json::Array* findings = answer.get("findings") != nullptr ? answer.get("findings")->as_array() : nullptr;
  ASSERT_NE(findings, nullptr);
  ASSERT_EQ(findings->size(), 10000u);
  // The next id, 9,999 frozen-surface constraints; 10,001 contract facts and
  // 2 constraints are left out.
  EXPECT_EQ(text_at(answer, {"not_listed"}), "10003");
  EXPECT_EQ(text_at(findings->front(), {"code"}), "next-work-id");
  for (std::size_t i = 1; i < findings->size(); ++i) {
    ASSERT_EQ(text_at((*findings)[i], {"code"}), "frozen.intersection") << i;
  }

  const std::string reason(3000, 'r');
  const json::Value cut = analyzed(reason);
  const json::Array* listed = cut.get("findings") != nullptr ? cut.get("findings")->as_array() : nullptr;
  ASSERT_NE(listed, nullptr);
  ASSERT_LT(listed->size(), 10000u);
  EXPECT_LE(json::write_compact(*cut.get("findings")).size(), 4194304u);
  EXPECT_EQ(text_at(cut, {"not_listed"}), std::to_string(20003 - listed->size()));
  EXPECT_EQ(text_at(listed->front(), {"code"}), "next-work-id");
  // The frozen-surface constraints that come first by message, each cut.
  std::vector<std::string> all;
  for (int i = 0; i < 10001; ++i) all.push_back("src/f" + std::to_string(i) + ".rs");
  std::sort(all.begin(), all.end());
  for (std::size_t i = 1; i < listed->size(); ++i) {
    const std::string whole = "candidate path '" + all[i - 1] + "' intersects frozen surface 'src/*': " + reason;
    ASSERT_EQ(text_at((*listed)[i], {"message"}),
              whole.substr(0, 2048) + "\u2026(" + std::to_string(whole.size() - 2048) + " bytes cut)")
        << i;
  }
  // Below the bound every finding is listed and there is no "not_listed".
  const json::Value few = result("analyze", tree.root(), R"({"candidate_paths":["src/a.rs","docs/b.md"]})");
  EXPECT_EQ(few.get("not_listed"), nullptr);
  EXPECT_EQ(few.get("findings")->as_array()->size(), 4u) << json::write_compact(few).substr(0, 300);
}

// A candidate in a cycle that names its prerequisite 3,000 times: one
// "dependency.cycle" finding resting on each naming, the first ones named
// within 65536 bytes (before 1,000 of them).
void check_analyze_basis(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  std::string depends;
  for (int i = 0; i < 3000; ++i) depends += std::string(i > 0 ? "," : "") + "\"002\"";
  const json::Value answer =
      result("analyze", tree.root(), R"({"candidate_id":"001","depends_on":[)" + depends + "]}");
  const json::Array* findings = answer.get("findings") != nullptr ? answer.get("findings")->as_array() : nullptr;
  ASSERT_NE(findings, nullptr);
  std::size_t cycles = 0;
  for (const json::Value& finding : *findings) {
    const std::string code = text_at(finding, {"code"});
    const json::Array& basis = *finding.get("basis")->as_array();
    EXPECT_LE(basis.size(), 1000u) << code;
    if (code != "dependency.cycle") continue;
    ++cycles;
    EXPECT_EQ(basis.size(), 762u);
    EXPECT_EQ(text_at(finding, {"basis_not_listed"}), "2238");
    // As written, each record with the comma after it.
    std::size_t bytes = 0;
    for (const json::Value& record : basis) {
      EXPECT_EQ(text_at(record, {"id"}), "002");
      bytes += json::write_compact(record).size() + 1;
    }
    EXPECT_LE(bytes, 65536u);
    EXPECT_GT(bytes + bytes / basis.size(), 65536u);
  }
  EXPECT_EQ(cycles, 1u);
}

// A work-item change under a frozen surface of 3,400 entries matching every
// path, the first with a reason of a mebibyte (first in the list's order
// too): 10,200 findings, 10,000 listed, the cut reason among them, and
// nothing written.
void check_work_item_change_bounds(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  std::string entries = R"({"glob":"**","reason":")" + std::string(1 << 20, 'a') + "\"}";
  for (int i = 1; i < 3400; ++i) entries += R"(,{"glob":"**","reason":"r)" + std::to_string(i) + "\"}";
  tree.write("governance/frozen-surface.json", R"({"version":1,"protected":[)" + entries + "]}");
  commit(tree);
  const testing::Answer answer =
      testing::call("work.create", tree.root(), R"({"title":"Frozen","date":"2026-12-01"})");
  const json::Value created = testing::result_of(answer);
  EXPECT_EQ(text_at(created, {"success"}), "false");
  EXPECT_EQ(text_at(created, {"rolled_back"}), "false");
  const json::Array* listed = created.get("diagnostics") ? created.get("diagnostics")->as_array() : nullptr;
  ASSERT_TRUE(listed != nullptr && listed->size() == 10001u) << answer.out.substr(0, 500);
  std::map<std::string, std::size_t> per_path;
  std::size_t cut = 0;
  for (std::size_t i = 0; i + 1 < listed->size(); ++i) {
    const json::Value& finding = (*listed)[i];
    ASSERT_EQ(text_at(finding, {"code"}), "mutation.frozen-surface") << i;
    EXPECT_EQ(text_at(finding, {"blocking"}), "true");
    ++per_path[text_at(finding, {"path"})];
    const std::string message = text_at(finding, {"message"});
    if (message.ends_with(" bytes cut)")) ++cut;
    EXPECT_LE(message.size(), 2048u + 30u);
  }
  EXPECT_EQ(cut, 3u);  // the long reason, once per file written
  // The list's order: the dashboard's findings, then the README's, then the
  // record's as far as they fit.
  EXPECT_EQ(per_path["audits/reports/dashboard.md"], 3400u);
  EXPECT_EQ(per_path["work/active/003-frozen/README.md"], 3400u);
  EXPECT_EQ(per_path["work/active/003-frozen/work-item.json"], 3200u);
  const json::Value& last = listed->back();
  EXPECT_EQ(text_at(last, {"code"}), "diagnostics.not-listed");
  EXPECT_EQ(text_at(last, {"blocking"}), "false");
  EXPECT_EQ(text_at(last, {"message"}), "200 more diagnostics are not listed: an answer lists at most 10000");
  const json::Array* own = answer.response.get("diagnostics")->as_array();
  ASSERT_EQ(own->size(), 10001u);
  EXPECT_EQ(text_at(own->front(), {"severity"}), "error");
  EXPECT_EQ(text_at(own->back(), {"severity"}), "info");
  EXPECT_FALSE(fs::exists(tree.root() / "work/active/003-frozen"));
}

// A `.git` file that names a directory of half a mebibyte: the lock's
// failure quotes its first bytes.
void check_lock_failure_cut(const graph::testing::TempTree& tree) {
  tree.write(".git", "gitdir: /" + std::string(512 * 1024, 'd') + "\n");
  const testing::Answer answer =
      testing::call("work.create", tree.root(), R"({"title":"Locked","date":"2026-12-01"})");
  const json::Array* own = answer.response.get("diagnostics")->as_array();
  ASSERT_TRUE(own != nullptr && own->size() == 1u) << answer.out.substr(0, 300);
  EXPECT_EQ(text_at(own->front(), {"code"}), "mutation.lock-failed");
  const std::string message = text_at(own->front(), {"message"});
  EXPECT_EQ(message.rfind("cannot take the repository's lock: " + (tree.root() / ".git").string() + " names '/ddd", 0),
            0u)
      << message.substr(0, 200);
  EXPECT_LE(message.size(), 2048u + 30u);
  EXPECT_TRUE(message.ends_with(" bytes cut)")) << message.substr(message.size() > 100 ? message.size() - 100 : 0);
  EXPECT_LT(answer.out.size(), 8192u);
}

// "dashboard.write" under the repository's lock, leaving a page whose bytes
// would not change as it is.
void check_dashboard_write_lock(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  commit(tree);
  const fs::path page = tree.root() / "audits/reports/dashboard.md";
  result("dashboard.write", tree.root());
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::lstat(page.c_str(), &st), 0);
    return st.st_ino;
  };
  const auto before = inode();
  result("dashboard.write", tree.root());
  EXPECT_EQ(inode(), before);
  const fs::path lock = tree.root() / ".git" / "vantorel-mutation.lock";
  fs::remove(lock);
  fs::create_directory(lock);
  tree.write("audits/reports/dashboard.md", "stale\n");
  EXPECT_EQ(testing::own_code(testing::call("dashboard.write", tree.root()).response), "mutation.lock-failed");
  EXPECT_EQ(graph::testing::read_file(page), "stale\n");
}

// A TMPDIR that is not there: the answer names it.
void check_missing_tmpdir(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  commit(tree);
  const fs::path missing = tree.root() / "missing";
  const testing::Answer created = [&] {
    const testing::ScopedTmpdir nowhere(missing);
    return testing::call("work.create", tree.root(), R"({"title":"Plan","date":"2026-12-01"})");
  }();
  EXPECT_EQ(testing::own_code(created.response), "mutation.dashboard-render") << created.out;
  EXPECT_NE(created.out.find("cannot make the planner's scratch copy in TMPDIR " + missing.string() + ": "),
            std::string::npos)
      << created.out;
}

// The declaration that cannot be written once the new store is in place.
void check_capability_io(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  result("graph.build", tree.root());
  const std::string before = graph::testing::read_file(tree.root() / "zul/manifest.json");
  tree.write("src/lib.rs", "pub fn f() {}\npub fn g() {}\n");
  // `governance` a file: the declaration cannot be written there.
  tree.remove("governance");
  tree.write("governance", "a file\n");
  const testing::Answer built = testing::call("graph.build", tree.root());
  EXPECT_EQ(testing::own_code(built.response), "graph.capability-io") << built.out;
  EXPECT_NE(built.out.find("capability record I/O error: governance/zul-capability.json: "), std::string::npos)
      << built.out;
  EXPECT_NE(built.out.find("; the new store is in place, the declaration as it was: run \\\"graph.build\\\" "
                           "again once it can be written"),
            std::string::npos)
      << built.out;
  EXPECT_NE(graph::testing::read_file(tree.root() / "zul/manifest.json"), before);
  for (const auto& entry : fs::directory_iterator(tree.root()))
    EXPECT_NE(entry.path().filename().string().rfind("zul.", 0), 0u) << entry.path();
}

// A disable killed between its declaration and its move: warned of, and
// finished by the next request that takes the lock; its mark alone, with
// the declaration never changed, keeps the store.
void check_unfinished_disable(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  result("graph.build", tree.root());
  const fs::path mark = tree.root() / ".git" / "vantorel-mutation.disabling";
  const std::string enabled = graph::testing::read_file(tree.root() / "governance/zul-capability.json");
  tree.write(".git/vantorel-mutation.disabling", "");
  (void)testing::call("dashboard.write", tree.root());  // a request that takes the lock, whatever it answers
  EXPECT_TRUE(fs::exists(tree.root() / "zul/manifest.json"));
  EXPECT_FALSE(fs::exists(mark));
  std::string disabled = enabled;
  disabled.replace(disabled.find("\"enabled\""), 9, "\"disabled\"");
  tree.write("governance/zul-capability.json", disabled);
  for (const char* operation : {"validate", "graph.status"}) {
    const testing::Answer answer = testing::call(operation, tree.root());
    EXPECT_NE(testing::warning(answer.response, "graph.disable-unfinished").value_or("")
                  .find("governance/zul-capability.json says \"disabled\" while the store zul/ is still in place"),
              std::string::npos)
        << operation << ": " << answer.out;
  }
  tree.write(".git/vantorel-mutation.disabling", "");
  const testing::Answer finished = testing::call("dashboard.write", tree.root());
  EXPECT_EQ(testing::warning(finished.response, "graph.disable-finished"),
            "the store zul/ was removed: a \"graph.disable\" whose process ended before it was done had declared the "
            "graph disabled in governance/zul-capability.json, and this request finished it; commit the removal, or "
            "run \"graph.build\" to enable the graph again")
      << finished.out;
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(testing::warning(testing::call("graph.status", tree.root()).response, "graph.disable-unfinished"), std::nullopt);
}

constexpr std::string_view kPartialCoverage =
    R"({"state":"partial","reason":"one or more declarations had a syntax error the grammar could not fully recover from"})";

// The ids of the graph's symbols and imports whose id begins with `prefix`.
std::vector<std::string> semantic_ids(const json::Value& graph, std::string_view prefix) {
  std::vector<std::string> ids;
  for (const json::Member& node : *graph.get("nodes")->as_object())
    if (node.key.starts_with(prefix)) ids.push_back(node.key);
  return ids;
}

// A TypeScript interface whose generic call signatures end in `end` (a line
// break only, or a ";" before it), and a class after it.
std::string call_signatures(std::string_view end) {
  return "export interface Handler {\n  <T>(value: T): T" + std::string(end) + "\n  <U>(value: U, extra: string): U" +
         std::string(end) +
         "\n  get(key: string): { value: string }\n  set(key: string): void\n}\nexport class Store {\n  load() {}\n}\n";
}

// A partial file loses what its grammar set aside; "graph.context" of the
// file lists what was found.
void check_partial_files(const graph::testing::TempTree& tree) {
  tree.write("src/bare.ts", call_signatures(""));
  tree.write("src/ended.ts", call_signatures(";"));
  commit(tree);
  const fs::path root = tree.root();
  const json::Value build = result("graph.build", root);
  EXPECT_EQ(coverage_in(build, "src/bare.ts"), kPartialCoverage);
  EXPECT_EQ(coverage_in(build, "src/ended.ts"), R"({"state":"complete"})");
  const json::Value graph = result("graph", root);
  const std::vector<std::string> found = {"symbol:typescript:src/bare.ts:interface:Handler",
                                          "symbol:typescript:src/bare.ts:method:load"};
  EXPECT_EQ(semantic_ids(graph, "symbol:typescript:src/bare.ts:"), found);
  EXPECT_EQ(semantic_ids(graph, "symbol:typescript:src/ended.ts:"),
            (std::vector<std::string>{"symbol:typescript:src/ended.ts:Store:method:load",
                                      "symbol:typescript:src/ended.ts:class:Store",
                                      "symbol:typescript:src/ended.ts:interface:Handler"}));
  const json::Value context = result("graph.context", root, R"({"node_id":"file:src/bare.ts"})");
  std::vector<std::string> defined;
  for (const json::Value& relation : *context.get("result")->get("direct_relations")->as_array())
    if (text_at(relation, {"kind"}) == "defines") defined.push_back(text_at(relation, {"to"}));
  std::sort(defined.begin(), defined.end());
  EXPECT_EQ(defined, found);
}

// What the script adapter makes of class expressions, abstract classes,
// declarations without a body, and import texts.
void check_script_declarations(const graph::testing::TempTree& tree) {
  tree.write("src/shapes.ts",
             "export abstract class Base {\n  abstract run(): void\n  helper() {}\n}\n"
             "export abstract class Other {\n  helper() {}\n}\n"
             "const Anon = class {\n  inner() {}\n}\n"
             "declare function ambient(x: number): void\n"
             "export function overload(a: string): void\n"
             "export function overload(a: any) {}\n"
             "declare module \"m\" {\n  function inModule(): void\n}\n");
  tree.write("src/imports.ts",
             "import { a } from './a' // note\nimport { b } from \"./b\"; // note\nimport x = require('m')\n"
             "const y = require('n')\n");
  commit(tree);
  const json::Value graph = result("graph", tree.root());
  EXPECT_EQ(semantic_ids(graph, "symbol:typescript:src/shapes.ts:"),
            (std::vector<std::string>{"symbol:typescript:src/shapes.ts:function:overload",
                                      "symbol:typescript:src/shapes.ts:method:helper",
                                      "symbol:typescript:src/shapes.ts:method:inner"}));
  std::vector<std::string> helpers;
  for (const json::Value& edge : *graph.get("edges")->as_array())
    if (text_at(edge, {"to"}) == "symbol:typescript:src/shapes.ts:method:helper")
      helpers.push_back(text_at(edge, {"kind"}) + " @" + text_at(edge, {"location", "start_row"}));
  EXPECT_EQ(helpers, (std::vector<std::string>{"defines @2", "defines @5"}));
  std::vector<std::string> imports = semantic_ids(graph, "import:src/imports.ts:");
  std::sort(imports.begin(), imports.end());
  EXPECT_EQ(imports, (std::vector<std::string>{"import:src/imports.ts:import x = require('m')",
                                               "import:src/imports.ts:import { a } from './a' // note",
                                               "import:src/imports.ts:import { b } from \"./b\";"}));
}

// What the Rust adapter makes of items declared inside macro invocations
// (nothing, the file complete all the same) and of a test attribute with
// arguments (a function).
void check_rust_macro_bodies_and_test_arguments(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs",
             "pin_project! {\n    pub struct Pinned<F> {\n        #[pin]\n        inner: F,\n    }\n}\n"
             "define_rejection! {\n    pub struct MissingJson;\n    pub enum Rejected { A }\n}\n"
             "opaque_future! {\n    pub type ResponseFuture = Ready<u8>;\n    pub fn hidden() {}\n}\n"
             "pub struct Outside;\n"
             "#[tokio::test]\nasync fn plain() {}\n"
             "#[tokio::test(flavor = \"multi_thread\")]\nasync fn threaded() {}\n"
             "#[tokio::test(start_paused = true)]\nasync fn paused() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  EXPECT_EQ(coverage_in(result("graph.build", root), "src/lib.rs"), R"({"state":"complete"})");
  const json::Value graph = result("graph", root);
  std::vector<std::string> symbols;
  for (const std::string& id : semantic_ids(graph, "symbol:rust:src/lib.rs:"))
    symbols.push_back(id + " " + text_at(*graph.get("nodes")->get(id), {"symbol_kind"}) + " " +
                      text_at(*graph.get("nodes")->get(id), {"node_role"}));
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"symbol:rust:src/lib.rs:function:paused function null",
                                               "symbol:rust:src/lib.rs:function:threaded function null",
                                               "symbol:rust:src/lib.rs:test:plain test test_target",
                                               "symbol:rust:src/lib.rs:type:Outside type null"}));
  for (const char* name : {"Pinned", "MissingJson", "Rejected", "ResponseFuture", "hidden"}) {
    const json::Value search = result("graph.search", root, std::string(R"({"text":")") + name + "\"}");
    EXPECT_EQ(text_at(search, {"status", "coverage"}), "complete") << name;
    EXPECT_EQ(ids_of(search.get("result")->get("matches")), std::vector<std::string>{}) << name;
  }
}

// The capability state "graph.status" answers.
std::string declared(const fs::path& root) { return text_at(result("graph.status", root), {"capability_state"}); }

// "graph.update" declares the graph enabled when it writes a store, after a
// disable too; a no_op writes nothing.
void check_update_enables(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  result("graph.disable", root);
  EXPECT_EQ(declared(root), "explicit_disabled");
  const json::Value rebuilt = result("graph.update", root);
  EXPECT_EQ(text_at(rebuilt, {"mode"}) + " " + text_at(rebuilt, {"fallback_reason"}), "full_fallback graph_absent");
  EXPECT_EQ(declared(root), "explicit_enabled");
  std::string declaration = graph::testing::read_file(root / "governance" / "zul-capability.json");
  replace_all(declaration, "\"enabled\"", "\"disabled\"");
  tree.write("governance/zul-capability.json", declaration);
  EXPECT_EQ(text_at(result("graph.update", root), {"mode"}), "no_op");
  EXPECT_EQ(declared(root), "explicit_disabled");
  tree.write("src/lib.rs", "pub fn f() {}\npub fn g() {}\n");
  EXPECT_EQ(text_at(result("graph.update", root), {"mode"}), "incremental");
  EXPECT_EQ(declared(root), "explicit_enabled");
}

// What a shell command run in `dir` prints.
std::string printed_in(const fs::path& dir, const std::string& command) {
  const graph::testing::TempTree scratch;
  const fs::path out = scratch.root() / "out";
  EXPECT_EQ(graph::testing::run_shell("cd " + graph::testing::shell_quote(dir.string()) + " && " + command + " > " +
                                      graph::testing::shell_quote(out.string()) + " 2>&1"),
            0)
      << command;
  return graph::testing::read_file(out);
}

// Files git ignores are in the store: the digest of an ignored .env, the
// symbols of an ignored source, a virtual environment that ignores itself
// (as `python -m venv` makes it) unless its folder is `.venv`; a clone finds
// the committed store stale, and a build in the clone describes the tracked
// files only.
void check_ignored_files_in_the_store(const graph::testing::TempTree& tree) {
  tree.write(".gitignore", ".env\nscratch.py\n.venv/\n");
  tree.write(".env", "TOKEN=abc\n");
  tree.write("scratch.py", "def scratch_helper():\n    pass\n");
  const std::string site = "lib/python3.12/site-packages/vendored/__init__.py";
  for (const std::string venv : {"venv/", ".venv/"}) {
    tree.write(venv + ".gitignore", "*\n");
    tree.write(venv + "pyvenv.cfg", "home = /usr/bin\n");
    tree.write(venv + site, "def vendored():\n    pass\n");
  }
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  const json::Value manifest = result("graph.build", root);
  EXPECT_NE(json::write_compact(manifest).find("\"relative_path\":\".env\",\"language\":null,\"coverage\":{\"state\":"
                                               "\"skipped\",\"reason\":\"unsupported_language\"},\"nodes_emitted\":0,"
                                               "\"edges_emitted\":0,\"source_digest\":\"" +
                                               digest::sha256_hex("TOKEN=abc\n") + "\""),
            std::string::npos);
  const json::Value graph = result("graph", root);
  for (const std::string& id : std::vector<std::string>{"symbol:python:scratch.py:function:scratch_helper",
                                                        "file:venv/pyvenv.cfg", "file:venv/.gitignore",
                                                        "symbol:python:venv/" + site + ":function:vendored"})
    EXPECT_NE(graph.get("nodes")->get(id), nullptr) << id;
  for (const json::Member& node : *graph.get("nodes")->as_object())
    EXPECT_EQ(node.key.find(".venv"), std::string::npos) << node.key;
  const std::string listed = printed_in(root, "git status --short --ignored");
  for (const char* line : {"!! .env\n", "!! scratch.py\n", "!! venv/\n", "!! .venv/\n"})
    EXPECT_NE(listed.find(line), std::string::npos) << listed;
  graph::testing::git(root, "add -A");
  graph::testing::git(root, "commit -qm store");
  const graph::testing::TempTree clone;
  graph::testing::git(clone.root(), "clone -q " + graph::testing::shell_quote(root.string()) + " .");
  EXPECT_EQ(text_at(result("graph.status", clone.root()), {"freshness"}), "stale");
  const json::Value clean = result("graph.build", clone.root());
  for (const std::string& path : std::vector<std::string>{".env", "venv/" + site})
    EXPECT_EQ(coverage_in(clean, path), "no entry") << path;
  EXPECT_EQ(text_at(result("graph.status", clone.root()), {"freshness"}), "fresh");
}

// The ids of a search's matches.
std::vector<std::string> found_ids(const fs::path& root, const std::string& text) {
  std::string params = "{\"text\":";
  json::append_quoted(params, text);
  return ids_of(result("graph.search", root, params + "}").get("result")->get("matches"));
}

// A store whose manifest was given the tree's fingerprint is fresh with the
// facts it holds; an update keeps them for every file it does not parse
// again; a build derives them anew.
void check_forged_store(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  tree.write("README.md", "# r\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  tree.write("src/lib.rs", "pub fn f() {}\npub fn g() {}\n");
  testing::give_manifest_the_trees_fingerprint(root, "src/lib.rs");
  const std::string g = "symbol:rust:src/lib.rs:function:g";
  for (const char* operation : {"graph.status", "graph.verify"})
    EXPECT_EQ(text_at(result(operation, root), {"freshness"}), "fresh") << operation;
  EXPECT_EQ(found_ids(root, g), std::vector<std::string>());
  tree.write("README.md", "# r, changed\n");
  const json::Value updated = result("graph.update", root);
  EXPECT_EQ(text_at(updated, {"mode"}) + " " + text_at(updated, {"files_modified"}), "incremental 1");
  EXPECT_EQ(found_ids(root, g), std::vector<std::string>());
  result("graph.build", root);
  EXPECT_EQ(found_ids(root, g), std::vector<std::string>{g});
}

// A manifest that is a link is never followed: no store; "validate" says
// nothing of the declaration.
void check_manifest_link(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  const graph::testing::TempTree aside;
  fs::rename(root / "zul" / "manifest.json", aside.root() / "manifest.json");
  fs::create_symlink(aside.root() / "manifest.json", root / "zul" / "manifest.json");
  auto graph_findings = [&] {
    std::vector<std::string> codes;
    for (const std::string& code : codes_of(testing::call("validate", root)))
      if (code.starts_with("graph.")) codes.push_back(code);
    return codes;
  };
  const json::Value linked = result("graph.status", root);
  EXPECT_EQ(text_at(linked, {"freshness"}) + " " + text_at(linked, {"capability_state"}), "corrupt enabled_missing");
  EXPECT_EQ(ids_of(linked.get("diagnostics"), "code"),
            std::vector<std::string>{"graph.capability-enabled-but-missing"});
  EXPECT_EQ(graph_findings(), std::vector<std::string>());
  tree.write("governance/zul-capability.json", "{\n");
  EXPECT_EQ(graph_findings(), std::vector<std::string>());
  fs::remove(root / "governance" / "zul-capability.json");
  const json::Value undeclared = result("graph.status", root);
  EXPECT_EQ(text_at(undeclared, {"freshness"}) + " " + text_at(undeclared, {"capability_state"}),
            "absent legacy_absent");
}

// A link where `.gitattributes` or the store belongs, leading out of the
// root here, is named and left as it is, and nothing is written through it.
void check_links_where_the_store_writes(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  const graph::testing::TempTree outside;
  outside.write("attributes", "*.png binary\n");
  fs::create_symlink(outside.root() / "attributes", root / ".gitattributes");
  const json::Value attributes = testing::call("graph.build", root).response;
  EXPECT_EQ(testing::own_code(attributes), "graph.io");
  EXPECT_EQ(testing::own_message(attributes),
            ".gitattributes is a symbolic link: the engine neither writes through it nor replaces it");
  fs::remove(root / ".gitattributes");
  fs::create_directory_symlink(outside.root(), root / "zul");
  for (const char* operation : {"graph.build", "graph.disable"}) {
    const json::Value store = testing::call(operation, root).response;
    EXPECT_EQ(testing::own_code(store), "graph.io") << operation;
    EXPECT_EQ(testing::own_message(store),
              "zul is a symbolic link: the engine neither writes through it nor replaces it")
        << operation;
  }
  EXPECT_EQ(graph::testing::read_file(outside.root() / "attributes"), "*.png binary\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.root()), fs::directory_iterator()), 1);
}

// "graph.search" cuts its matches at max_nodes before paging; the warning on
// every page says more matched; a cursor sent again with a higher max_nodes
// goes on past the cut.
void check_search_bounds(const graph::testing::TempTree& tree) {
  for (int i = 0; i < 250; ++i) tree.write("src/needle_" + std::to_string(1000 + i) + ".txt", "n\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  const std::string cap =
      "search matched more than max_nodes bound (200); results are paginated from the same deterministic order";
  // Every page from `cursor` on: the ids, and the cursor that fetched the last page.
  auto pages = [&](std::string cursor, const std::string& bounds) {
    std::vector<std::string> ids;
    std::string last_cursor;
    for (int page = 0; page < 20; ++page) {
      std::string params = R"({"text":"needle","bounds":{)" + bounds;
      if (!cursor.empty()) params += std::string(bounds.empty() ? "" : ",") + R"("cursor":")" + cursor + "\"";
      const json::Value envelope = result("graph.search", root, params + "}}");
      const std::vector<std::string> warnings = warnings_of(envelope);
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), cap), bounds.empty() ? 1 : 0) << page;
      for (const std::string& id : ids_of(envelope.get("result")->get("matches"))) ids.push_back(id);
      last_cursor = cursor;
      const json::Value* next = envelope.get("next_cursor");
      EXPECT_EQ(text_at(envelope, {"truncated"}), next != nullptr ? "true" : "false");
      if (next == nullptr) break;
      cursor = *next->as_string();
    }
    return std::pair{ids, last_cursor};
  };
  const auto [capped, last] = pages("", "");
  EXPECT_EQ(capped.size(), 200u);
  const auto [rest, unused] = pages(last, R"("max_nodes":1000)");
  EXPECT_EQ(rest.size(), 100u);
  EXPECT_EQ(rest.front(), capped[150]);
  const std::string node_count = text_at(*result("graph.status", root).get("manifest"), {"node_count"});
  EXPECT_EQ(pages("", R"("max_nodes":)" + node_count).first.size(), 250u);
}

// Which variables of its environment the engine reads, and which reach git.
void check_environment(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  const fs::path root = tree.root();
  const std::string real_git = [] {
    std::string found = printed_in("/", "command -v git");
    return found.substr(0, found.find('\n'));
  }();
  // A git that writes down its environment, then runs the real one.
  const graph::testing::TempTree bin;
  const fs::path dump = bin.root() / "environment";
  bin.write("git", "#!/bin/sh\nenv >> " + graph::testing::shell_quote(dump.string()) + "\nexec " +
                       graph::testing::shell_quote(real_git) + " \"$@\"\n");
  // And one in a directory named by a relative entry of PATH, which is passed over.
  const fs::path relative_marker = bin.root() / "relative-git-ran";
  bin.write("rel/git", "#!/bin/sh\ntouch " + graph::testing::shell_quote(relative_marker.string()) + "\nexit 1\n");
  for (const char* program : {"git", "rel/git"})
    fs::permissions(bin.root() / program, fs::perms::owner_all);
  const std::vector<std::string> removed = {
      "GIT_DIR", "GIT_WORK_TREE", "GIT_CEILING_DIRECTORIES", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
      "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_PREFIX",
      "GIT_ICASE_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_LITERAL_PATHSPECS", "GIT_TRACE",
      "GIT_TRACE_SETUP", "GIT_TRACE_PERFORMANCE", "GIT_TRACE_PACK_ACCESS", "GIT_TRACE_PACKET", "GIT_TRACE_SHALLOW",
      "GIT_TRACE_CURL", "GIT_TRACE_REFS", "GIT_TRACE_FSMONITOR", "GIT_TRACE_OF_A_LATER_GIT", "GIT_GRAFT_FILE",
      "GIT_SHALLOW_FILE", "GIT_REPLACE_REF_BASE", "GIT_EXEC_PATH", "GIT_EXTERNAL_DIFF", "GIT_PAGER",
      "GIT_A_LATER_VARIABLE", "VANTOREL_OF_THE_CALLER", "LD_PRELOAD"};
  const std::vector<std::pair<std::string, std::string>> set = {{"GIT_TERMINAL_PROMPT", "0"},
                                                                {"GIT_OPTIONAL_LOCKS", "0"},
                                                                {"GIT_ALLOW_PROTOCOL", ""},
                                                                {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "1"},
                                                                {"GIT_TRACE2", "0"},
                                                                {"GIT_TRACE2_EVENT", "0"},
                                                                {"GIT_TRACE2_PERF", "0"},
                                                                {"LC_ALL", "C"}};
  std::vector<std::pair<std::string, std::optional<std::string>>> caller = {
      {"PATH", "rel:" + bin.root().string() + ":" + std::getenv("PATH")}, {"XDG_CONFIG_HOME", "/as/set"}};
  for (const std::string& name : removed) caller.emplace_back(name, "/nowhere");
  for (const auto& [name, value] : set) caller.emplace_back(name, "set by the caller");
  std::string extra = "\"root\":";
  json::append_quoted(extra, root.string());
  {
    const testing::ScopedEnvironment environment(caller);
    const testing::EngineRun run = testing::run_engine(testing::request("graph.build", extra), bin.root());
    EXPECT_EQ(run.exit_code, 0) << run.out;
  }
  EXPECT_FALSE(fs::exists(relative_marker));
  const std::string seen = "\n" + graph::testing::read_file(dump);
  ASSERT_NE(seen, "\n") << "git never ran";
  for (const std::string& name : removed) EXPECT_EQ(seen.find("\n" + name + "="), std::string::npos) << name;
  for (const auto& [name, value] : set) {
    EXPECT_NE(seen.find("\n" + name + "=" + value + "\n"), std::string::npos) << name;
    EXPECT_EQ(seen.find("\n" + name + "=set by the caller\n"), std::string::npos) << name;
  }
  EXPECT_NE(seen.find("\nXDG_CONFIG_HOME=/as/set\n"), std::string::npos);
  // The user's configuration reaches git: its ignore rules refuse a build,
  // whether HOME or GIT_CONFIG_GLOBAL names it. The trace2 it asks for
  // stands before none of git's words.
  const graph::testing::TempTree home;
  home.write("ignore", "zul/\n");
  home.write(".gitconfig", "[core]\n\texcludesFile = " + (home.root() / "ignore").string() +
                               "\n[trace2]\n\tnormalTarget = 2\n\teventTarget = 2\n\tperfTarget = 2\n");
  const std::string config = (home.root() / ".gitconfig").string();
  using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;
  for (const Variables& variables :
       {Variables{{"HOME", home.root().string()}, {"GIT_CONFIG_GLOBAL", std::nullopt}},
        Variables{{"GIT_CONFIG_GLOBAL", config}},
        // With PATH unset, git is looked for in /usr/local/bin, /usr/bin and /bin.
        Variables{{"PATH", std::nullopt}, {"GIT_CONFIG_GLOBAL", config}}}) {
    const testing::ScopedEnvironment environment(variables);
    EXPECT_EQ(testing::own_code(testing::call("graph.build", root).response), "graph.enablement-ignored")
        << variables.front().first;
  }
  {
    const graph::testing::TempTree above;
    fs::create_directories(above.root() / ".git");
    fs::create_directories(above.root() / "gov");
    const testing::ScopedEnvironment environment({{"HOME", home.root().string()}, {"GIT_CONFIG_GLOBAL", std::nullopt}});
    const json::Value refused = testing::call("graph.build", above.root() / "gov").response;
    EXPECT_EQ(testing::own_code(refused), "mutation.lock-failed");
    const std::string said = testing::own_message(refused);
    EXPECT_NE(said.find(" (\"not a git repository (or any of the parent directories): .git\"), "), std::string::npos)
        << said;
  }
  // A TMPDIR that is not an absolute path is passed over for /tmp.
  const graph::testing::TempTree example;
  fs::copy(kSourceDir / "examples" / "governed-repo", example.root(), fs::copy_options::recursive);
  commit(example);
  const testing::ScopedTmpdir relative_tmpdir("no-such-relative-directory");
  const json::Value created = result("work.create", example.root(), R"({"title":"Plan","date":"2026-12-01"})");
  EXPECT_EQ(text_at(created, {"success"}), "true") << json::write_compact(created);
}

// The owners of a repository with many top-level entries: one pattern for
// each entry git tracks, and no catch-all, which overlaps every other scope.
void check_owners_per_entry(const graph::testing::TempTree& tree) {
  for (const char* file : {"README.md", "Makefile", ".github/workflows/ci.yml", "src/lib.rs", "docs/guide/a.md"})
    tree.write(file, "x\n");
  commit(tree);
  const fs::path root = tree.root();
  std::vector<std::string> patterns;
  std::istringstream entries(printed_in(root, "git ls-files | cut -d/ -f1 | sort -u"));
  for (std::string entry; std::getline(entries, entry);)
    patterns.push_back(fs::is_directory(root / entry) ? entry + "/*" : entry);
  EXPECT_EQ(patterns, (std::vector<std::string>{".github/*", "Makefile", "README.md", "docs/*", "src/*"}));
  auto owners_findings = [&](const std::string& extra_scope) {
    std::string scopes = R"({"id":"code","paths":[)";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (i == 2) scopes += R"(]},{"id":"docs","paths":[)";
      else if (i > 0) scopes += ",";
      json::append_quoted(scopes, patterns[i]);
    }
    tree.write("governance/owners.json",
               R"({"enforce_tracked_path_ownership":true,"scopes":[)" + scopes + "]}" + extra_scope + "]}");
    std::vector<std::string> codes;
    for (const std::string& code : codes_of(testing::call("validate", root)))
      if (code.starts_with("owners.")) codes.push_back(code);
    return codes;
  };
  EXPECT_EQ(owners_findings(""), std::vector<std::string>());
  EXPECT_EQ(owners_findings(R"(,{"id":"all","paths":["*"]})"),
            std::vector<std::string>(5, "owners.overlapping-tracked-path"));
}

// "graph.orient" of the repository on a larger one: the cut of the
// context's other relations warns, and takes nothing from orient's answer.
void check_orient_on_a_larger_repository(const graph::testing::TempTree& tree) {
  tree.write("pyproject.toml", "[project]\nname = \"big\"\n");
  for (int i = 0; i < 401; ++i) tree.write("pkg/m" + std::to_string(i) + ".py", "x = 1\n");
  tree.write("web/types.ts", call_signatures(""));
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  const std::string selector = R"({"selector":{"type":"node_id","value":"repository"})";
  const json::Value orient = result("graph.orient", root, selector + "}");
  EXPECT_EQ(warnings_of(orient), (std::vector<std::string>{"direct relation facts exceed max_edges bound (400)",
                                                           std::string(kPartialWarning), std::string(kFixtureNote),
                                                           std::string(kPartialWarning)}));
  const std::string edges = text_at(*result("graph.status", root).get("manifest"), {"edge_count"});
  const std::string wide = R"(,"bounds":{"max_edges":)" + edges + "}}";
  const json::Value whole = result("graph.orient", root, selector + wide);
  EXPECT_EQ(warnings_of(whole), (std::vector<std::string>{std::string(kPartialWarning), std::string(kFixtureNote),
                                                          std::string(kPartialWarning)}));
  EXPECT_EQ(json::write_compact(*orient.get("result")), json::write_compact(*whole.get("result")));
  const json::Value context = result("graph.context", root, R"({"node_id":"repository")" + wide);
  const std::size_t relations = context.get("result")->get("containment")->as_array()->size() +
                                context.get("result")->get("direct_relations")->as_array()->size();
  EXPECT_GT(relations, 401u);
  std::size_t paged = 0;
  std::string cursor;
  for (int page = 0; page < 20; ++page) {
    std::string bounds = R"({"max_edges":)" + edges;
    if (!cursor.empty()) bounds += R"(,"cursor":")" + cursor + "\"";
    const json::Value envelope =
        result("graph.neighbors", root, R"({"node_id":"repository","bounds":)" + bounds + "}}");
    EXPECT_EQ(warnings_of(envelope), std::vector<std::string>{std::string(kPartialWarning)});
    paged += envelope.get("result")->get("relations")->as_array()->size();
    const json::Value* next = envelope.get("next_cursor");
    if (next == nullptr) break;
    cursor = *next->as_string();
  }
  EXPECT_EQ(paged, relations);
  EXPECT_EQ(coverage_in(*result("graph.status", root).get("manifest"), "web/types.ts"), kPartialCoverage);
}

// An update of a tree with a partial file: "partial", which is fresh, and
// the queries answer.
void check_partial_update(const graph::testing::TempTree& tree) {
  tree.write("web/types.ts", call_signatures(""));
  tree.write("README.md", "# r\n");
  commit(tree);
  const fs::path root = tree.root();
  result("graph.build", root);
  tree.write("README.md", "# r, changed\n");
  EXPECT_EQ(text_at(result("graph.update", root), {"freshness"}), "partial");
  EXPECT_EQ(text_at(result("graph.status", root), {"freshness"}), "partial");
  const json::Value found = result("graph.search", root, R"({"text":"Handler"})");
  EXPECT_EQ(text_at(found, {"status", "durable_freshness"}) + " " + text_at(found, {"status", "coverage"}),
            "fresh partial");
  EXPECT_EQ(ids_of(found.get("result")->get("matches")),
            std::vector<std::string>{"symbol:typescript:web/types.ts:interface:Handler"});
  EXPECT_EQ(warnings_of(found), std::vector<std::string>{std::string(kPartialWarning)});
}

// The "belongs_to_workspace" relations of the graph, "from -> to", sorted.
std::vector<std::string> workspace_relations(const fs::path& root) {
  const json::Value graph = result("graph", root);
  std::vector<std::string> relations;
  for (const json::Value& edge : *graph.get("edges")->as_array())
    if (text_at(edge, {"kind"}) == "belongs_to_workspace")
      relations.push_back(text_at(edge, {"from"}) + " -> " + text_at(edge, {"to"}));
  std::sort(relations.begin(), relations.end());
  return relations;
}

// A workspace monorepo: a file belongs to the nearest folder above it that
// holds a manifest, so a package's files to the package's folder and only
// the others to `repository`; without a manifest at the root, those others
// belong to nothing.
void check_files_of_a_workspace(const graph::testing::TempTree& tree) {
  tree.write("package.json", R"({"name": "mono", "workspaces": ["packages/*"]})");
  tree.write("packages/a/package.json", R"({"name": "a"})");
  tree.write("packages/a/src/index.ts", "export const a = 1;\n");
  tree.write("crates/core/Cargo.toml", "[package]\nname = \"core\"\nversion = \"0.1.0\"\n");
  tree.write("crates/core/src/lib.rs", "pub fn f() {}\n");
  tree.write("tools/py/pyproject.toml", "[project]\nname = \"tools\"\n");
  tree.write("tools/py/run.py", "x = 1\n");
  tree.write("scripts/release.ts", "export const r = 1;\n");
  commit(tree);
  const fs::path root = tree.root();
  const std::vector<std::string> in_their_folders = {
      "file:crates/core/Cargo.toml -> dir:crates/core", "file:crates/core/src/lib.rs -> dir:crates/core",
      "file:packages/a/package.json -> dir:packages/a", "file:packages/a/src/index.ts -> dir:packages/a",
      "file:tools/py/pyproject.toml -> dir:tools/py",   "file:tools/py/run.py -> dir:tools/py"};
  std::vector<std::string> expected = in_their_folders;
  expected.push_back("file:package.json -> repository");
  expected.push_back("file:scripts/release.ts -> repository");
  expected.push_back("manifest:packages/a/package.json -> manifest:package.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(workspace_relations(root), expected);
  fs::remove(root / "package.json");
  EXPECT_EQ(workspace_relations(root), in_their_folders);
}

// What makes a source partial, and what it keeps: a syntax error wherever
// it lies, valid TypeScript the grammar takes for one, a tree deeper than
// 512 levels; the declarations and imports found around them stay.
void check_what_makes_a_file_partial(const graph::testing::TempTree& tree) {
  const std::string complete = R"({"state":"complete"})";
  struct Case {
    std::string path;
    std::string text;
    bool partial;
    std::vector<std::string> kept;  // the file's imports, then its symbols, each in id order
  };
  // An interface or object type with one member of the given type, between
  // an import and the declarations after it.
  const auto options = [](std::string_view declaration, std::string_view member) {
    return "import { a } from \"./a\";\n" + std::string(declaration) + " {\n  name: string;\n  " +
           std::string(member) + ";\n}\nexport function load(o: Options) {}\nexport class Store {\n  save() {}\n}\n";
  };
  const auto kept_of = [](const std::string& path, std::string_view options_id) {
    return std::vector<std::string>{"import:" + path + ":import { a } from \"./a\";",
                                    "symbol:typescript:" + path + ":Store:method:save",
                                    "symbol:typescript:" + path + ":class:Store",
                                    "symbol:typescript:" + path + ":function:load",
                                    "symbol:typescript:" + path + ":" + std::string(options_id)};
  };
  // n arrays nested in `const a = [...];`: the outermost is at depth 3 (the
  // root at 0), the innermost one's brackets at depth n + 3.
  const auto nested = [](std::size_t n) {
    return "function before() {}\nconst a = " + std::string(n, '[') + std::string(n, ']') +
           ";\nfunction after() {}\n";
  };
  const std::vector<Case> cases = {
      {"optional.ts", options("export interface Options", R"(p?: import("m").T[])"), true,
       kept_of("optional.ts", "interface:Options")},
      {"required.ts", options("export interface Options", R"(p: import("m").T[])"), true,
       kept_of("required.ts", "interface:Options")},
      {"object.ts", options("export type Options =", R"(p?: import("m").T[])"), true,
       kept_of("object.ts", "type_alias:Options")},
      {"generic.ts", options("export interface Options", R"(p?: Array<import("m").T>)"), false,
       kept_of("generic.ts", "interface:Options")},
      {"single.ts", options("export interface Options", R"(p?: import("m").T)"), false,
       kept_of("single.ts", "interface:Options")},
      {"body.js", "function broken() {\n  let = ;\n}\nfunction after() {}\n", true,
       {"symbol:javascript:body.js:function:after", "symbol:javascript:body.js:function:broken"}},
      {"between.js", "function before() {}\nlet = ;\nfunction after() {}\n", true,
       {"symbol:javascript:between.js:function:before"}},  // what follows the error is set aside
      {"deepest.js", nested(509), false,
       {"symbol:javascript:deepest.js:function:after", "symbol:javascript:deepest.js:function:before"}},
      {"deeper.js", nested(510), true,
       {"symbol:javascript:deeper.js:function:after", "symbol:javascript:deeper.js:function:before"}},
  };
  for (const Case& c : cases) tree.write(c.path, c.text);
  commit(tree);
  const fs::path root = tree.root();
  const json::Value build = result("graph.build", root);
  const json::Value graph = result("graph", root);
  for (const Case& c : cases) {
    EXPECT_EQ(coverage_in(build, c.path), c.partial ? std::string(kPartialCoverage) : complete) << c.path;
    std::vector<std::string> kept = semantic_ids(graph, "import:" + c.path + ":");
    const std::string language = c.path.ends_with(".ts") ? "typescript" : "javascript";
    for (std::string& id : semantic_ids(graph, "symbol:" + language + ":" + c.path + ":")) kept.push_back(id);
    EXPECT_EQ(kept, c.kept) << c.path;
  }
}

// A class's constructor, getters and setters are methods; a getter and its
// setter are one node with a "defines" relation for each declaration.
void check_class_accessors(const graph::testing::TempTree& tree) {
  struct Case {
    std::string path;
    std::string language;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"point.js", "javascript",
       "export class Point {\n  constructor(x) { this._x = x; }\n  get x() { return this._x; }\n"
       "  set x(v) { this._x = v; }\n}\n"},
      {"point.ts", "typescript",
       "export class Point {\n  constructor(private _x: number) {}\n  get x(): number { return this._x; }\n"
       "  set x(v: number) { this._x = v; }\n}\n"},
  };
  for (const Case& c : cases) tree.write(c.path, c.text);
  commit(tree);
  const json::Value graph = result("graph", tree.root());
  for (const Case& c : cases) {
    const std::string prefix = "symbol:" + c.language + ":" + c.path + ":";
    EXPECT_EQ(semantic_ids(graph, prefix), (std::vector<std::string>{prefix + "Point:method:constructor",
                                                                     prefix + "Point:method:x", prefix + "class:Point"}))
        << c.path;
    for (std::string_view method : {"Point:method:constructor", "Point:method:x"})
      EXPECT_EQ(text_at(*graph.get("nodes")->get(prefix + std::string(method)), {"symbol_kind"}), "method")
          << c.path << " " << method;
    std::vector<std::string> accessors;
    for (const json::Value& edge : *graph.get("edges")->as_array())
      if (text_at(edge, {"to"}) == prefix + "Point:method:x")
        accessors.push_back(text_at(edge, {"kind"}) + " @" + text_at(edge, {"location", "start_row"}));
    EXPECT_EQ(accessors, (std::vector<std::string>{"defines @2", "defines @3"})) << c.path;
  }
}

// A killed "dashboard.write" leaves its copy of the page, a store writer a
// copy of ".gitattributes": left out of the graph, warned of, and removed by
// the next request that takes the lock, unless git tracks them.
void check_writers_copies(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string copy = "audits/reports/.dashboard.md.tmp-" + ended + "-1-0";
  const std::string tracked = "audits/reports/.dashboard.md.tmp-" + ended + "-2-0";
  const std::string attributes = "..gitattributes.tmp-" + ended + "-1-1";
  tree.write(tracked, "committed\n");
  commit(tree);
  result("graph.build", tree.root());
  tree.write(copy, "# half a page\n");
  tree.write(attributes, "* -text\n");
  for (const char* operation : {"validate", "graph.status"}) {
    const testing::Answer answer = testing::call(operation, tree.root());
    EXPECT_EQ(testing::warning(answer.response, "dashboard.leftover"),
              "dashboard leftover '" + copy +
                  "' of a writer that no longer runs: the next request that takes the lock removes it; do not "
                  "commit it")
        << operation << ": " << answer.out;
    EXPECT_EQ(testing::warning(answer.response, "graph.store-leftover"),
              "store leftover '" + attributes +
                  "' of a writer that no longer runs: the next request that takes the lock removes it; do not "
                  "commit it")
        << operation << ": " << answer.out;
  }
  EXPECT_EQ(text_at(result("graph.status", tree.root()), {"freshness"}), "fresh");
  (void)testing::call("dashboard.write", tree.root());
  EXPECT_FALSE(fs::exists(tree.root() / copy));
  EXPECT_FALSE(fs::exists(tree.root() / attributes));
  EXPECT_TRUE(fs::exists(tree.root() / tracked));
}

// A disable whose mark cannot be made goes on, and says so.
void check_unmarked_disable(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  result("graph.build", tree.root());
  const fs::path mark = tree.root() / ".git" / "vantorel-mutation.disabling";
  fs::create_directory(mark);
  const testing::Answer disabled = testing::call("graph.disable", tree.root());
  EXPECT_EQ(text_at(testing::result_of(disabled), {"disabled"}), "true") << disabled.out;
  EXPECT_EQ(testing::warning(disabled.response, "graph.disable-unmarked"),
            "the mark of this disable could not be made beside the repository's lock (" + mark.string() +
                ": Is a directory (os error 21)): it went on without it, so had it been cut short between declaring "
                "the graph disabled and moving the store aside, no request would have finished it (\"validate\" "
                "would warn \"graph.disable-unfinished\"; send \"graph.disable\" again)")
      << disabled.out;
  EXPECT_FALSE(fs::exists(tree.root() / "zul"));
}

// A disable that cannot be finished (its store cannot be moved aside) is
// said, and the mark stays for the next request.
void check_disable_not_finished(const graph::testing::TempTree& tree) {
  tree.write("src/lib.rs", "pub fn f() {}\n");
  commit(tree);
  result("graph.build", tree.root());
  ASSERT_TRUE(graph::store::write_capability_disabled(tree.root()).ok());
  tree.write(".git/vantorel-mutation.disabling", "");
  struct RefuseTheStoresMove : platform::FsFaults {
    std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
      if (step == platform::FsStep::Rename && path.filename() == "zul") return platform::OsError{EBUSY};
      return std::nullopt;
    }
  } refuse;
  platform::FsFaults* previous = platform::install_fs_faults(&refuse);
  const json::Value answer = vantorel::testing::respond_in_process(
      vantorel::testing::request_on("dashboard.write", tree.root()));
  platform::install_fs_faults(previous);
  EXPECT_EQ(testing::warning(answer, "graph.disable-unfinished"),
            "a \"graph.disable\" whose process ended before it was done left governance/zul-capability.json saying "
            "\"disabled\" while the store zul/ is still in place, and finishing it failed (graph.io: Device or "
            "resource busy (os error 16)): the next request that takes the lock tries again; or run \"graph.build\" "
            "to enable the graph again")
      << json::write_compact(answer);
  EXPECT_TRUE(fs::exists(tree.root() / "zul/manifest.json"));
  EXPECT_TRUE(fs::exists(tree.root() / ".git/vantorel-mutation.disabling"));
}

// Where the temporary directory lies inside the repository and git refuses
// the checkout, an ended planner's copy there is kept and named, once, in
// the answer of each request that would have removed it, as a warning that
// blocks nothing; a copy of the dashboard is kept and warned of likewise.
// The findings of `code` in an answer, as their paths.
std::vector<std::string> paths_of(const testing::Answer& answer, std::string_view code) {
  std::vector<std::string> paths;
  if (const json::Value* list = answer.response.get("diagnostics"))
    for (const json::Value& d : *list->as_array())
      if (text_at(d, {"code"}) == code) paths.push_back(text_at(d, {"path"}));
  return paths;
}

// git sees the root where the engine does: a core.worktree moves nothing
// of a root that holds the ".git", and makes no answer below the top; the
// tracked names are matched as they are; a ".git" above that git takes for
// none refuses every lock.
void check_git_view_of_the_root(const graph::testing::TempTree& tree) {
  const fs::path repo = tree.root() / "repo";
  tree.write("repo/governance/owners.json",
             R"({"scopes": [{"id": "core", "paths": ["src/*", "governance/*", "gov/*"]},)"
             R"( {"id": "odd", "paths": ["*zzq*"]}], "enforce_tracked_path_ownership": true})");
  tree.write("repo/src/a\"zzq.rs", "x\n");
  tree.write("repo/src/tab\tzzq.rs", "x\n");
  tree.write("repo/unowned.txt", "x\n");
  tree.write("repo/gov/x.txt", "x\n");
  graph::testing::git(repo, "init -q");
  graph::testing::git(repo, "add -A");
  graph::testing::git(repo, "commit -qm records");
  graph::testing::git(repo, "config core.worktree ../..");
  const testing::Answer validated = testing::call("validate", repo);
  EXPECT_EQ(paths_of(validated, "owners.unowned-tracked-path").size(), 1u) << validated.out;
  EXPECT_NE(validated.out.find("tracked path 'unowned.txt' has no owner scope"), std::string::npos) << validated.out;
  EXPECT_EQ(paths_of(validated, "owners.overlapping-tracked-path").size(), 2u) << validated.out;
  EXPECT_NE(validated.out.find("tracked path 'src/a\\\"zzq.rs' has multiple owner scopes: core, odd"),
            std::string::npos)
      << validated.out;

  const fs::path gov = repo / "gov";
  const testing::Answer refused = testing::call("graph.build", gov);
  EXPECT_EQ(testing::own_code(refused.response), "mutation.lock-failed") << refused.out;
  EXPECT_NE(refused.out.find("cannot take the repository's lock: git sees " + gov.string() +
                             " as the folder 'repo/gov/' of a work tree whose top, " + tree.root().string() +
                             ", holds no .git naming its git directory"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(gov / "zul"));
  graph::testing::git(repo, "config --unset core.worktree");

  // A pipe where the ".git" above stands.
  fs::rename(repo / ".git", tree.root() / "git-aside");
  ASSERT_EQ(::mkfifo((repo / ".git").c_str(), 0600), 0);
  const testing::Answer none = testing::call("graph.build", gov);
  EXPECT_EQ(testing::own_code(none.response), "mutation.lock-failed") << none.out;
  EXPECT_NE(none.out.find("cannot take the repository's lock: git finds no repository for " + gov.string() +
                          " (\\\"not a git repository (or any of the parent directories): .git\\\"), though " +
                          (repo / ".git").string() + " stands above it"),
            std::string::npos)
      << none.out;
  EXPECT_FALSE(fs::exists(gov / "zul"));
  EXPECT_EQ(paths_of(testing::call("validate", gov), "mutation.lock-failed").size(), 1u);
  fs::remove(repo / ".git");
  fs::rename(tree.root() / "git-aside", repo / ".git");
}

// The commit that recorded a run is the oldest that adds it at its path,
// whatever git's configuration says; a committed run whose recording is not
// found is an error; an uncommitted one, and a repository without a commit,
// give nothing.
void check_recording_rule(const graph::testing::TempTree& tree) {
  const auto run = [&](const std::string& id) {
    tree.write("evidence/runs/" + id + ".json",
               R"({"id":")" + id + R"(","timestamp":"2099-01-01T00:00:00Z","timestamp_basis":"git-recording",)"
               R"("work_item":"001","result":"passed","commands":[],"artifacts":[],"environment":{}})");
  };
  const auto late = [&] {
    std::vector<std::string> paths =
        paths_of(testing::call("validate", tree.root()), "evidence.timestamp-after-recording");
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  graph::testing::git(tree.root(), "init -q");
  run("EV-NEW");
  EXPECT_EQ(paths_of(testing::call("validate", tree.root()), "evidence.recording-unknown"),
            std::vector<std::string>{});
  EXPECT_EQ(late(), std::vector<std::string>{});
  const auto git = [&](const std::string& args) { graph::testing::git(tree.root(), args); };
  const auto commit_all = [&](const std::string& message) {
    git("add -A");
    git("commit -qm " + message);
  };
  run("EV-ROOT");
  run("EV-OLD");
  fs::remove(tree.root() / "evidence" / "runs" / "EV-NEW.json");
  commit_all("root");
  git("mv evidence/runs/EV-OLD.json evidence/runs/EV-MOVED.json");
  run("EV-MOVED");
  commit_all("moved");
  git("checkout -q -b side");
  tree.write("side.txt", "side\n");
  commit_all("side");
  git("checkout -q -");
  git("merge -q --no-ff --no-commit side");
  run("EV-MERGE");
  commit_all("merge");
  run("EV-LATER");
  git("config log.showRoot false");
  git("config diff.renames copies");
  git("config color.ui always");
  git("config i18n.logOutputEncoding UTF-16");
  git("config format.pretty oneline");
  // A setting git deprecated, which it warns of on every command.
  git("config core.fsyncObjectFiles true");
  const std::vector<std::string> recorded = {"evidence/runs/EV-MERGE.json", "evidence/runs/EV-MOVED.json",
                                             "evidence/runs/EV-ROOT.json"};
  EXPECT_EQ(late(), recorded);
  git("config --unset core.fsyncObjectFiles");
  // The same setting in the user's own configuration, and the caller's.
  const fs::path global = tree.root().parent_path() / (tree.root().filename().string() + "-gitconfig");
  vantorel::testing::write_file(global, "[core]\n\tfsyncObjectFiles = true\n");
  const testing::ScopedEnvironment caller({{"GIT_CONFIG_GLOBAL", global.string()},
                                           {"GIT_CONFIG_COUNT", "2"},
                                           {"GIT_CONFIG_KEY_0", "log.showRoot"},
                                           {"GIT_CONFIG_VALUE_0", "false"},
                                           {"GIT_CONFIG_KEY_1", "color.diff"},
                                           {"GIT_CONFIG_VALUE_1", "always"}});
  EXPECT_EQ(late(), recorded);
}

// A run recorded by the second of three commits, 30 days late, and one 90
// days later than the last commit, each commit's author date years after
// its committer date: judged on the whole history, with a replacement and
// a commit-graph file that show another one; unknown with a graft and in a
// clone of any depth until the whole history is fetched; and with a HEAD
// naming a missing commit.
void check_cut_history(const graph::testing::TempTree& tree) {
  const auto git = [&](const fs::path& root, const std::string& args) { graph::testing::git(root, args); };
  const auto commit_at = [&](const char* date, const std::string& message) {
    const testing::ScopedEnvironment dated({{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", "2030-01-01T00:00:00Z"}});
    git(tree.root(), "add -A");
    git(tree.root(), "commit -qm " + message);
  };
  const auto run = [&](const std::string& id, const std::string& timestamp) {
    tree.write("evidence/runs/" + id + ".json",
               R"({"id":")" + id + R"(","timestamp":")" + timestamp + R"(","timestamp_basis":"git-recording",)"
               R"("work_item":"001","result":"passed","commands":[],"artifacts":[],"environment":{}})");
  };
  git(tree.root(), "init -q");
  tree.write("a.txt", "a\n");
  commit_at("2024-01-01T00:00:00Z", "first");
  run("EV-LATE", "2024-03-01T00:00:00Z");
  run("EV-AFTER", "2024-06-01T00:00:00Z");
  commit_at("2024-01-31T00:00:00Z", "recorded");
  tree.write("b.txt", "b\n");
  commit_at("2024-04-01T00:00:00Z", "later");
  const auto seen = [](const fs::path& root) {
    const testing::Answer validated = testing::call("validate", root);
    std::vector<std::string> found;
    for (const char* code : {"evidence.timestamp-after-recording", "evidence.recording-unknown"})
      for (const std::string& path : paths_of(validated, code)) found.push_back(std::string(code) + " " + path);
    std::sort(found.begin(), found.end());
    return std::pair(found, validated.out);
  };
  const std::vector<std::string> whole = {"evidence.timestamp-after-recording evidence/runs/EV-AFTER.json",
                                          "evidence.timestamp-after-recording evidence/runs/EV-LATE.json"};
  const std::vector<std::string> unknown = {"evidence.recording-unknown evidence/runs/EV-AFTER.json"};
  EXPECT_EQ(seen(tree.root()).first, whole);
  std::string head = graph::testing::read_file(tree.root() / ".git" / "refs" / "heads" / "main");
  head.pop_back();
  std::string first = vantorel::testing::git(tree.root(), "rev-parse HEAD~2");
  first.pop_back();
  git(tree.root(), "replace --graft HEAD");
  git(tree.root(), "config core.useReplaceRefs true");
  EXPECT_EQ(seen(tree.root()).first, whole);
  git(tree.root(), "replace -d HEAD");
  git(tree.root(), "config --unset core.useReplaceRefs");
  vantorel::testing::forge_commit_graph_parent(tree.root(), head, first);
  EXPECT_EQ(seen(tree.root()).first, whole);
  fs::remove(tree.root() / ".git" / "objects" / "info" / "commit-graph");
  const fs::path grafts = tree.root() / ".git" / "info" / "grafts";
  tree.write(".git/info/grafts", head + " " + first + "\n");
  const auto [grafted, grafted_answer] = seen(tree.root());
  EXPECT_EQ(grafted, unknown);
  EXPECT_NE(grafted_answer.find("git's history is grafted: " + grafts.string() +
                                " gives commits other parents than their objects name"),
            std::string::npos)
      << grafted_answer;
  fs::remove(grafts);

  const graph::testing::TempTree elsewhere;
  for (const int depth : {1, 2}) {
    const fs::path shallow = elsewhere.root() / ("depth-" + std::to_string(depth));
    git(elsewhere.root(), "clone -q --depth " + std::to_string(depth) + " " +
                              graph::testing::shell_quote("file://" + tree.root().string()) + " " +
                              graph::testing::shell_quote(shallow.string()));
    const auto [cloned, cloned_answer] = seen(shallow);
    EXPECT_EQ(cloned, unknown) << depth;
    EXPECT_NE(cloned_answer.find("git's history is shallow: the clone holds no commit before its boundary, and one "
                                 "of those may have recorded the run; fetch the whole history (`git fetch "
                                 "--unshallow` in the root, or a CI checkout with full depth), then send the "
                                 "request again"),
              std::string::npos)
        << cloned_answer;
    git(shallow, "fetch -q --unshallow");
    EXPECT_EQ(seen(shallow).first, whole) << depth;
  }

  tree.write(".git/refs/heads/missing", std::string(40, '7') + "\n");
  git(tree.root(), "symbolic-ref HEAD refs/heads/missing");
  const auto [missing, missing_answer] = seen(tree.root());
  EXPECT_EQ(missing, unknown);
  EXPECT_NE(missing_answer.find("HEAD of the repository of " + tree.root().string() + " names " +
                                std::string(40, '7') +
                                ", an object the repository does not hold (a damaged clone, or a ref written by "
                                "hand)"),
            std::string::npos)
      << missing_answer;
}

// The runs' dates and recordings on small histories: hh:mm of the day the
// history fixture dates them on, in seconds, as a run stamps it, and git
// run and commits made as at it.
using vantorel::testing::commit_at;
using vantorel::testing::day_time;
using vantorel::testing::git_at;
using vantorel::testing::stamp_at;

// The evidence run `id` in the directory `dir`, stamped `timestamp`, with
// `basis` (JSON text) as its timestamp_basis.
void write_dated_run(const fs::path& dir, const std::string& id, const std::string& timestamp,
                     const std::string& basis = "\"git-recording\"") {
  vantorel::testing::write_file(
      dir / (id + ".json"), R"({"id":")" + id + R"(","timestamp":")" + timestamp + R"(","timestamp_basis":)" + basis +
                                R"(,"work_item":"001","result":"passed","commands":[],"artifacts":[],)"
                                R"("environment":{}})");
}

// The findings of the runs' timestamps and recordings that "validate"
// gives at `root`, each "code path: message", sorted.
std::vector<std::string> run_time_findings(const fs::path& root) {
  const testing::Answer validated = testing::call("validate", root);
  std::vector<std::string> found;
  if (const json::Value* list = validated.response.get("diagnostics"))
    for (const json::Value& d : *list->as_array()) {
      const std::string code = text_at(d, {"code"});
      if (code == "evidence.timestamp-invalid" || code == "evidence.timestamp-basis-invalid" ||
          code == "evidence.timestamp-after-recording" || code == "evidence.recording-unknown")
        found.push_back(code + " " + text_at(d, {"path"}) + ": " + text_at(d, {"message"}));
    }
  std::sort(found.begin(), found.end());
  return found;
}

std::string late_against(const std::string& path, std::int64_t timestamp, const std::string& commit) {
  return "evidence.timestamp-after-recording " + path + ": timestamp " + std::to_string(timestamp) +
         " is later than its recording commit " + commit +
         " by more than 5 minutes; evidence timestamps must describe execution no later than the recording commit "
         "plus the allowed clock-skew tolerance";
}

std::string recording_unknown(const std::string& path, const std::string& why) {
  return "evidence.recording-unknown " + path +
         ": timestamp_basis 'git-recording' of this run cannot be checked against the recording commit: " + why;
}

const std::string kRunsDirectoryWayOut =
    "keep the runs as files of the directory evidence/runs of this repository itself, with no symbolic link, "
    "submodule or repository of its own on the way, commit them there, then send the request again";
const std::string kRecordAgain =
    "record the run again under a new id and file name in a new commit (every commit that adds a file at its path "
    "takes part in its recording), then send the request again";

// One history, arranged in a new repository: the root to validate and the
// findings it must give.
struct HistoryCase {
  std::string name;
  std::function<std::pair<fs::path, std::vector<std::string>>(const fs::path& root)> arrange;
};

// Each case in a repository of its own below `tree`, whose first commit
// (09:00) holds one file and no run.
void check_histories(const graph::testing::TempTree& tree, const std::vector<HistoryCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path root = tree.root() / ("history-" + std::to_string(i));
    vantorel::testing::init_repo(root);
    vantorel::testing::write_file(root / "a.txt", "a\n");
    commit_at(root, day_time(9, 0), "base");
    const auto [validated, expected] = cases[i].arrange(root);
    EXPECT_EQ(run_time_findings(validated), expected);
  }
}

// Of the commits that add a run as a file at its path, on every line of
// the history, the one made first is its recording, whichever parent a
// merge lists first; a link that stood at its path is no addition.
void check_first_made_addition(const graph::testing::TempTree& tree) {
  const std::string run = "evidence/runs/EV-002.json";
  // A side branch records EV-002 (stamped 10:30) at 10:00; main takes it
  // by cherry-pick at 12:00, then the two lines are joined at 12:30, main's
  // own line the merge's first parent, or the side branch's.
  // With `filler`, main first commits that many other files among the runs:
  // more than git's walk limited to the runs suits, so every commit of the
  // history is listed and compared.
  const auto joined_after_cherry_pick = [&](bool side_first, std::size_t filler = 0) {
    return [&, side_first, filler](const fs::path& root) {
      if (filler > 0) {
        fs::create_directories(root / "evidence" / "runs");
        for (std::size_t i = 0; i < filler; ++i)
          std::ofstream(root / "evidence" / "runs" / ("note-" + std::to_string(i) + ".txt")) << "x\n";
        commit_at(root, day_time(9, 30), "notes beside the runs");
      }
      const auto write_run = [&] { write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30)); };
      const std::string recorded =
          vantorel::testing::join_after_cherry_pick(root, "record EV-002 on the side", write_run, side_first).recorded;
      return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), recorded)});
    };
  };
  check_histories(
      tree,
      {{"a side branch's recording, joined after main took the run by cherry-pick", joined_after_cherry_pick(false)},
       {"the same join, the side branch its first parent", joined_after_cherry_pick(true)},
       {"the same join where HEAD holds more than 1,000 entries among the runs",
        joined_after_cherry_pick(false, repository::kFewRunsInHead + 1)},
       {"a run removed and added again keeps its first recording",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string first = commit_at(root, day_time(10, 0), "record EV-002");
          fs::remove(root / run);
          commit_at(root, day_time(11, 0), "remove EV-002");
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          commit_at(root, day_time(12, 0), "record EV-002 again");
          return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), first)});
        }},
       {"added, removed and added again in the same second: the first in the history",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string first = commit_at(root, day_time(10, 0), "record EV-002");
          fs::remove(root / run);
          commit_at(root, day_time(10, 0), "remove EV-002");
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          commit_at(root, day_time(10, 0), "record EV-002 again");
          return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), first)});
        }},
       {"the later commit made first is the recording",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          commit_at(root, day_time(12, 0), "record EV-002");
          fs::remove(root / run);
          commit_at(root, day_time(12, 10), "remove EV-002");
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string earlier = commit_at(root, day_time(10, 0), "record EV-002 again, dated before");
          return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), earlier)});
        }},
       {"links turned into the runs' files: recorded when they became files", [&](const fs::path& root) {
          fs::create_directories(root / "evidence" / "runs");
          for (const char* id : {"EV-002", "EV-003"})
            fs::create_symlink("nowhere", root / "evidence" / "runs" / (std::string(id) + ".json"));
          commit_at(root, day_time(10, 0), "links where the runs go");
          for (const char* id : {"EV-002", "EV-003"})
            fs::remove(root / "evidence" / "runs" / (std::string(id) + ".json"));
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(11, 30));
          write_dated_run(root / "evidence" / "runs", "EV-003", stamp_at(12, 30));
          const std::string typed = commit_at(root, day_time(12, 0), "the runs as files");
          return std::pair(
              root, std::vector<std::string>{late_against("evidence/runs/EV-003.json", day_time(12, 30), typed)});
        }}});
}

// The runs read must be the files the history holds at evidence/runs: a
// link or a repository of its own on the way, in the work tree or in HEAD,
// leaves every git-recording run unknown; a run whose path HEAD holds as a
// link is unknown alone; a file at evidence in HEAD holds no runs.
void check_runs_on_the_way(const graph::testing::TempTree& tree) {
  // A repository beside `root` whose own history recorded EV-002 (stamped
  // 10:30) at 10:00, made the submodule evidence/runs of `root` at 11:00.
  const auto runs_a_submodule = [](const fs::path& root) {
    const fs::path sub = root.parent_path() / (root.filename().string() + "-runs");
    vantorel::testing::init_repo(sub);
    write_dated_run(sub, "EV-002", stamp_at(10, 30));
    commit_at(sub, day_time(10, 0), "record EV-002 in the submodule");
    git_at(root, day_time(11, 0),
           "-c protocol.file.allow=always submodule add -q " + graph::testing::shell_quote(sub.string()) +
               " evidence/runs");
    commit_at(root, day_time(11, 0), "the runs as a submodule");
  };
  const std::string run = "evidence/runs/EV-002.json";
  check_histories(
      tree,
      {{"evidence a committed link to store/",
        [&](const fs::path& root) {
          write_dated_run(root / "store" / "runs", "EV-002", stamp_at(10, 30));
          fs::create_symlink("store", root / "evidence");
          commit_at(root, day_time(10, 0), "the runs through a link");
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     "store/runs/EV-002.json",
                                     "evidence is a symbolic link in the work tree, not a directory: the runs read "
                                     "through it are not the files the history holds at evidence/runs; " +
                                         kRunsDirectoryWayOut)});
        }},
       {"HEAD holds a link at evidence, the work tree a directory",
        [&](const fs::path& root) {
          write_dated_run(root / "store" / "runs", "EV-002", stamp_at(10, 30));
          fs::create_symlink("store", root / "evidence");
          commit_at(root, day_time(10, 0), "the runs through a link");
          fs::remove(root / "evidence");
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run,
                                     "HEAD holds a symbolic link to 'store' at evidence, not a directory: the runs "
                                     "read there are not files this repository's history holds at evidence/runs; " +
                                         kRunsDirectoryWayOut)});
        }},
       {"evidence/runs a submodule whose own history recorded the run",
        [&](const fs::path& root) {
          runs_a_submodule(root);
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run,
                                     "evidence/runs holds a repository of its own in the work tree "
                                     "(evidence/runs/.git): its runs were recorded in that repository's history, "
                                     "which this check does not read; " +
                                         kRunsDirectoryWayOut)});
        }},
       {"HEAD holds a submodule at evidence/runs, the work tree a directory of its files",
        [&](const fs::path& root) {
          runs_a_submodule(root);
          fs::remove(root / "evidence" / "runs" / ".git");
          const std::string gitlink = git_at(root, 0, "rev-parse HEAD:evidence/runs");
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run, "HEAD holds a submodule (its commit " + gitlink +
                                              ") at evidence/runs, not a directory: the runs read there are not "
                                              "files this repository's history holds at evidence/runs; " +
                                              kRunsDirectoryWayOut)});
        }},
       {"a run's path a link in HEAD, a file in the work tree",
        [&](const fs::path& root) {
          fs::create_directories(root / "evidence" / "runs");
          fs::create_symlink("nowhere", root / run);
          commit_at(root, day_time(10, 0), "a link where a run goes");
          fs::remove(root / run);
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(9, 30));
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run,
                                     "HEAD holds a symbolic link at this run's path, not the file read from the "
                                     "work tree; commit the run as the file it is in the work tree, then send the "
                                     "request again")});
        }},
       {"a file at evidence in HEAD, the runs not committed yet", [&](const fs::path& root) {
          vantorel::testing::write_file(root / "evidence", "a file\n");
          commit_at(root, day_time(10, 0), "a file at evidence");
          fs::remove(root / "evidence");
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          return std::pair(root, std::vector<std::string>{});
        }}});
}

// HEAD must name a commit (an annotated tag of one is that commit): a tree,
// a blob or a tag of a tree is said so, and a loop of symbolic refs in
// git's words.
void check_head_names_no_commit(const graph::testing::TempTree& tree) {
  const std::string run = "evidence/runs/EV-002.json";
  const std::string way_out =
      "point HEAD at a commit the repository holds (`git checkout` a branch that has one, or fetch the commit it "
      "names), then send the request again";
  // The run EV-002 (stamped 10:30) recorded at 10:00, then main pointed at
  // the object `named` gives: `what` it is, or empty for one that is the
  // recording's commit.
  const auto main_at = [&](std::function<std::string(const fs::path&)> named, std::string what) {
    return [&, named, what](const fs::path& root) {
      write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
      const std::string recorded = commit_at(root, day_time(10, 0), "record EV-002");
      const std::string object = named(root);
      vantorel::testing::write_file(root / ".git" / "refs" / "heads" / "main", object + "\n");
      if (what.empty())
        return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), recorded)});
      return std::pair(root, std::vector<std::string>{recording_unknown(
                                 run, "HEAD of the repository of " + root.string() + " names " + object + ", " + what +
                                          ", not a commit: no history can be walked from it; " + way_out)});
    };
  };
  const auto tag_of = [](const std::string& object) {
    return [object](const fs::path& root) {
      git_at(root, day_time(10, 0), "tag -a -m tagged tagged " + object);
      return git_at(root, 0, "rev-parse refs/tags/tagged");
    };
  };
  check_histories(
      tree,
      {{"a tree", main_at([](const fs::path& root) { return git_at(root, 0, "rev-parse HEAD^{tree}"); }, "a tree")},
       {"a blob", main_at([](const fs::path& root) { return git_at(root, 0, "rev-parse HEAD:a.txt"); }, "a blob")},
       {"an annotated tag of a tree", main_at(tag_of("HEAD^{tree}"), "an annotated tag of a tree")},
       {"an annotated tag of a commit: that commit", main_at(tag_of("HEAD"), "")},
       {"symbolic refs in a loop", [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          commit_at(root, day_time(10, 0), "record EV-002");
          vantorel::testing::git(root, "symbolic-ref refs/heads/one refs/heads/two");
          vantorel::testing::git(root, "symbolic-ref refs/heads/two refs/heads/one");
          vantorel::testing::git(root, "symbolic-ref HEAD refs/heads/one");
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run, "git refuses the repository of " + root.string() +
                                              ": No such ref: HEAD; fix what git names (`git status` in the root "
                                              "says it too), then send the request again")});
        }}});
}

// The committer time is the one git's own log reads from the commit's
// object; a commit that gives none, or more than one committer line,
// leaves the run unknown.
void check_committer_lines(const graph::testing::TempTree& tree) {
  const std::string run = "evidence/runs/EV-002.json";
  // The run EV-002 (stamped 10:30) added by a commit whose committer lines
  // are `lines` ("{}" standing for 10:00 in seconds).
  const auto added_by = [&](std::string lines, bool read) {
    return [&, lines, read](const fs::path& root) {
      write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
      std::string written = lines;
      for (std::size_t at; (at = written.find("{}")) != std::string::npos;)
        written.replace(at, 2, std::to_string(day_time(10, 0)));
      const std::string commit = testing::commit_literally(root, written);
      if (read) return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), commit)});
      const bool several = lines.find('\n') != std::string::npos;
      return std::pair(
          root, std::vector<std::string>{recording_unknown(
                    run, "commit " + commit + ", which adds it, " +
                             (several ? "writes more than one committer line, so when it was made cannot be told "
                                        "(`git cat-file -p " +
                                            commit + "` in the root shows them); "
                                      : "gives no committer time that can be read (`git cat-file -p " + commit +
                                            "` in the root shows its committer line); ") +
                             kRecordAgain)});
    };
  };
  check_histories(tree, {{"two blanks after the address", added_by("committer C <c@d>  {} +0000", true)},
                         {"a tab after the address", added_by("committer C <c@d>\t{} +0000", true)},
                         {"an address with a '>' in it", added_by("committer C <r>@x> {} +0000", true)},
                         {"leading zeros", added_by("committer C <c@d> 000{} -0100", true)},
                         {"no time", added_by("committer C <c@d>  +0000", false)},
                         {"a time past 64 bits", added_by("committer C <c@d> 99999999999999999999 +0000", false)},
                         {"two committer lines", added_by("committer C <c@d> " + std::to_string(day_time(12, 0)) +
                                                              " +0000\ncommitter C <c@d> {} +0000",
                                                          false)}});
}

// A shallow file or a grafts file that says nothing still counts, as git
// still reads it, from the common git directory; an empty grafts file is
// none.
void check_history_files_that_say_nothing(const graph::testing::TempTree& tree) {
  const std::string run = "evidence/runs/EV-002.json";
  // The run EV-002 (stamped 10:30) recorded at 10:00, then the file `file`
  // of the git directory written with `text`; the root to validate is the
  // repository's, or a worktree linked to it.
  const auto recorded_then = [&](std::string file, std::string text, bool linked, std::string why) {
    return [&, file, text, linked, why](const fs::path& root) {
      write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
      const std::string recorded = commit_at(root, day_time(10, 0), "record EV-002");
      fs::path validated = root;
      if (linked) {
        validated = root.parent_path() / (root.filename().string() + "-linked");
        vantorel::testing::git(root, "worktree add -q " + graph::testing::shell_quote(validated.string()));
      }
      vantorel::testing::write_file(root / ".git" / file, text);
      if (why.empty())
        return std::pair(validated, std::vector<std::string>{late_against(run, day_time(10, 30), recorded)});
      const std::string path = (root / ".git" / file).string();
      std::string reason = why;
      reason.replace(reason.find("{}"), 2, path);
      return std::pair(validated, std::vector<std::string>{recording_unknown(run, reason)});
    };
  };
  const std::string empty_shallow =
      "git takes the history for a shallow clone's: {}, which git reads a shallow clone's boundary from, is there, "
      "though it names no commit; remove that empty file if the clone is whole, or fetch the whole history (`git "
      "fetch --unshallow` in the root); then send the request again";
  check_histories(
      tree,
      {{"an empty shallow file", recorded_then("shallow", "", false, empty_shallow)},
       {"an empty shallow file, read from a linked worktree", recorded_then("shallow", "", true, empty_shallow)},
       {"a grafts file of a comment, a blank line and a line that is no graft",
        recorded_then("info/grafts", "# no graft\n\nnot a graft\n", false,
                      "git's history may be grafted: {}, which git reads grafts from, is there, though it holds no "
                      "graft git takes (only comments, blank lines or lines that are no graft), and this check reads "
                      "no history beside a grafts file; remove that file, which grafts nothing, then send the request "
                      "again")},
       {"an empty grafts file", recorded_then("info/grafts", "", false, "")}});
}

// A basis of another JSON type than a text is ignored: the run is not
// compared with its recording.
void check_basis_of_another_type(const graph::testing::TempTree& tree) {
  check_histories(tree, {{"five bases of other types and the text", [](const fs::path& root) {
                            const fs::path runs = root / "evidence" / "runs";
                            const std::vector<std::pair<std::string, std::string>> bases = {
                                {"EV-ARRAY", "[]"},  {"EV-OBJECT", "{}"}, {"EV-NUMBER", "5"},
                                {"EV-TRUE", "true"}, {"EV-NULL", "null"}, {"EV-TEXT", "\"git-recording\""}};
                            for (const auto& [id, basis] : bases) write_dated_run(runs, id, stamp_at(12, 0), basis);
                            const std::string recorded = commit_at(root, day_time(10, 0), "record the runs");
                            return std::pair(root, std::vector<std::string>{late_against("evidence/runs/EV-TEXT.json",
                                                                                         day_time(12, 0), recorded)});
                          }}});
}

// A day past its month's end counts on into the next month (2026-02-30 is
// March 2, 2026-04-31 May 1); a minute or a second of 60, a day of 32, is
// invalid.
void check_day_past_month_end(const graph::testing::TempTree& tree) {
  // March 2, 2026, 10:00 UTC; the runs recorded a second too early for it,
  // then just in time. May 1 is late either way.
  constexpr std::int64_t kMarch2 = 1772445600;
  constexpr std::int64_t kMay1 = 1777629600;
  std::vector<HistoryCase> cases;
  for (const std::int64_t recorded_at : {kMarch2 - 301, kMarch2 - 300}) {
    cases.push_back({"recorded at " + std::to_string(recorded_at), [=](const fs::path& root) {
                       const fs::path runs = root / "evidence" / "runs";
                       write_dated_run(runs, "EV-FEB30", "2026-02-30T10:00:00Z");
                       write_dated_run(runs, "EV-MAR02", "2026-03-02T10:00:00Z");
                       write_dated_run(runs, "EV-APR31", "2026-04-31T10:00:00Z");
                       write_dated_run(runs, "EV-MAY01", "2026-05-01T10:00:00Z");
                       write_dated_run(runs, "EV-FEB32", "2026-02-32T10:00:00Z");
                       write_dated_run(runs, "EV-MINUTE60", "2026-03-02T09:60:00Z");
                       write_dated_run(runs, "EV-SECOND60", "2026-03-02T09:59:60Z");
                       const std::string commit = commit_at(root, recorded_at, "record the runs");
                       std::vector<std::string> expected;
                       for (const char* id : {"EV-FEB32", "EV-MINUTE60", "EV-SECOND60"})
                         expected.push_back("evidence.timestamp-invalid evidence/runs/" + std::string(id) +
                                            ".json: timestamp must be ISO 8601");
                       for (const char* id : {"EV-APR31", "EV-MAY01"})
                         expected.push_back(late_against("evidence/runs/" + std::string(id) + ".json", kMay1, commit));
                       if (recorded_at < kMarch2 - 300)
                         for (const char* id : {"EV-FEB30", "EV-MAR02"})
                           expected.push_back(
                               late_against("evidence/runs/" + std::string(id) + ".json", kMarch2, commit));
                       std::sort(expected.begin(), expected.end());
                       return std::pair(root, expected);
                     }});
  }
  check_histories(tree, cases);
}

// An answer of git's that comes with words on its error stream proves
// nothing, whatever its exit code: a commit whose object git finds damaged
// in its walk (it says so, leaves the commit out and exits 0) leaves the
// run unknown, not recorded by main's later cherry-pick. And a commit's
// time is the one git's log reads, through the commit's encoding: one in
// UTF-16 gives none.
void check_complaints_and_encodings(const graph::testing::TempTree& tree) {
  const std::string run = "evidence/runs/EV-002.json";
  const std::string kFsck =
      "run `git fsck` in the root and repair what it names (a damaged or missing object: restore it from another "
      "clone, or clone the repository anew), then send the request again";
  check_histories(
      tree,
      {{"a damaged commit on the side branch main took the run from",
        [&](const fs::path& root) {
          const std::string recorded =
              vantorel::testing::join_after_cherry_pick(
                  root, "record EV-002 on the side",
                  [&] { write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30)); }, false)
                  .recorded;
          // S1's loose object takes the bytes of a commit one byte longer.
          const fs::path body = root.parent_path() / (root.filename().string() + "-longer");
          vantorel::testing::write_file(body, git_at(root, 0, "cat-file commit " + recorded) + "\nx");
          const std::string longer =
              git_at(root, 0, "hash-object --literally -t commit -w " + graph::testing::shell_quote(body.string()));
          const fs::path objects = root / ".git" / "objects";
          const fs::path file = objects / recorded.substr(0, 2) / recorded.substr(2);
          fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
          fs::copy_file(objects / longer.substr(0, 2) / longer.substr(2), file, fs::copy_options::overwrite_existing);
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run, "git found a damaged object in the repository of " + root.string() +
                                              ": error: hash mismatch " + recorded + "; " + kFsck)});
        }},
       // A loose object one byte longer than its stream (a copy cut off
       // late, say): whichever query meets it first says so, and git
       // refuses nothing else.
       {"the commit that adds the run, a byte after its stream",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string recorded = commit_at(root, day_time(10, 0), "record EV-002");
          vantorel::testing::write_file(root / "b.txt", "b\n");
          commit_at(root, day_time(11, 0), "later");
          const fs::path file = root / ".git" / "objects" / recorded.substr(0, 2) / recorded.substr(2);
          fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
          std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run, "git found a damaged object in the repository of " + root.string() +
                                              ": error: garbage at end of loose object '" + recorded + "'; " + kFsck)});
        }},
       // What git says on every command, whatever it reads, is no
       // complaint: the verdicts are git's.
       {"a setting git deprecated in the repository's configuration, a late run",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string recorded = commit_at(root, day_time(10, 0), "record EV-002");
          vantorel::testing::git(root, "config core.fsyncObjectFiles true");
          return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), recorded)});
        }},
       {"a setting git deprecated in the repository's configuration, a run on time",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 0));
          commit_at(root, day_time(10, 0), "record EV-002");
          vantorel::testing::git(root, "config core.fsyncObjectFiles true");
          return std::pair(root, std::vector<std::string>{});
        }},
       {"a branch named as HEAD's commit's id",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string recorded = commit_at(root, day_time(10, 0), "record EV-002");
          vantorel::testing::git(root, "branch " + recorded);
          return std::pair(root, std::vector<std::string>{late_against(run, day_time(10, 30), recorded)});
        }},
       // Words git says while reading objects do count, with the way out
       // that fits them.
       {"an alternates line naming a directory that is gone",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          commit_at(root, day_time(10, 0), "record EV-002");
          const fs::path gone = root.parent_path() / (root.filename().string() + "-gone") / "objects";
          vantorel::testing::write_file(root / ".git" / "objects" / "info" / "alternates", gone.string() + "\n");
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run, "git cannot use an object directory that the repository of " + root.string() +
                                              " borrows objects from: error: unable to normalize alternate object "
                                              "path: " + gone.string() +
                                              "; remove or correct the line of the repository's "
                                              "objects/info/alternates that names it (`git rev-parse --git-path "
                                              "objects/info/alternates` in the root names that file), then send the "
                                              "request again")});
        }},
       {"a commit written in UTF-16",
        [&](const fs::path& root) {
          write_dated_run(root / "evidence" / "runs", "EV-002", stamp_at(10, 30));
          const std::string commit = testing::commit_literally(
              root, "committer C <c@d> " + std::to_string(day_time(10, 0)) + " +0000\nencoding UTF-16LE");
          return std::pair(root, std::vector<std::string>{recording_unknown(
                                     run, "commit " + commit +
                                              ", which adds it, gives no committer time that can be read (`git "
                                              "cat-file -p " +
                                              commit + "` in the root shows its committer line); " + kRecordAgain)});
        }}});
}

// A history of many commits, each adding a run, is read whole, in several
// parts: the runs of its first and its last commit are both late.
void check_long_history_read_whole(const graph::testing::TempTree& tree) {
  constexpr int kCommits = 300;
  check_histories(
      tree, {{"300 commits, each adding a run", [&](const fs::path& root) {
                // Commit i, made at 10:00 plus i minutes, adds EV-i, stamped
                // then, or an hour later for the first and the last.
                std::string stream;
                const fs::path runs = root / "evidence" / "runs";
                for (int i = 1; i <= kCommits; ++i) {
                  const std::int64_t made = day_time(10, 0) + i * 60;
                  const bool late = i == 1 || i == kCommits;
                  const std::string id = "EV-" + std::to_string(i);
                  write_dated_run(runs, id, testing::stamp_of(made + (late ? 3600 : 0)));
                  const std::string body = graph::testing::read_file(runs / (id + ".json"));
                  stream += "commit refs/heads/main\ncommitter C <c@d> " + std::to_string(made) +
                            " +0000\ndata 3\nrun\n" + (i == 1 ? "from refs/heads/main^0\n" : "") +
                            "M 100644 inline evidence/runs/" + id + ".json\ndata " + std::to_string(body.size()) +
                            "\n" + body + "\n";
                }
                const fs::path file = root.parent_path() / (root.filename().string() + "-stream");
                vantorel::testing::write_file(file, stream);
                vantorel::testing::git(root, "fast-import --quiet < " + graph::testing::shell_quote(file.string()));
                vantorel::testing::git(root, "reset -q --hard");
                std::vector<std::string> expected;
                for (const int i : {1, kCommits})
                  expected.push_back(late_against(
                      "evidence/runs/EV-" + std::to_string(i) + ".json", day_time(10, 0) + i * 60 + 3600,
                      git_at(root, 0, "rev-list -1 HEAD -- evidence/runs/EV-" + std::to_string(i) + ".json")));
                std::sort(expected.begin(), expected.end());
                return std::pair(root, expected);
              }}});
}

void check_kept_where_git_cannot_say(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  commit(tree);
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string planner = "tmp/vantorel-mutation-plan-" + ended + "-aB3xYz";
  tree.write(planner + "/AGENTS.md", "# copied\n");
  const std::string copy = "audits/reports/.dashboard.md.tmp-" + ended + "-1-0";
  tree.write(copy, "# half a page\n");
  // An unfinished change whose writer left a temporary beside the page.
  const std::string page = "audits/reports/dashboard.md";
  const std::string dashboard = graph::testing::read_file(tree.root() / page);
  const std::string temporary = "audits/reports/.dashboard.md.tmp-" + ended + "-2-1";
  tree.write(temporary, "half a write\n");
  tree.write(page, "applied\n");
  tree.write(".git/vantorel-mutation.journal",
             mutation::encode_journal(mutation::ApplyJournal{
                 static_cast<std::uint32_t>(std::stoul(ended)), {}, {{page, dashboard, digest::sha256_hex("applied\n")}}, {}}));
  const testing::ScopedTmpdir tmpdir(tree.root() / "tmp");
  const testing::GitRefusesTheCheckout refusing(tree.root());
  const testing::Answer recovering = testing::call("dashboard.write", tree.root());
  const std::string recovered = testing::warning(recovering.response, "mutation.recovered").value_or("");
  EXPECT_EQ(recovered.rfind("unfinished apply rolled back: restored 'audits/reports/dashboard.md'; kept '", 0), 0u)
      << recovering.out;
  EXPECT_NE(recovered.find("'" + temporary + "'"), std::string::npos) << recovered;
  EXPECT_NE(recovered.find(", temporaries of its writers, since whether git tracks them cannot be told: git refuses "
                           "the repository of "),
            std::string::npos)
      << recovered;
  EXPECT_TRUE(fs::exists(tree.root() / temporary));
  const std::string kept = "'" + (tree.root() / planner).string() +
                           "' is named like the copy of a planner that no longer runs, but whether git tracks it "
                           "cannot be told, so it is kept: git refuses the repository of " +
                           (tree.root() / "tmp").string() + ": detected dubious ownership in repository at '";
  for (const char* operation : {"dashboard.write", "work.create"}) {
    const testing::Answer answer =
        testing::call(operation, tree.root(), R"({"title":"Count characters","date":"2026-12-01"})");
    const std::vector<std::string> codes = codes_of(answer);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "mutation.planner-copy-unjudged"), 1) << answer.out;
    EXPECT_EQ(testing::warning(answer.response, "mutation.planner-copy-unjudged").value_or("").rfind(kept, 0), 0u)
        << operation << ": " << answer.out;
    EXPECT_TRUE(fs::exists(tree.root() / planner / "AGENTS.md"));
  }
  EXPECT_EQ(testing::warning(testing::call("validate", tree.root()).response, "dashboard.leftover-unjudged")
                .value_or("")
                .rfind("'" + copy + "' is named like a dashboard leftover of a writer that no longer runs, but "
                                    "whether git tracks it cannot be told, so it is kept, and counts as the "
                                    "repository's content: git refuses the repository of ",
                       0),
            0u);
  EXPECT_TRUE(fs::exists(tree.root() / copy));
}

// Planners' copies kept where git cannot say whether it tracks them, in a
// temporary directory of a long name, so that each warning, quoting the
// copy's path and git's reason, is cut at 2048 bytes: 2,500 of them pass
// the 4 MiB. Each request that takes the lock lists the first of them, as
// many as the bound holds, and says how many more there are; a work-item
// change says each once, among its plan's findings.
void check_warnings_of_the_lock_bounded(const graph::testing::TempTree& tree) {
  fs::copy(kSourceDir / "examples" / "governed-repo", tree.root(), fs::copy_options::recursive);
  commit(tree);
  fs::path temp = tree.root() / "tmp";
  for (int i = 0; i < 6; ++i) temp /= std::string(250, static_cast<char>('a' + i));
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  constexpr std::size_t kCopies = 2500;
  for (std::size_t i = 0; i < kCopies; ++i)  // six characters after the planner's id, as a planner names its copy
    fs::create_directories(temp / ("vantorel-mutation-plan-" + ended + "-" + std::to_string(100000 + i)));
  const testing::ScopedTmpdir tmpdir(temp);
  const testing::GitRefusesTheCheckout refusing(tree.root());
  for (const char* operation : {"dashboard.write", "work.create"}) {
    SCOPED_TRACE(operation);
    const testing::Answer answer =
        testing::call(operation, tree.root(), R"({"title":"Count characters","date":"2026-12-01"})");
    const std::vector<std::string> codes = codes_of(answer);
    const auto warned =
        static_cast<std::size_t>(std::count(codes.begin(), codes.end(), "mutation.planner-copy-unjudged"));
    ASSERT_LT(warned, kCopies) << answer.out.substr(0, 2000);
    EXPECT_EQ(codes.size(), warned + 1);
    const json::Array& listed = *answer.response.get("diagnostics")->as_array();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < listed.size(); ++i) bytes += json::write_compact(listed[i]).size() + 1;
    EXPECT_LE(bytes, 4194304u);
    EXPECT_EQ(text_at(listed.back(), {"code"}), "diagnostics.not-listed");
    EXPECT_EQ(text_at(listed.back(), {"severity"}), "info");
    EXPECT_EQ(text_at(listed.back(), {"message"}),
              std::to_string(kCopies - warned) +
                  " more diagnostics are not listed: an answer lists at most 4194304 bytes of findings");
  }
}

// Checks that each need a folder of their own, one after another: the
// first on the statement's folder.
std::function<void(const graph::testing::TempTree&)> each_on_its_own(
    std::vector<void (*)(const graph::testing::TempTree&)> checks) {
  return [checks](const graph::testing::TempTree& tree) {
    for (std::size_t i = 0; i < checks.size(); ++i) {
      if (i == 0) {
        checks[i](tree);
        continue;
      }
      const graph::testing::TempTree own;
      checks[i](own);
    }
  };
}

const std::vector<Statement>& statements() {
  static const std::vector<Statement> table = {
      {"links", "docs/protocol.md",
       {"**Symbolic links are neither listed nor followed**: a link to a file or to a directory, tracked by git or "
        "not, dangling, leading outside the root or named like a store sibling, gets no node",
        "so adding, changing or removing a link leaves the graph fresh",
        "never removed, and projected unless it is a link (no link is)"},
       check_links},
      {"links, in the README", "README.md",
       {"the file or the directory is in the graph, the link is not (the graph neither lists nor follows symbolic "
        "links)"},
       check_links_in_the_readme},
      {"skipped files", "docs/protocol.md",
       {"oversized_file, more than 1,048,576 bytes; binary_content, a NUL byte in its first 8,192 bytes; "
        "minified_content, at least 4,096 bytes and more than 500 bytes per line on average",
        "generated_content, one of the markers \"generated by\", \"@generated\", \"do not edit\", "
        "\"auto-generated\", \"autogenerated\" or \"this file is automatically generated\" (ASCII letters in any "
        "case) lying wholly within its first 1,024 bytes",
        "A skipped file leaves `coverage` \"complete\""},
       check_skipped_files},
      {"manifests of a workspace", "docs/protocol.md",
       {"\"graph.dependents\" of a manifest answers nothing, however many members declare it; of a dependency "
        "fact, the manifest that declares it",
        "\"graph.impact\" of a manifest has no dependents, and as surfaces its facts (and a Cargo package's entry "
        "point); of a dependency fact, the declaring manifest, as dependent and as surface",
        "To find the packages that depend on `core`, search for the fact's id: `{\"text\": \":dependency:core\"}`"},
       check_workspace},
      {"imports over several lines", "docs/protocol.md",
       {"**An import over several lines keeps them**, in every language",
        "`{\"node_id\": \"import:src/lib.rs:std::{\\n    io,\\n    fmt,\\n}\"}`",
        "send the request with `printf '%s' '...'`"},
       check_multi_line_imports},
      {"default bounds", "docs/protocol.md",
       {"A file that defines 450 functions has 450 outgoing relations: its pages of 50 end at the eighth, with "
        "`truncated` false and no `next_cursor`",
        "`\"max_edges\": 1000` pages through all of them",
        "on a graph of 457 nodes, the path of four relations from `repository` to a function of `pkg/sub/m.py` "
        "answers \"search_truncated_before_proof\" at the defaults",
        "and is found with `\"max_nodes\": 1000, \"max_edges\": 1000`",
        "Three answers of the defaults mislead, two unless the warning is read and one without a warning",
        "\"graph.context\" holds at most `max_nodes` (200) `related_nodes` and says nothing of the cut: of the file "
        "that defines 450 functions, with `\"max_edges\": 1000`, it answers all 451 relations (the 450 `defines` and "
        "the one `contains` that holds the file) with `truncated` false and no warning, and 200 of the 451 nodes at "
        "their other ends. `\"max_nodes\": 451` gives them all",
        "true when more pages follow, or (\"graph.context\") when `containment` or `direct_relations` was cut at "
        "`max_edges` (a cut of `related_nodes` at `max_nodes` leaves it false)",
        "`related_nodes` are the nodes at the other ends of the relations shown, each once, in the order of the "
        "relations (containment first). `returned_nodes` is the related nodes and the identity, `returned_edges` the "
        "relations of both lists.",
        "`truncated` is true exactly when `containment` or `direct_relations` was cut at `max_edges`, each list with "
        "its warning. A cut at `max_nodes` leaves `truncated` false and warns of nothing: `related_nodes` keeps the "
        "first `max_nodes` of the other ends while the relations stay whole, so a relation may lead to a node that "
        "`related_nodes` does not hold. A `max_nodes` of at least `returned_edges` keeps every one."},
       check_default_bounds},
      {"leftovers", "docs/protocol.md",
       {"Nothing git tracks is removed, and nothing at all where git cannot say what it tracks.",
        "it has ended only when no process holds that lock and no process of its id that started before the "
        "moment in the name runs (a kernel thread is no writer). So an id that the system has given to another "
        "process since keeps nothing, and a writer in another process-id namespace (a container sharing the tree) "
        "keeps its entries by its lock;",
        "While such an entry is there, \"validate\" and \"graph.status\" warn of it ([the warning]"
        "(#graphstatus-and-graphverify)), also when its writer may still run",
        "and the temporary copies of the files writers replace (`governance/.zul-capability.json.tmp-<pid>-<n>-<m>`, "
        "`..gitattributes.tmp-<pid>-<n>-<m>`, `audits/reports/.dashboard.md.tmp-<pid>-<n>-<m>`): regular files of "
        "exactly such a name, within the same bounds, that git does not track; whether or not their writer still "
        "runs."},
       check_leftovers},
      {"planners' copies", "docs/protocol.md",
       {"A planner holds a lock on its copy from before the copy bears its name while it plans; a copy is another "
        "planner's work in progress while that lock is held or a process of its id runs that started before the "
        "copy was last changed."},
       check_planners_copies},
      {"leftovers, in the README", "README.md",
       {"the directory is a leftover to remove once no process holds that lock and no process of its id that "
        "started before its clock reading runs",
        "and only when it is a regular file of exactly such a name that git does not track"},
       check_leftovers_in_the_readme},
      {"slugs and ids", "docs/protocol.md",
       {"written with at least three digits (\"003\"; after \"999\" comes \"1000\")",
        "\"(ripgrep) JSON: 100% ok!\" gives `003-ripgrep-json-100-ok`, \"Ünïcode\" gives `n-code`; a title with "
        "no ASCII letter or digit gives an empty slug (`003-`)",
        "whose text, \"TODO: observable outcome\", is a placeholder"},
       check_slugs},
      {"a new item's number, in the walkthrough", "docs/adopting.md",
       {"The item's number is one more than the highest number in use, the number that begins the folder name of a "
        "work item in any status (1 when there is none): a number left free below it, by an item removed or "
        "renumbered, is not taken again."},
       nullptr},  // checked with the slugs and ids above: 002 renumbered 999, the next is 1000
      {"orient's first pages", "docs/protocol.md",
       {"always false for \"graph.orient\", whose dependency lists are first pages without a cursor",
        "`direct_dependencies` and `direct_dependents` are the first page of \"graph.dependencies\" and "
        "\"graph.dependents\" (`page_size` relations, 50 by default), and orient keeps no cursor: its `truncated` is "
        "false, it has no `next_cursor`, and no warning says that a list goes on (only a cut at `max_edges` warns)",
        "A package that declares 68 dependencies shows 50 of them here. For the rest, ask \"graph.dependencies\" or "
        "\"graph.dependents\" of the identity's id and page through them, or raise `page_size`."},
       check_orient_first_pages},
      {"orient's status warnings", "docs/protocol.md",
       {"on a partial or stale graph \"partial semantic coverage: some supported files were not fully processed\" "
        "or \"stale durable graph\" stands once in that sorted list and once more after it"},
       check_orient_status_warnings},
      {"manifest facts and strict JSON", "docs/protocol.md",
       {"(`dependencies`, `devDependencies` and `peerDependencies` give dependency facts; `optionalDependencies`, "
        "`main` and `bin` give none)",
        "compiler_option: the option's name, for `outDir`, `rootDir` and `baseUrl` in `compilerOptions` when given "
        "as a string (labelled \"{option} = {value}\"); no other compiler option gives a fact",
        "A `package.json`, `tsconfig*.json` or `tauri.conf.json` is read as strict JSON: one with comments or "
        "trailing commas (which TypeScript itself accepts in a tsconfig), or one that begins with a byte-order mark, "
        "is partial with the JSON reader's error as its `reason` (\"key must be a string at line 2 column 3\" for a "
        "comment, \"trailing comma at ...\", \"expected value at line 1 column 1\" for the mark) and gives no "
        "manifest node and no fact",
        "A source that its grammar cannot read whole is partial with \"one or more declarations had a syntax error "
        "the grammar could not fully recover from\"",
        "syntax newer than the grammar knows, such as TypeScript 5.0's `export type * as X from \"m\";`;"},
       check_manifest_facts},
      {"a borrow of a variable named raw", "docs/protocol.md",
       {"in Rust, a shared borrow of a variable named `raw` (`&raw`, `&raw.x`, `&raw[0]`), which the grammar takes "
        "for the start of a raw borrow (`&raw const x`); `&(raw.x)`, `&mut raw.x` or another name for the variable "
        "is read as written."},
       check_raw_borrow},
      {"declarations that share an id", "docs/protocol.md",
       {"so two declarations that agree in all four are one symbol: a type's two `impl` blocks (`impl Point` "
        "twice), a function declared once per `#[cfg(...)]` variant, a `macro_rules!` macro defined twice, a Python "
        "function defined twice in one module, two methods of one name in two abstract classes of one TypeScript file "
        "(which give them no container). The node is the first declaration's, with its `location`; each "
        "declaration keeps its own `defines` relation from the file, with its own `location`, and each one declared "
        "`pub` its own `exports` relation. What each `impl` block declares is found under the one container "
        "(`impl Point:function:a`, `impl Point:function:b`)."},
       [](const graph::testing::TempTree& tree) {
         check_shared_symbol_ids(tree);
         graph::testing::TempTree scripts;
         check_script_declarations(scripts);
       }},
      {"CI workflow steps", "docs/protocol.md",
       {"A top-level `name:` names the workflow; under a top-level `jobs:`, a key alone on a line indented by "
        "exactly two spaces (`build:`) starts a job. In a job, every line whose text begins with \"- \" starts the "
        "next step, numbered from 1, whatever list it is an item of: the entries of a matrix's `include` and "
        "`exclude` and the items of a `needs` list count as steps, so in a job whose matrix has two `include` "
        "entries the first step under `steps:` is step 3.",
        "A `uses:`, `run:` or `working-directory:` key anywhere in the job gives a fact of the step it stands in "
        "(step 0 before the first \"- \"): a `run:` under `with:` is a script (runs_script), and so is the `run:` "
        "of `defaults:`, with an empty label. A block script (`run: |` or `run: >`) is labelled \"|\" or \">\"; "
        "its lines are not read. A \"#\" cuts the line wherever it stands, inside quotes too (`run: echo \"#1\"` "
        "is labelled `echo \"`). A top-level key after `jobs:` ends no job: its lines belong to the last job, and a "
        "\"- \" item there is one more step of it. Two facts of one role and one step are one node, the first's."},
       check_workflow_steps},
      {"which root", "docs/protocol.md",
       {"The root is the governed folder: the directory that holds the records (`AGENTS.md`, `VERSION`, "
        "`governance/`, ...), which may lie below the top of a larger repository's work tree (a governed folder "
        "`gov/`). Give that folder, not the top of the repository: everything the engine reads and writes is found "
        "from the root, and its graph covers what lies below the root. Given the top, \"validate\" finds no record "
        "(\"missing root AGENTS.md\", \"missing VERSION file\", \"governance/owners.json is not valid JSON\", "
        "...), and a query, finding no graph there, answers \"run `vantorel graph build` first\"; a \"graph.build\" "
        "sent with that root writes a store of the whole repository at its top (`zul/`, "
        "`governance/zul-capability.json` and `.gitattributes` there). Remove those and build with the governed "
        "folder as the root, whose store is `gov/zul/`."},
       check_which_root},
      {"a record that does not parse", "docs/records.md",
       {"For a work item, an evidence run, an assurance mapping and `governance/verification.json`, the record's "
        "check reports the parser's message with line and column (\"work.json-invalid\", \"expected `:` at line 3 "
        "column 7\"). For owners, invariants, the frozen surface, the audit registry and adopters, the message is "
        "fixed and names no place: \"governance/owners.json is not valid JSON\" (\"owners.unreadable\"; likewise "
        "\"invariants.unreadable\", \"frozen-surface.unreadable\", \"audit-registry.unreadable\", "
        "\"adopters.unreadable\"), the words a missing file gets too.",
        "A fixed file that cannot be read also draws errors in the records that name what it holds: every work "
        "item's owner scope is \"unknown owner_scope 'core'\" (and each affected scope \"unknown "
        "affected_scope\"), an assurance mapping's invariant \"assurance mapping references unknown invariant "
        "'INV-001'\", a registered nested contract \"nested contract is not registered in audits/registry.json\"."},
       check_record_syntax_errors},
      {"which root, in the walkthrough", "docs/adopting.md",
       {"Where the records are to live in a folder below the top of a larger repository (a governed folder `gov/`), "
        "that folder is the root: run it from there"},
       check_which_root},  // the reference's words, in the walkthrough
      {"TMPDIR inside the repository", "docs/protocol.md",
       {"the copy then leaves out each directory of it whose name begins with `vantorel-mutation-plan-` (its own, "
        "and those of other plans) and takes the rest of it as any other directory",
        "a contract (`AGENTS.md`) kept there counts on the page as anywhere else"},
       check_tmpdir_inside},
      {"TMPDIR inside the repository, in the guide", "docs/troubleshooting.md",
       {"a contract (`AGENTS.md`) kept there counts on the dashboard, and is checked, as anywhere else"},
       check_tmpdir_inside_in_the_guide},
      {"a target past the read limit", "docs/protocol.md",
       {"\"target 'audits/reports/dashboard.md' is larger than the read limit of 67108864 bytes\" (the file, also "
        "in `path`), `rolled_back` false",
        "| \"mutation.apply-failed\" | \"target '{}' is larger than the read limit of 67108864 bytes\" (`path` names "
        "the file too) |"},
       check_oversized_target},
      {"a target that is no regular file", "docs/protocol.md",
       {"A file it would write that is not a regular file, or that is reached through a symbolic link, is refused "
        "before the first write too: \"mutation.apply-failed\" with a message that names it and says what stands "
        "there, such as \"target 'audits/reports/dashboard.md' is not a regular file\" for a pipe (the file, also "
        "in `path`); nothing is written (`rolled_back` false).",
        "| \"mutation.apply-failed\" | \"target '{}' is a symbolic link\", \"target '{}' is reached through the "
        "symbolic link '{}'\", \"target '{}' is not a regular file\" (a pipe, a socket or a device)"},
       check_unreadable_target},
      {"a target past the read limit, in the guide", "docs/troubleshooting.md",
       {"is refused before anything is read or written, with `rolled_back` false and this diagnostic (its `path` "
        "names the file too): \"mutation.apply-failed\", \"target 'audits/reports/dashboard.md' is larger than the "
        "read limit of 67108864 bytes\""},
       check_oversized_target_in_the_guide},
      {"a declaration that cannot be put back", "docs/protocol.md",
       {"when the declaration cannot be put back, the system's text is followed by \"; the store could not be moved "
        "aside and governance/zul-capability.json could not be put back: it reads \"disabled\" while zul/ is still "
        "in place; run \"graph.build\" to enable the graph again, or \"graph.disable\" again to finish\""},
       check_failed_put_back},
      {"a declaration that cannot be put back, in the guide", "docs/troubleshooting.md",
       {"\"graph.io\", \"Device or resource busy (os error 16); the store could not be moved aside and "
        "governance/zul-capability.json could not be put back: it reads \"disabled\" while zul/ is still in place; "
        "run \"graph.build\" to enable the graph again, or \"graph.disable\" again to finish\""},
       check_failed_put_back},  // the reference's words, in the guide
      {"parse deadline", "docs/protocol.md",
       {"A source file's parse may use 2 seconds of the parsing thread's CPU time. Only the parse's own work counts, "
        "not the time it waits while other work holds the machine's CPUs.",
        "the file is failed with the reason \"parse cancelled: exceeded the bounded parse deadline\": it keeps its "
        "file node, gives no symbol or import, and makes `coverage` \"partial\"",
        "on an unchanged tree \"graph.update\" answers \"no_op\" and the file stays failed; \"graph.build\", or "
        "\"graph.update\" once the file changes, parses it again"},
       check_parse_deadline},
      {"parse deadline, in the troubleshooting guide", "docs/troubleshooting.md",
       {"\"graph.status\" answers \"partial\", queries warn \"partial semantic coverage: some supported files "
        "were not fully processed\", and the symbols of one source file are missing",
        "`{\"state\":\"failed\",\"reason\":\"parse cancelled: exceeded the bounded parse deadline\"}`; the file "
        "keeps its node",
        "a source file's parse may use 2 seconds of the parsing thread's CPU time, and this one needed more. Only "
        "the parse's own work counts, not the time it waits while other work holds the machine's CPUs: a machine "
        "busy with other work does not by itself fail a file",
        "On an unchanged tree \"graph.update\" answers \"no_op\" and the file stays failed; change the file "
        "(split it, or undo the deep nesting) and \"graph.update\" parses it again, or run \"graph.build\", which "
        "parses every file again."},
       check_parse_deadline},  // the reference's words, in the guide
      {"the repository of a root", "docs/protocol.md",
       {"the file `vantorel-mutation.lock` in the git directory of the repository the root is in",
        "or, for a root without one that lies below the top of a repository's work tree (a governed folder `gov/` "
        "inside a larger repository), the enclosing repository's",
        "anything of such a name that git tracks (in the repository the root is in, a root below the top "
        "included): committed, it is the repository's own",
        "and for a root below it `vantorel-mutation-<16 hex digits>.journal`, the digits the start of the SHA-256 "
        "of the root's place in the work tree as git prints it (such as `gov/`), so that a change is only ever "
        "rolled back by a request on the root it was made in"},
       check_root_below_the_top},
      {"a .git that git does not accept", "docs/protocol.md",
       {"or the root's `.git` is none that git accepts, the request writes nothing and answers the domain failure "
        "\"mutation.lock-failed\"",
        "Reading requests keep working."},
       check_refused_git_entry},
      {"a .git that git does not accept, in the guide", "docs/troubleshooting.md",
       {"A directory that is there but is no git directory (without a valid `HEAD`, `objects` and `refs`), and a "
        "`.git` directory that is none, get \"git does not accept as a git directory: it has no valid HEAD\" "
        "instead. Nothing is made, in the directory it names or in the work tree."},
       check_refused_git_entry},
      {"git gives no answer", "docs/protocol.md",
       {"nothing that depends on its answer passes in silence. Each finding names git's reason and the way out.",
        "The engine never overrides git's refusal itself, which protects the user from a repository's "
        "configuration.",
        "the error \"owners.tracked-paths-unknown\"",
        "one error \"evidence.recording-unknown\" at the first of them in path order",
        "the store is written, with the warning \"graph.ignore-unchecked\" among the answer's `diagnostics`",
        "(\"of this run and 1 other run\", \"of this run and {n} other runs\" when there are more)",
        "| an entry named like a store writer's leftover | kept, and warned of by \"validate\" and \"graph.status\" "
        "with \"graph.store-leftover-unjudged\" |",
        "| \"validate\" at a root below the top whose repository git cannot tell | the warning "
        "\"mutation.lock-failed\" above; every request that takes the lock is refused",
        "Where `HOME` is unset (and `GIT_CONFIG_GLOBAL` too), `git config --global` has no file to write, and the "
        "way out says so: \"run the engine as the user who owns the checkout, or mark the directory safe in your "
        "own git configuration: HOME is unset, so name a file for it in GIT_CONFIG_GLOBAL, both where you mark it "
        "and in the engine's environment (`export GIT_CONFIG_GLOBAL=<a file you can write>`, then `git config "
        "--global --add safe.directory {directory}`), then send the request again\"."},
       check_git_gives_no_answer},  // the way out where HOME is unset: GitFacts.WhyGitGaveNoAnswerAndTheWayOut
      {"git gives no answer, in the guide", "docs/troubleshooting.md",
       {"Way out: run the engine as the user who owns the checkout, or mark the directory safe in your own git "
        "configuration",
        "an entry named like a store writer's leftover is kept and warned of with \"graph.store-leftover-unjudged\"",
        "every request that takes the lock is refused (\"mutation.lock-failed\"), and \"validate\" warns that it "
        "cannot tell whether a request holds the lock",
        "where `HOME` is unset (and `GIT_CONFIG_GLOBAL` too), the engine's message says so: \"... mark the "
        "directory safe in your own git configuration: HOME is unset, so name a file for it in GIT_CONFIG_GLOBAL, "
        "both where you mark it and in the engine's environment"},
       nullptr},  // checked by the guide's "ts-git-refused" and with the reference's words above
      {"git gives no answer, in the records' reference", "docs/records.md",
       {"the switch on is the error \"owners.tracked-paths-unknown\" at `governance/owners.json`",
        "and \"evidence.recording-unknown\" (one error, at the first such run) where the root is in a repository "
        "but git gives no answer"},
       nullptr},  // checked with the reference's words above
      {"an object the clone lacks", "docs/protocol.md",
       {"in a partial clone, where git needs an object the clone does not hold, \"git could not read an object of "
        "its own in the repository of {root} (a partial clone that lacks it): {git's words}\" (such as \"could not "
        "fetch {object id} from promisor remote\" in a clone made with `--filter`, or git's refusal of the "
        "transport, \"transport 'ext' not allowed\", where it names no object), with the way out \"fetch the "
        "objects the clone lacks from its remote (`git fetch --refetch --no-filter` in the root; the engine lets "
        "git fetch nothing), or clone the repository anew without --filter; then send the request again\".",
        "\"git found an object missing from the repository of {root}: {git's line}\" (such as \"unable to read "
        "tree {object id}\" where an object file is gone), with `git fsck` as the way out;"},
       check_partial_clone},  // "unable to read tree": the runner's words for a damaged clone are tested beside it
      {"git's discovery settings", "docs/protocol.md",
       {"git's discovery settings (`GIT_CEILING_DIRECTORIES`) and every trace have no place: git looks for the "
        "repository of a root up to the top of the file system, past mount points "
        "(`GIT_DISCOVERY_ACROSS_FILESYSTEM=1`)"},
       check_discovery_variables},  // past mount points: the runner's own test sees the variable git gets
      {"a .git file as git reads it", "docs/protocol.md",
       {"git reads a `.git` file of at most 1 MiB that begins with exactly `gitdir: ` (lower case, one blank)",
        "blanks around it, a tab, a second line are part of the path, which then names no directory",
        "a `.git` that is a link to such a file is read through the link, as git does"},
       check_gitfile_forms},
      {"a deleted lock file", "docs/protocol.md",
       {"the lock holds even when someone deletes the file meanwhile (as one deletes a stale `index.lock` of "
        "git's), and a request that comes after the deletion, makes a new file and locks it, still waits for the "
        "holder",
        "Deleting the file frees nothing."},
       check_deleted_lock_file},
      {"the request limit", "docs/protocol.md",
       {"A request holds at most 33,554,432 bytes (32 MiB), white space included",
        "The engine reads no further than one byte past that and answers \"protocol.stdin\" with \"unable to read "
        "request: request is larger than the limit of 33554432 bytes\" (and an empty `request_id`)"},
       check_request_limit},
      {"the request limit, in the README", "README.md",
       {"A request holds at most 32 MiB (33,554,432 bytes); a longer one is refused unread past that with "
        "\"protocol.stdin\"."},
       nullptr},  // checked with the reference's words above
      {"request texts repeated cut", "docs/protocol.md",
       {"An answer repeats the request's own texts cut, as a finding quotes a record's",
        "an operation name of 10,000 bytes gives \"unsupported engine operation 'xxxx…(7983 bytes cut)\"",
        "so does a query's warning \"node not found: {id}\", and \"graph.search\" repeats at most 4096 bytes of its "
        "text in `query`. The `request_id` is repeated whole",
        "also for a root longer than the system allows: 4096 bytes or more, or a name in it of more than 255, which "
        "is not looked up"},
       check_request_texts_cut},
      {"request texts repeated cut, in the README", "README.md",
       {"it keeps the first 2048 bytes of a message and 4096 of a repeated text, as a finding quotes a record, and "
        "says how many bytes it cut; the `request_id` comes back whole"},
       nullptr},  // checked with the reference's words above
      {"bounded answers", "docs/protocol.md",
       {"A finding's message keeps at most 2048 bytes: a longer one (quoting a long value of a record, say) keeps "
        "its first bytes, cut at a character boundary, then \"…\" and the number of bytes cut, as in \"unknown "
        "work_item '4444…(4119 bytes cut)\"",
        "The list holds at most 10,000 findings; past them it ends with one more, the info "
        "\"diagnostics.not-listed\"",
        "The counts and `valid` count every finding"},
       check_answer_bounds},
      {"a manifest at odds with itself", "docs/protocol.md",
       {"The manifest is judged on what it says of itself first, before any shard is read.",
        "Each of its two lists names a shard once (\"graph.duplicate-shard\", \"{dir}/{shard}: manifest lists the "
        "shard {n} times\"",
        "a node shard and a relation shard of one name are two files",
        "every listed shard is of a bucket below its `shard_count` (\"manifest declares shard_count 16 but lists "
        "nodes/shard-0016.jsonl\")",
        "its `node_count` and `edge_count` are what the `count`s of their list's entries declare (\"manifest "
        "declares node_count {n} but its node_shards declare {m}\") and what its `coverage` declares by layer",
        "each count of its `semantic_coverage` is that of its `per_file` list",
        "A manifest at odds with itself makes the store \"corrupt\" with those findings alone, and no shard is "
        "read",
        "a store whose manifest is at odds with itself (a shard listed twice, say) is corrupt, and the gate then "
        "reads none of its shards"},
       check_manifest_against_itself},
      {"a manifest at odds with itself, in the guide", "docs/troubleshooting.md",
       {"A manifest at odds with itself makes the store corrupt too, decided before any shard is read: one that lists "
        "a shard twice (as a hand-made or badly merged manifest may), one that lists a shard of a bucket (the number "
        "in its name) not below its `shard_count`, or one whose `node_count` or `edge_count` is not what its lists and "
        "its coverage declare",
        "A `shard_count` above every bucket listed is no fault."},
       nullptr},  // checked with the reference's words above, a larger and a smaller shard_count too
      {"what the store's check examines", "docs/protocol.md",
       {"Checks the durable graph's structure, as said below: the manifest against itself; each shard it lists "
        "present, of the manifest's digest and count, and well formed; the ids of each node shard in ascending "
        "byte order, and no id twice in the store; no recorded path absolute or leading out of the repository; no "
        "dangling relation. The order of the relations in their shards, and a relation written twice, are not "
        "examined."},
       check_structure_examined},
      {"what the store's check examines, in the guide", "docs/troubleshooting.md",
       {"check the store's own integrity (the manifest against itself, each shard against the manifest's digest "
        "and count, the node ids in order within their shard and none twice, safe recorded paths, no dangling "
        "relation but a governance record's reference to a record that is not there; not the order of the "
        "relations, nor a relation written twice)"},
       nullptr},  // checked with the reference's words above and below
      {"dangling relations", "docs/protocol.md",
       {"A relation is dangling, \"graph.dangling-edge\" (\"edge from {from} -> {to} references missing node "
        "{id}\"), when an end of it names no node of the store. One end alone may name a node the store lacks: "
        "where a governance record names another record, which need not be recorded, as the graph keeps it. That "
        "end is the `to` of a `depends_on` (a dependency on a work item that is not recorded, say), of a "
        "`supports_work_item` (the work item an evidence run names) and of a `supersedes` (the decision "
        "superseded), and the `from` of a `reverse_dependency` (drawn from the work item depended on). Every other "
        "end must name a node of the store: the node of the relation's own record (the other end of those four; "
        "the contract's, for a `constrained_by` drawn from a contract), the record's own parts (a work item's "
        "criteria), and both ends of every other relation, in the governance layer or not, whatever its "
        "`derivation` says. A store that lacks such a node, its digests and counts made to agree, is "
        "\"corrupt\", each relation at that node dangling: a work item's node, a contract's, a criterion's, or a "
        "symbol's whose relations were relabelled `canonical_record`."},
       check_dangling_relations},
      {"dangling relations, in the guide", "docs/troubleshooting.md",
       {"every relation that names one of them is reported as dangling (but where a governance record names "
        "another record, which may be missing from any store: the work item that a dependency or an evidence run "
        "names, the decision that a record supersedes)"},
       nullptr},  // checked with the reference's words above
      {"graph.status's bounds", "docs/protocol.md",
       {"`diagnostics` is bounded as \"validate\"'s list is: each message keeps at most 2048 bytes, cut the same "
        "way, and the list holds at most 10,000 findings in at most 4 MiB (4,194,304 bytes) as they are written.",
        "diagnostics are not listed: an answer lists at most 10000\"}` (\"1 more diagnostic is not listed: ...\" "
        "for one; \"... an answer lists at most 4194304 bytes of findings\" when the bytes end the list first), as "
        "every answer says it",
        "In \"validate\" each of them is an error at `<root>`, and those the store leaves out are counted all the "
        "same: `error_count` counts them, and they are among those its own one \"diagnostics.not-listed\" says it "
        "left out (the store's finding that says so is none of the repository's)",
        "the leftovers' warnings past the bound likewise count in \"validate\"'s `warning_count`",
        "these warnings are one list, bounded as the result's `diagnostics` (the last of them then the info "
        "\"diagnostics.not-listed\")"},
       check_status_bounds},
      {"every member bounded", "docs/protocol.md",
       {"its `path`, `field` and `record`, and each element of `related_records` and `suggested_actions`, keep at "
        "most 4096 bytes, cut the same way (no path the system can open is longer; a `field` that names a member "
        "by a name of 64 KiB, say, is cut)"},
       check_member_bounds},
      {"the bytes an answer lists", "docs/protocol.md",
       {"The listed findings also take at most 4194304 bytes (4 MiB), each measured as it is written",
        "when that bound ends the list first, the message says so: \"{n} more diagnostics are not listed: an answer "
        "lists at most 4194304 bytes of findings; error_count and warning_count count them all\"",
        "three profile names of 64 KiB in `governance/verification.json`, each over 1,000 steps that are not "
        "objects, make 6,003 errors, each quoting a name, and about 650 of them are listed in an answer of 8 MB",
        "| \"diagnostics.not-listed\" | info | \"{n} more diagnostics are not listed: an answer lists at most 10000; "
        "error_count and warning_count count them all\", or \"... at most 4194304 bytes of findings; ...\" |"},
       check_listed_bytes},
      {"findings held as listed", "docs/protocol.md",
       {"The engine keeps only the findings it lists, and counts the others as they are found: a record that makes "
        "millions of findings (an evidence run whose `commands` is a list of millions of zeros, one error each) "
        "costs the memory of the record, not of its findings."},
       check_answer_bounds},
      {"the findings of a work-item change", "docs/protocol.md",
       {"or \"warning\" for one that blocks nothing (`blocking` false), but for \"diagnostics.not-listed\", which "
        "has severity \"info\"",
        "a frozen-surface `reason` of megabytes keeps its first bytes in each \"mutation.frozen-surface\" finding "
        "that quotes it), and it holds at most 10,000 findings and 4194304 bytes of them, the blocking ones first, "
        "in the order of `code`, `path` and `message`",
        "Past them it ends with one more that does not block, \"diagnostics.not-listed\", with the message \"{n} "
        "more diagnostics are not listed: an answer lists at most 10000\"",
        "a new work item writes three files, and 3,400 such entries make 10,200 findings, of which 10,000 are "
        "listed"},
       check_work_item_change_bounds},
      {"the lock's failure bounded", "docs/protocol.md",
       {"Each of these messages keeps at most 2048 bytes, cut as a finding's message is ([validate](#validate)): a "
        "directory of a mebibyte that a `.git` file names is quoted by its first bytes."},
       check_lock_failure_cut},
      {"frozen-surface reasons, in the records' reference", "docs/records.md",
       {"the work-item changes (\"mutation.frozen-surface\" for each file they would write that it matches)",
        "quoted in \"mutation.frozen-surface\" and \"frozen.intersection\", by its first bytes when long (a "
        "finding's message keeps 2048 bytes)"},
       each_on_its_own({check_work_item_change_bounds, check_analyze_bounds})},
      {"every member bounded, in the records' reference", "docs/records.md",
       {"a place of more than 4096 bytes, under a member name of 64 KiB say, is cut there"},
       check_member_bounds},
      {"errors listed first", "docs/protocol.md",
       {"Which findings are listed then: the errors first, then the warnings, then the infos, so that an answer "
        "with `valid` false always lists an error; in that order as many as fit, stopping at the first that does "
        "not; the listed ones keep the order above.",
        "A work-item change that validation rolls back names the findings' messages in its own, joined with "
        "\"; \", at most 16 KiB of them: the errors' first, then the warnings' and the infos', whole messages "
        "only, and when they do not all fit, then \"and {n} more findings not named here, {e} of them errors\"",
        "| the answer lists 10,000 findings, or 4 MiB of them, only, the errors first; fix those and validate "
        "again |",
        "\"post-state validation failed: {}\" (the messages of the findings, joined with \"; \", within 16 KiB, the "
        "errors first: see [validate](#validate))"},
       each_on_its_own({check_errors_listed_first, check_errors_named_first})},
      {"errors listed first, in the guide", "docs/troubleshooting.md",
       {"with 10,001 warnings and one error, the answer says `\"valid\":false,\"error_count\":1` and lists that "
        "error among 9,999 of the warnings",
        "A work-item change that the same error rolls back names it first too, always, also when a warning sorts "
        "before it and both fit: its message (\"post-state validation failed: ...\") names at most 16 KiB of "
        "findings, the errors first, and when they do not all fit ends with how many more there are and how many "
        "of them are errors (such as \"and 9887 more findings not named here, 0 of them errors\")",
        "A `field` that ends in \"…(61457 bytes cut)\" names a member whose name is 64 KiB long"},
       each_on_its_own({check_errors_listed_first, check_member_bounds, check_errors_named_first})},
      {"bytes and other lists of findings, in the guide", "docs/troubleshooting.md",
       {"\"validate\" lists at most 10,000 findings, and at most 4 MiB of them, and then one more, the info "
        "\"diagnostics.not-listed\", which says how many it left out and which bound it met",
        "Findings that quote long values meet the 4 MiB bound long before 10,000: profile names of 64 KiB in "
        "`governance/verification.json` are quoted, cut, in every finding of their steps, and about 650 such "
        "findings fill it.",
        "The work-item changes list their own findings within the same bounds (a frozen surface whose entries "
        "match every path makes one \"mutation.frozen-surface\" finding per file written and entry), and so does "
        "\"analyze\", whose result then says `not_listed`; a finding of \"analyze\" names at most 1,000 records in "
        "its `basis`, and at most 64 KiB of them, and `basis_not_listed` counts the others."},
       each_on_its_own({check_listed_bytes, check_work_item_change_bounds, check_analyze_basis})},
      {"analyze's bounds", "docs/protocol.md",
       {"a finding's `message` and `remediation` keep at most 2048 bytes, each `id` and `path` of its `basis` and "
        "each of its `related_records` at most 4096, cut the same way",
        "The list holds at most 10,000 findings, and at most 4194304 bytes of them, measured as for \"validate\". "
        "Past either bound the room goes to the next-work-id fact first, then to the constraints, then to the "
        "other facts, then to the suggestions, as many as fit in that order; the listed ones keep the order above, "
        "and the result gains a member `not_listed`, the number of findings left out",
        "Without it every finding is listed."},
       check_analyze_bounds},
      {"analyze's basis bounded", "docs/protocol.md",
       {"A `basis` names its first records, at most 1,000 of them and at most 65536 bytes of them as written (each "
        "`{\"kind\":…,\"id\":…,\"path\":…}` with the comma after it), whichever bound it meets first: past them the "
        "finding gains a member `basis_not_listed`, after `basis`, the number of records left out (a candidate in a "
        "cycle that names its prerequisite 3,000 times makes one \"dependency.cycle\" finding resting on each naming, "
        "with 762 of them in its `basis` and `\"basis_not_listed\": 2238`)"},
       check_analyze_basis},
      {"what one load reads", "docs/protocol.md",
       {"The fixed files are always read first, each within a share of its own",
        "eighteen files. A fixed file's share holds 256 MiB of its bytes and of the JSON value they parse to",
        "What one fixed file holds, or is refused, is no other file's: however large it is, the other fixed files "
        "and the records are read",
        "The work items, decisions, policies, contracts and audit findings are read together smallest first",
        "A file the bound keeps from being read or parsed gets one error, \"load.bound-met\", and the repository is "
        "not valid",
        "Beside that error it is present, unread, for every check: no finding rests on its absence or its content"},
       check_what_one_load_reads},
      {"what one load holds, second copies included", "docs/protocol.md",
       {"In all, one load holds at most 5.625 GiB of file bytes and\nparsed values: the two totals (2 GiB), the "
        "shares of the seven JSON fixed records (256 MiB each,\n`governance/verification.json` among them) and the "
        "eleven fixed files read as text only (64 MiB each), and\nthe second copies"},
       check_most_one_load_holds},
      {"files there but unread are errors", "docs/protocol.md",
       {"A file a check reads that is there but cannot be read or judged is an error too, naming the file and why",
        "An optional file that is absent still gives nothing."},
       check_unreadable_files_are_errors},
      {"files there but unread are errors, in the records' reference", "docs/records.md",
       {"that is there but cannot be read (a byte that is not\nUTF-8, more than 64 MiB, no permission) is an error "
        "that names it and why",
        "an absent contract gives nothing, one that cannot be judged never passes"},
       nullptr},  // checked with the reference's words above
      {"files there but unread are errors, in the guide", "docs/troubleshooting.md",
       {"A file a check reads that is there but cannot be read is an error that names it and why"},
       nullptr},  // checked with the reference's words above
      {"what one load reads, and writes, in the guide", "docs/troubleshooting.md",
       {"The fixed files (owners, invariants, `VERSION`, the dashboard, the root contracts...) are always read, each "
        "within a share of its own of 256 MiB of its bytes and of the JSON value they parse to",
        "a work item citing that run, or a mapping naming it, is not told that the run is unknown",
        "But while the file is unread no work-item change is applied: each is rolled back with \"post-state "
        "validation failed: not read: ...\""},
       check_unread_file_keeps_writes_back},
      {"what one load reads, in the records' reference", "docs/records.md",
       {"each within a share of its own of 256 MiB of its bytes and of the JSON value they parse to, so they are "
        "always read",
        "the listed records are read smallest first",
        "A file past its bound gets the error \"load.bound-met\" (the repository is not valid: nothing in the file "
        "was checked)"},
       check_what_one_load_reads},
      {"dashboard.write's lock", "docs/protocol.md",
       {"The three work-item operations, \"dashboard.write\" and the four store writers",
        "A file that already holds exactly the page is left as it is, not rewritten. It takes the repository's "
        "lock like every other write"},
       check_dashboard_write_lock},
      {"dashboard.write's lock, in the guide and the records' reference", "docs/troubleshooting.md",
       {"\"dashboard.write\" waits like every write",
        "a page whose bytes would not change is left as it is, so it never makes that change \"plan-stale\""},
       nullptr},  // checked with the reference's words above
      {"dashboard.write's lock, in the records' reference", "docs/records.md",
       {"\"dashboard.write\" takes the repository's lock, like the work-item changes, and leaves a file that "
        "already holds the page as it is"},
       nullptr},  // checked with the reference's words above
      {"a TMPDIR that cannot hold the copy", "docs/protocol.md",
       {"A temporary directory that cannot hold the copy (missing, not writable) gives "
        "\"mutation.dashboard-render\" with \"cannot make the planner's scratch copy in TMPDIR {path}: {the "
        "system's text}\""},
       check_missing_tmpdir},
      {"the declaration that cannot be written", "docs/protocol.md",
       {"\"capability record I/O error: governance/zul-capability.json: {the system's text}; the new store is in "
        "place, the declaration as it was: run \"graph.build\" again once it can be written\"",
        "The new store is in place (the old one removed, as on success)"},
       check_capability_io},
      {"an unfinished disable", "docs/protocol.md",
       {"when it is killed in between, the next request that takes the lock finds the mark, and finishes the "
        "disable when the declaration reads \"disabled\" over the store still in place",
        "or drops the mark when the declaration was never changed"},
       check_unfinished_disable},
      {"an unfinished disable, in the guide", "docs/troubleshooting.md",
       {"there the next request that takes the lock finishes the disable by itself (the store goes)"},
       nullptr},  // checked with the reference's words above
      {"partial files", "docs/protocol.md",
       {"its parse tree holds a syntax error, wherever it lies (in a declaration, in a function body, between "
        "statements), or nests deeper than 512 levels, below which nothing is read. The reason is the same in every "
        "case, and says nothing of where or what the error is. A partial file keeps every declaration and import "
        "found in what the grammar made of it, before the error and after it: the grammar gets past the error by "
        "setting text aside, so **a partial file may lose what follows its first error**, up to a whole exported "
        "class, and the methods of a class it lost are found with no container. Some valid source is an error to "
        "the grammar, and makes a file partial; these are examples, not a whole list:",
        "in TypeScript, a member of an interface or an object type typed as an array of an inline import, "
        "`import(\"m\").T[]`, optional (`p?: import(\"m\").T[];`) or not; `Array<import(\"m\").T>` and "
        "`import(\"m\").T` are read as written. The file keeps its declarations and imports, those around the "
        "member's interface included;",
        "in TypeScript, generic call signatures of an interface separated only by line breaks, as formatters set to "
        "omit semicolons write them. Below, the grammar takes the `<U>` that begins the second signature for type "
        "arguments of the first one's `T`, and sets the rest of the interface aside with the class after it: the file "
        "gives the interface `Handler` and `symbol:typescript:{path}:method:load`, and no class `Store`. A `;` after "
        "each call signature (`<T>(value: T): T;`) makes the file complete;",
        "export interface Handler { <T>(value: T): T <U>(value: U, extra: string): U get(key: string): { value: "
        "string } set(key: string): void } export class Store { load() {} }",
        "The manifest's `per_file` names every partial file. To see what one lost, compare the file with what "
        "\"graph.context\" of its node (`file:{path}`) lists: its `defines` and `imports` relations are what was "
        "found."},
       each_on_its_own({check_partial_files, check_what_makes_a_file_partial})},
      {"workspace relations", "docs/protocol.md",
       {"| belongs_to_workspace | file → the nearest workspace directory that encloses it (its own directory for a "
        "`Cargo.toml`, `pyproject.toml` or `package.json`), the repository when that is the root; none when no "
        "directory above it holds such a manifest; a `package.json` → the workspace manifest whose globs name it "
        "(role \"workspace_member\") | physical; package |"},
       check_files_of_a_workspace},
      {"constructors, getters and setters", "docs/protocol.md",
       {"a method definition, in a class or an object literal → method (method), constructors, getters and setters "
        "included: the `constructor` of a class `Point` is `symbol:typescript:{path}:Point:method:constructor`, and "
        "its `get x()` and `set x(v)` are one node, `Point:method:x`, with a `defines` relation for each;"},
       check_class_accessors},
      {"script declarations and import texts", "docs/protocol.md",
       {"Containers are class declarations. Nothing for arrow functions and function expressions (`const f = () => "
        "1`), generator functions, class expressions (`const A = class { ... }`), abstract classes (`abstract class "
        "Base { ... }`), function declarations without a body (an overload's signatures, `declare function f(): "
        "void` and the other ambient declarations), abstract methods, namespaces; but the methods in a class "
        "expression or an abstract class are found, with no container (`symbol:typescript:{path}:method:{name}`), so "
        "the methods of one name of two abstract classes in one file are one node with two `defines` relations",
        "each `import` statement as written, with its quotes and its `;`: `import { x } from \"./lib\";`. Without a "
        "`;`, a comment on the same line is part of it: `import { a } from './a' // note` is the text, in the id too "
        "(`import:{path}:import { a } from './a' // note`); with the `;`, the comment after it is not. TypeScript's "
        "`import x = require('m')` is an import statement too. None for a `require(...)` call"},
       check_script_declarations},
      {"Rust items in a macro invocation, and test attributes with arguments", "docs/protocol.md",
       {"or one whose path ends in `::test` (`#[tokio::test]`), stands right before it; one with arguments makes no "
        "test: under `#[tokio::test(flavor = \"multi_thread\")]` or `#[tokio::test(start_paused = true)]` the `fn` is "
        "a function (function);",
        "nor for what is declared inside a macro invocation: the grammar reads the body of `pin_project! { ... }`, "
        "`define_rejection! { ... }` or `opaque_future! { ... }` as a token tree, in which nothing is a declaration, "
        "so a `struct`, `enum`, `type` or `fn` written there is absent from the graph, and the file's coverage is "
        "\"complete\" all the same"},
       check_rust_macro_bodies_and_test_arguments},
      {"Rust items in a macro invocation, in the walkthrough", "docs/adopting.md",
       {"In Rust sources, search finds nothing that is declared inside a macro invocation (a `struct` written in "
        "`pin_project! { ... }`, say): the grammar reads an invocation's body as a token tree, so nothing in it is a "
        "symbol, and the answer's coverage says \"complete\" all the same"},
       nullptr},  // checked with the reference's words above
      {"graph.update enables the graph", "docs/protocol.md",
       {"declaring the graph enabled as a build does, also where it was declared disabled: after \"graph.disable\", "
        "with no store left, it builds one (`\"fallback_reason\": \"graph_absent\"`); a \"no_op\" writes nothing, so "
        "a store left in place under \"disabled\" stays so until the tree changes.",
        "\"graph.build\" enables it again, and so does \"graph.update\" (with no store left, it builds one)"},
       check_update_enables},
      {"graph.update enables the graph, in the README", "README.md",
       {"declares the durable graph enabled (\"graph.build\", and \"graph.update\" when it writes a store, also over a "
        "graph declared disabled)"},
       check_update_enables},
      {"what a committed store publishes, in the README", "README.md",
       {"What a committed store publishes: the graph holds every file of the working tree, files git ignores too, so "
        "a `.env` is a file node and `zul/manifest.json` holds the SHA-256 of its bytes",
        "and an ignored scratch source gives its symbols; every clone, which lacks those files, finds the store stale",
        "Build the store to commit in a clean checkout, such as a fresh clone (`git status --short --ignored` lists "
        "its `??` and `!!` lines, what a build reads beside the files git tracks"},
       check_ignored_files_in_the_store},
      {"what a committed store publishes, in the walkthrough", "docs/adopting.md",
       {"The build reads every file of the working tree, tracked by git or not, files git ignores too, but for those "
        "in the folders the graph never enters (`.venv/`, `node_modules/`, `__pycache__/` and a few more",
        "So an ignored `.env` goes into the store that this step has you commit: a file node, and the SHA-256 of its "
        "bytes in `zul/manifest.json`",
        "So does a virtual environment in a folder of another name, such as `venv/`: every file in it, with the "
        "symbols of its Python sources. And every clone, which lacks those files, finds the store stale.",
        "Where it lists `??` (untracked) or `!!` (ignored) lines, build the store to commit in a clean checkout, such "
        "as a fresh clone"},
       nullptr},  // checked with the README's words above, on a tree with a virtual environment in each folder
      {"what a committed store is trusted for", "docs/protocol.md",
       {"Neither derives the graph's facts again from the sources: they judge the store's own integrity and whether "
        "its fingerprint is the tree's. A store whose manifest was given the tree's fingerprint (and a changed file's "
        "digest) is \"fresh\" with whatever facts it holds, and \"graph.update\" keeps the stored facts of every file "
        "it does not parse again.",
        "\"graph.build\" derives it anew from the tree",
        "so that an update and a build of one tree write the same store, from a store the engine wrote (an update "
        "keeps the stored facts of every file it does not parse again"},
       check_forged_store},
      {"what a committed store is trusted for, in the README", "README.md",
       {"\"graph.verify\" and \"graph.status\" check its own integrity (each shard's digest, the counts, the rules of "
        "nodes and relations) and its fingerprint against the tree; they do not derive its facts again from the "
        "sources, and \"graph.update\" keeps the stored facts of every file it does not parse again. A committed "
        "store is as trustworthy as whoever committed it; \"graph.build\" derives it anew from the tree."},
       check_forged_store},
      {"a manifest that is a link", "docs/protocol.md",
       {"A manifest that is a symbolic link is never followed, and the store counts as absent: \"absent\" without a "
        "declaration, and under \"enabled\" the answer \"graph.capability-enabled-but-missing\"",
        "\"validate\" reports the same findings of the store's structure as errors, but for \"graph.absent\": not the "
        "declaration's \"graph.capability-malformed\" and \"graph.capability-enabled-but-missing\""},
       check_manifest_link},
      {"a link where the store writes", "docs/protocol.md",
       {"or `.gitattributes` is not a regular file of UTF-8 text (for other bytes: \"stream did not contain valid "
        "UTF-8\"; for a symbolic link, wherever it leads: \".gitattributes is a symbolic link: the engine neither "
        "writes through it nor replaces it\"), or `zul` is a symbolic link (\"zul is a symbolic link: the engine "
        "neither writes through it nor replaces it\")",
        "and a symbolic link there, wherever it leads, is named: \"zul is a symbolic link: the engine neither "
        "writes through it nor replaces it\""},
       check_links_where_the_store_writes},
      {"search bounds all pages", "docs/protocol.md",
       {"The matches are cut at `max_nodes` (200 by default) before they are paged, so a search that matches 250 "
        "nodes answers four pages of 50, and the fourth has `truncated` false and no `next_cursor`",
        "on every page; it does not say how many. To reach the rest, raise `max_nodes`: the graph's `node_count` "
        "(\"graph.status\") is sure to be enough. A cursor stays valid when `max_nodes` changes, so the cursor that "
        "fetched the last page, sent again with the higher `max_nodes`, gives that page again, now with a "
        "`next_cursor` to the ones after it."},
       check_search_bounds},
      {"the environment", "docs/protocol.md",
       {"Of its environment it reads two variables, `PATH` and `TMPDIR`, and hands git only those that say where "
        "git's configuration is",
        "the first of its absolute directories that holds a `git` it may run (entries that are not absolute, the "
        "empty one included, are passed over; `/usr/local/bin:/usr/bin:/bin` when `PATH` is not set)",
        "`TMPDIR` when it is an absolute path, else `/tmp`",
        "gets an environment the engine builds, not the caller's: of the caller's variables only these reach git, "
        "the ones that say where git's configuration is and what it holds: `PATH`, `HOME` and `XDG_CONFIG_HOME` "
        "(the user's configuration, such as `~/.gitconfig`), `GIT_CONFIG_GLOBAL`, `GIT_CONFIG_SYSTEM`, "
        "`GIT_CONFIG_NOSYSTEM`, `GIT_CONFIG_COUNT` with its `GIT_CONFIG_KEY_<n>` and `GIT_CONFIG_VALUE_<n>`, and "
        "`GIT_CONFIG_PARAMETERS`",
        "Every other variable stays behind: those that would make git answer about another repository than the "
        "root's (`GIT_DIR`, `GIT_WORK_TREE`, `GIT_INDEX_FILE`, `GIT_OBJECT_DIRECTORY`, `GIT_COMMON_DIR` and their "
        "kin), stop looking for it before it is found (`GIT_CEILING_DIRECTORIES`), read a query's paths otherwise "
        "than as written (`GIT_LITERAL_PATHSPECS` and the other pathspec modes), show another history "
        "(`GIT_GRAFT_FILE`, `GIT_SHALLOW_FILE`, `GIT_REPLACE_REF_BASE`), run other programs (`GIT_EXEC_PATH`, "
        "`GIT_EXTERNAL_DIFF`, `GIT_PAGER`) or put other lines before git's own on standard error (`GIT_TRACE` and "
        "every other trace), and whatever variable a later git reads.",
        "`GIT_TERMINAL_PROMPT=0`", "`GIT_OPTIONAL_LOCKS=0`", "`GIT_ALLOW_PROTOCOL` empty",
        "`GIT_DISCOVERY_ACROSS_FILESYSTEM=1`, `GIT_TRACE2=0`, `GIT_TRACE2_EVENT=0` and `GIT_TRACE2_PERF=0` (git's "
        "trace2 is off, whatever `trace2.normalTarget`, `trace2.eventTarget` or `trace2.perfTarget` in git's "
        "configuration says) and `LC_ALL=C`",
        "and `core.excludesFile`, the ignore rules that \"graph.build\" asks git about (\"graph.enablement-ignored\")"},
       check_environment},
      {"git's view of the root", "docs/protocol.md",
       {"git's view of the root is the engine's. Every query about the root's files runs with the work tree the "
        "engine located given to git: the root when it holds the `.git`, else the directory of the `.git` above it.",
        "A `core.worktree` in the repository's configuration (or in `config.worktree`) therefore cannot make git "
        "see the root as a folder below another top and answer for that folder",
        "where the top that place gives is not the directory whose `.git` names that repository (a "
        "`core.worktree` moves it), git's answer counts as none: the lock is refused and each rule switched on "
        "says so",
        "A tracked path is the name it is: git lists the paths NUL-ended, so a name with a `\"`, a backslash, a "
        "tab or a line feed is matched by the owners' globs as itself, never as git would quote it.",
        "| \"cannot take the repository's lock: git finds no repository for {root} (\"not a git repository (or any "
        "of the parent directories): .git\"), though {directory}/.git stands above it;",
        "(a root below the top whose `.git` above is a pipe, an empty directory or one the engine's user cannot "
        "read)",
        "| \"cannot take the repository's lock: git sees {root} as the folder '{prefix}' of a work tree whose top, "
        "{top}, holds no .git naming its git directory '{directory}' (the repository's core.worktree setting "
        "moves the work tree away from its .git);"},
       check_git_view_of_the_root},
      {"git's view of the root, in the guide", "docs/troubleshooting.md",
       {"The engine gives git the work tree it located, so for a root that holds the `.git` its tracked paths, "
        "ignore check and evidence recordings stay the root's.",
        "every request that takes the lock is refused with \"mutation.lock-failed\" (\"git sees {root} as the "
        "folder '{prefix}' of a work tree whose top, {top}, holds no .git naming its git directory\")",
        "A `.git` above a governed folder that git takes for none (a pipe, an empty directory, one the engine's "
        "user cannot read) leaves which repository holds the folder untold: every request that takes the lock is "
        "refused",
        "with nothing written, and \"validate\" warns \"mutation.lock-failed\""},
       check_git_view_of_the_root},
      {"the recording rule", "docs/protocol.md",
       {"The commit that recorded an evidence run (its recording) is, of the commits of HEAD's history that add the "
        "file at its path as a regular file, the one made first, be it the root commit that came with it, the "
        "commit of a `git mv` that gave it its name, a merge that adds it itself, or the commit of a branch that a "
        "merge brought in, on whichever line of the history it lies.",
        "git's configuration therefore changes none of this (colour, `i18n.logOutputEncoding`, `log.*`, "
        "`format.*`, `diff.*`, a setting git deprecated and warns of on every command, whether in the repository's "
        "config, a file it includes, the caller's `GIT_CONFIG_COUNT`, `GIT_CONFIG_KEY_*` and `GIT_CONFIG_VALUE_*` or "
        "global file)",
        "A run that HEAD holds but that no commit of the history adds is an error, \"evidence.recording-unknown\", "
        "too",
        "a run not committed yet, and every run of a branch without a commit yet, has nothing to be compared with "
        "and gives nothing.",
        "| \"evidence.recording-unknown\" | \"timestamp_basis 'git-recording' of this run cannot be checked "
        "against the recording commit: HEAD holds it, but no commit of git's history adds it at this path;"},
       check_recording_rule},
      {"a history that is not whole", "docs/protocol.md",
       {"A run is compared with that commit's committer date (not its author date), as git's own log reads it from "
        "the commit's object",
        "nor do replacement refs (`git replace`, whatever `core.useReplaceRefs` says) or a commit-graph file "
        "(`.git/objects/info/commit-graph`, a cache "
        "that git would otherwise trust for the commits' parents): the history is the one the commits' objects "
        "hold.",
        "Only a whole history can tell which commit recorded a run. In a shallow clone (`git clone --depth 1`, as "
        "most CI services check out, or any other depth) no commit before the boundary is there, and one of them "
        "may have recorded the run; a graft (a non-empty `.git/info/grafts`) gives commits other parents than their "
        "objects name. In either, every run whose `timestamp_basis` is \"git-recording\" is "
        "\"evidence.recording-unknown\" (one error, at the first such run in path order, never a pass)",
        "A HEAD that names an object the repository does not hold is said so (\"HEAD of the repository of {root} "
        "names {object id}, an object the repository does not hold (a damaged clone, or a ref written by hand)\")",
        "git's history is shallow: the clone holds no commit before its boundary, and one of those may have "
        "recorded the run; fetch the whole history (`git fetch --unshallow` in the root, or a CI checkout with full "
        "depth), then send the request again\"",
        "git's history is grafted: {grafts file} gives commits other parents than their objects name, so which "
        "commit recorded the run cannot be told; remove that file (`git replace --convert-graft-file` turns its "
        "grafts into replacement refs, which this check does not follow), then send the request again\""},
       check_cut_history},
      {"a history that is not whole, in the records", "docs/records.md",
       {"more than 5 minutes after the committer date (not the author date) of the commit that added the file",
        "Only a whole history can tell that commit: in a shallow clone (of any depth) or with a graft, every "
        "git-recording run is \"evidence.recording-unknown\" (one error, at the first such run), never a pass; "
        "fetch the whole history with `git fetch --unshallow` (or check out with full depth in CI), or remove the "
        "grafts file",
        "Replacement refs (`git replace`) and a commit-graph file change nothing."},
       nullptr},  // checked with the reference's words above
      {"a history that is not whole, in the guide", "docs/troubleshooting.md",
       {"is compared with the committer date (not the author date) of the commit that recorded it: of the commits "
        "of the history that add it at its path, on every line a merge joins, the one made first. Only a whole "
        "history can tell which that is.",
        "So in a shallow clone every git-recording run is \"evidence.recording-unknown\", one error for all of "
        "them, never a pass, whether it is late or on time.",
        "A graft (a non-empty `.git/info/grafts`) gives commits other parents than their objects name, so it makes "
        "every git-recording run unknown the same way",
        "and so is a HEAD that names an object the repository does not hold; check out a branch that has a commit. "
        "One git cannot read otherwise (symbolic refs in a loop) is git giving no answer: "
        "\"evidence.recording-unknown\" with git's words. Only a branch without a commit yet has nothing to "
        "compare."},
       nullptr},  // checked with the reference's words above, and by the guide's "ts-shallow"
      {"the recording rule, in the records and the guide", "docs/records.md",
       {"the recording may be the root commit, a `git mv`, a merge that adds it itself or a branch's commit a merge "
        "brought in, whatever git's configuration says",
        "where HEAD holds the run but no commit of the history adds it,",
        "A run not committed yet, or on a branch without a commit yet, gives nothing"},
       check_recording_rule},
      {"the recording rule, in the guide", "docs/troubleshooting.md",
       {"An evidence run with `timestamp_basis` \"git-recording\" is compared with the first-made of the commits "
        "that add it at its path, on every line of the history, whatever git's configuration says of renames, root "
        "commits and merges",
        "A run that HEAD holds but that no commit of git's log adds gets \"evidence.recording-unknown\"; a fresh "
        "`git init` without a commit gives nothing."},
       check_recording_rule},
      {"the recording on every line", "docs/protocol.md",
       {"A commit adds the file where its first parent (for a root commit, nothing) holds no file at that path, or "
        "holds a symbolic link or a submodule there that the commit turns into the file; a link that stood there "
        "before is no addition. Made first is the earliest committer date; of commits made in the same second, the "
        "first in the walk, which lists a commit's parents before it.",
        "The verdict is therefore the same whichever parent a merge lists first: a run stamped 10:30 that a side "
        "branch recorded at 10:00, and that main took by cherry-pick at 12:00 before merging the side branch, is "
        "late against the 10:00 commit in either order.",
        "`git rev-parse -q --verify HEAD^{commit}` names HEAD's commit (an annotated tag of a commit is that "
        "commit); `git rev-list --reverse --topo-order --full-history --stdin -- evidence/runs`, given that commit "
        "on its standard input, lists the commits of its history that change `evidence/runs`, following every "
        "parent of every merge, so no history simplification drops the other line of a merge; where HEAD's "
        "`evidence/runs` holds more than 1,000 entries (that walk would compare the whole directory at each commit "
        "that changes it, in one query), or that walk spends its 5 seconds of CPU time without progress, `git "
        "rev-list --reverse --topo-order --stdin` lists every commit of the history instead; `git diff-tree --stdin "
        "-r -z --raw --root --no-renames --diff-merges=first-parent --diff-filter=AT --relative -- evidence/runs` "
        "compares each listed commit once with its first parent (a root commit with nothing) for the files it adds "
        "there or turns into files",
        "None of these names an object id on its command line: the ids go on its standard input."},
       check_first_made_addition},
      {"the recording on every line, in the records and the guide", "docs/records.md",
       {"of the commits of HEAD's history that add the file as a regular file at its path, the one made first. "
        "Every line of the history counts, whichever parent a merge lists first",
        "A commit adds the file where its first parent (for a root commit, nothing) has no file at that path, or "
        "has a symbolic link or a submodule there that the commit turns into the file; a link that stood there "
        "before is no addition.",
        "of commits made in the same second, the first in the history (a commit's parents before it). So a run "
        "stamped 10:30 that a side branch recorded at 10:00, and that main took by cherry-pick at 12:00 before "
        "merging the side branch, is late against the 10:00 commit; a run removed and added again keeps its first "
        "recording."},
       nullptr},  // checked with the reference's words above
      {"the committer time as git reads it", "docs/protocol.md",
       {"as git's own log reads it from the commit's object (`git log -1 --format=%ct`): the digits after the last "
        "`>` of the committer line and the blanks after it, followed by blanks and a zone (`+` or `-` and a digit). "
        "Leading zeros are allowed, and two blanks or a tab after the address, or an address such as `<r>@x>`, are "
        "read as git reads them.",
        "and so is one that a commit adds whose object writes more than one committer line, or none with a time git "
        "reads (digits past 64 bits are none): every commit that adds a file at its path takes part in its "
        "recording, so such a run is recorded again under a new id and file name.",
        "commit {}, which adds it, gives no committer time that can be read (`git cat-file -p {}` in the root shows "
        "its committer line); record the run again under a new id and file name in a new commit (every commit that "
        "adds a file at its path takes part in its recording), then send the request again\"",
        "commit {}, which adds it, writes more than one committer line, so when it was made cannot be told (`git "
        "cat-file -p {}` in the root shows them); record the run again under a new id and file name in a new "
        "commit (every commit that adds a file at its path takes part in its recording), then send the request "
        "again\""},
       check_committer_lines},
      {"the committer time as git reads it, in the records", "docs/records.md",
       {"Made first is the earliest committer date, as `git log --format=%ct` reads it from the commit's object "
        "(two blanks or a tab after the address, or leading zeros, are read as git reads them)",
        "each commit that adds it writes one committer line, with a time git reads: where one writes more than one "
        "committer line, or none with a time (or one past 64 bits), the run is unknown; record it again under a new "
        "id and file name."},
       nullptr},  // checked with the reference's words above
      {"the committer time as git reads it, in the guide", "docs/troubleshooting.md",
       {"A commit written by hand or by another tool may give no time git reads, or more than one committer line "
        "(\"commit {commit}, which adds it, writes more than one committer line, so when it was made cannot be "
        "told\"); every commit that adds a run takes part in its recording, so record the run again under a new id "
        "and file name in a new commit."},
       nullptr},  // checked with the reference's words above
      {"the runs on the way", "docs/protocol.md",
       {"Where `evidence` or `evidence/runs` is a symbolic link in the work tree, or holds a repository of its own "
        "there (a `.git` in it: a submodule's checkout, a clone), or where HEAD's tree holds at `evidence` or "
        "`evidence/runs` a symbolic link, a submodule or any other entry that is not a directory (a regular file "
        "there holds no runs at all), every git-recording run is \"evidence.recording-unknown\" (one error, at the "
        "first in path order).",
        "\"evidence is a symbolic link in the work tree, not a directory: the runs read through it are not the "
        "files the history holds at evidence/runs\", \"evidence/runs holds a repository of its own in the work "
        "tree (evidence/runs/.git): its runs were recorded in that repository's history, which this check does not "
        "read\"",
        "\"HEAD holds a symbolic link to 'store' at evidence, not a directory: the runs read there are not files "
        "this repository's history holds at evidence/runs\" and \"HEAD holds a submodule (its commit {object id}) "
        "at evidence/runs, not a directory: the runs read there are not files this repository's history holds at "
        "evidence/runs\"",
        "and its way out \"keep the runs as files of the directory evidence/runs of this repository itself, with "
        "no symbolic link, submodule or repository of its own on the way, commit them there, then send the "
        "request again\". The runs are still read, through a link too, where a run is named by where it is read "
        "(`store/runs/EV-002.json`), so their other checks apply",
        "A run whose own path HEAD holds as a symbolic link or a submodule, while the work tree has the file, is "
        "unknown on its own: \"HEAD holds a symbolic link at this run's path, not the file read from the work "
        "tree; commit the run as the file it is in the work tree, then send the request again\"",
        "A run not committed yet is one HEAD does not hold, where HEAD's tree holds `evidence/runs` as a directory "
        "or not at all",
        "| \"evidence.recording-unknown\" | \"timestamp_basis 'git-recording' of this run cannot be checked against "
        "the recording commit: evidence is a symbolic link in the work tree, not a directory: the runs read "
        "through it are not the files the history holds at evidence/runs; keep the runs as files of the directory "
        "evidence/runs of this repository itself, with no symbolic link, submodule or repository of its own on the "
        "way, commit them there, then send the request again\"",
        "| \"evidence.recording-unknown\" | \"timestamp_basis 'git-recording' of this run cannot be checked against "
        "the recording commit: HEAD holds a symbolic link at this run's path, not the file read from the work "
        "tree; commit the run as the file it is in the work tree, then send the request again\""},
       check_runs_on_the_way},
      {"the runs on the way, in the records and the guide", "docs/records.md",
       {"neither `evidence` nor `evidence/runs` is a symbolic link or holds a repository of its own (a `.git` in "
        "it: a submodule's checkout, a clone) in the work tree, and HEAD holds at neither a symbolic link, a "
        "submodule or any other entry in place of a directory (a file there holds no runs at all). The runs are "
        "still read, and their other checks apply; a run read through a link is named by where it is "
        "(`store/runs/EV-002.json`). A run whose own path HEAD holds as a link or a submodule, while the work tree "
        "has the file, is unknown on its own;",
        "a run HEAD does not hold is not committed yet where HEAD's tree holds `evidence/runs` as a directory, or "
        "not at all (a file at `evidence` counts as not at all)."},
       nullptr},  // checked with the reference's words above
      {"the runs on the way, in the guide", "docs/troubleshooting.md",
       {"Where `evidence` or `evidence/runs` is a symbolic link, or holds a repository of its own (a submodule, a "
        "clone), or HEAD holds a link or a submodule there, every git-recording run is unknown",
        "move the runs into the directory `evidence/runs` of the repository itself and commit them there. A run "
        "whose own path HEAD holds as a link gets \"HEAD holds a symbolic link at this run's path, not the file "
        "read from the work tree\": commit the file."},
       nullptr},  // checked with the reference's words above
      {"HEAD that names no commit", "docs/protocol.md",
       {"HEAD must name a commit. One that names a tree, a blob or an annotated tag of a tree makes every "
        "git-recording run \"evidence.recording-unknown\": \"HEAD of the repository of {root} names {object id}, a "
        "tree, not a commit: no history can be walked from it\" (or \"a blob\", \"an annotated tag of a tree\"), "
        "with the way out \"point HEAD at a commit the repository holds (`git checkout` a branch that has one, or "
        "fetch the commit it names), then send the request again\".",
        "one git cannot read otherwise (symbolic refs in a loop) is git giving no answer (below), in git's words: "
        "\"git refuses the repository of {root}: No such ref: HEAD\".",
        "| \"evidence.recording-unknown\" | \"timestamp_basis 'git-recording' of this run cannot be checked against "
        "the recording commit: HEAD of the repository of {root} names {object id}, a tree, not a commit: no "
        "history can be walked from it; point HEAD at a commit the repository holds (`git checkout` a branch that "
        "has one, or fetch the commit it names), then send the request again\""},
       check_head_names_no_commit},
      {"HEAD that names no commit, in the records and the guide", "docs/records.md",
       {"HEAD names a commit (an annotated tag of a commit is that commit), not a tree, a blob, an annotated tag of "
        "a tree or an object the repository does not hold;"},
       nullptr},  // checked with the reference's words above
      {"HEAD that names no commit, in the guide", "docs/troubleshooting.md",
       {"HEAD must name a commit to walk the history from. One that names a tree, a blob or an annotated tag of a "
        "tree is said so (\"HEAD of the repository of {root} names {object id}, a tree, not a commit: no history "
        "can be walked from it\")"},
       nullptr},  // checked with the reference's words above
      {"history files that say nothing", "docs/protocol.md",
       {"The check reads both files where git does, in the repository's common directory (for a linked worktree, "
        "the main repository's git directory). An empty `shallow` file still makes git take the history for a "
        "shallow clone's, and is said so: \"git takes the history for a shallow clone's: {file}, which git reads a "
        "shallow clone's boundary from, is there, though it names no commit\", with the way out \"remove that "
        "empty file if the clone is whole, or fetch the whole history (`git fetch --unshallow` in the root); then "
        "send the request again\". A grafts file that holds no graft git takes is \"git's history may be grafted: "
        "{file}, which git reads grafts from, is there, though it holds no graft git takes (only comments, blank "
        "lines or lines that are no graft), and this check reads no history beside a grafts file\", with the way "
        "out \"remove that file, which grafts nothing, then send the request again\"; an empty grafts file is "
        "none.",
        "git takes the history for a shallow clone's: {shallow file}, which git reads a shallow clone's boundary "
        "from, is there, though it names no commit; remove that empty file if the clone is whole, or fetch the "
        "whole history (`git fetch --unshallow` in the root); then send the request again\"",
        "git's history may be grafted: {grafts file}, which git reads grafts from, is there, though it holds no "
        "graft git takes (only comments, blank lines or lines that are no graft), and this check reads no history "
        "beside a grafts file; remove that file, which grafts nothing, then send the request again\""},
       check_history_files_that_say_nothing},
      {"history files that say nothing, in the records", "docs/records.md",
       {"An empty `shallow` file, and a grafts file that holds no graft, count the same, and the message says so;"},
       nullptr},  // checked with the reference's words above
      {"history files that say nothing, in the guide", "docs/troubleshooting.md",
       {"Both files are read where git reads them, in the common git directory (for a linked worktree, the main "
        "repository's `.git`). One that is there but says nothing counts too, since git still reads it: an empty "
        "`shallow` file (\"git takes the history for a shallow clone's: {file}, which git reads a shallow clone's "
        "boundary from, is there, though it names no commit\") and a grafts file of comments, blank lines or lines "
        "that are no graft (\"git's history may be grafted: {file}, which git reads grafts from, is there, though "
        "it holds no graft git takes\")."},
       nullptr},  // checked with the reference's words above
      {"a run found late, in the records", "docs/records.md",
       {"\"evidence.timestamp-after-recording\" is an error: while it stands, \"validate\" answers `valid` false, and "
        "every work-item change is rolled back by the validation that follows its writes",
        "Record the run again under a new id and file name (its `id` the new name's), in place of the late file, and "
        "point what names the old id at the new one: the new file's recording is the commit that adds it, so its "
        "`timestamp` is compared with that commit and must be no later than 5 minutes after its committer date",
        "Or leave `timestamp_basis` out of the late run, which is then not compared with its recording.",
        "\"validate\" before a merge is committed judges HEAD's history, without the merged branch's commits, so a "
        "run that branch recorded earlier is found late only once the merge is committed"},
       nullptr},  // checked by the guide's "ts-open-committed", "ts-late-create", "ts-late-recorded-again" and
                  // "ts-late-basis-dropped", and by what their situations check after them
      {"a basis of another type", "docs/records.md",
       {"| `timestamp_basis` | the text `git-recording`; a basis of another JSON type (an array, an object, a "
        "number, `true`, `null`) is ignored, and the run is not compared with its recording |"},
       check_basis_of_another_type},
      {"a basis of another type, in the reference", "docs/protocol.md",
       {"| \"evidence.timestamp-basis-invalid\" | \"timestamp_basis must be 'git-recording' when present\" | a "
        "`timestamp_basis` text other than `git-recording`; one of another JSON type is ignored |"},
       nullptr},  // checked with the records' words above
      {"a day past its month's end", "docs/records.md",
       {"the month 01–12, the day 01–31, the hour 00–23, minutes and seconds 00–59 (a minute or a second of 60 is "
        "invalid), the offset's hour 00–23, nothing after it. A day past its month's end counts on into the next "
        "month: `2026-02-30` is read as March 2 (`2026-03-02`), `2026-04-31` as May 1"},
       check_day_past_month_end},
      {"a day past its month's end, in the reference", "docs/protocol.md",
       {"a month up to 12, a day up to 31, an hour up to 23 and a minute up to 59, an offset's hour up to 23, "
        "nothing after it); a day past its month's end counts on into the next month (`2026-02-30` is March 2) |"},
       nullptr},  // checked with the records' words above
      {"a complaint of git's is no answer; a commit's time through its encoding", "docs/protocol.md",
       {"gives each such commit's time as git's log reads it.",
        "Where git reads a commit's header past its end (a header converted from UTF-16 or EBCDIC keeps no line "
        "feed, and an object may end in its header, on a line without one), git reads on into whatever its memory "
        "held before, which after other commits may be another commit's time: such a commit gives no time where "
        "its header, as git converts it, holds no committer line (as in a commit git wrote in UTF-16 or EBCDIC, "
        "whose header, written in ASCII, the conversion turns into other characters), and is asked of a git of its "
        "own, which has read no other commit, where it does.",
        "A query of these that writes anything on git's error stream has not given a whole answer, whatever its exit "
        "code (git reports a damaged object it skips there and exits 0), but for what git writes there whatever it "
        "is asked: the lines that the same command writes when asked of nothing (no object to read), such as "
        "\"warning: core.fsyncObjectFiles is deprecated; use core.fsync instead\" where the repository's or the "
        "user's configuration holds a setting git deprecated, are no complaint about the history.",
        "a damaged object (one that does not inflate, has bytes after its stream, is empty, or, where git checks "
        "it, does not hash to its name, or a pack that does not match its index or is cut short) is \"git found a "
        "damaged object in the repository of {root}: {git's line}\"",
        "git checks an object against its name only where a query names it: HEAD's commit, which `rev-parse` names "
        "(\"git found a damaged object in the repository of {root}: error: hash mismatch {object id}\" where its "
        "file holds another commit's bytes), and each commit the comparison is given, which the listing printed.",
        "a line of `objects/info/alternates` that names a directory that is gone is \"git cannot use an object "
        "directory that the repository of {root} borrows objects from: {git's line}\"",
        "any other words are quoted (\"git complained while {what git was asked} in the repository of {root}, so "
        "its answer may lack what it could not read: \\\"{git's first line}\\\"\") with `git fsck` in the root as the "
        "way out.",
        "a setting git deprecated and warns of on every command", "nor does a branch named as a commit's id",
        "Every commit that adds a run is read in that one query of the times, whatever its encoding: git converts a "
        "commit written in another encoding (its `encoding` header: ISO-8859-1, Shift_JIS, EUC-JP) to UTF-8 before "
        "it reads its committer line"},
       check_complaints_and_encodings},  // a commit git reads past its end, and one query for the others:
                                         // GitFacts.ACommitGitReadsPastItsEndTakesNoOtherCommitsTime
      {"a long history read whole, by two walks that meet", "docs/protocol.md",
       {"Two comparisons run side by side, one from the oldest listed commit on and one from HEAD back, until they "
        "meet, so every commit is compared once; each is one query bounded by its progress, as every query is: git "
        "is stopped where it spends 5 seconds of CPU time without printing or touching new memory (reading each "
        "commit takes new memory), or goes a minute on the clock with no progress at all, however long the whole "
        "walk takes.",
        "A long history is read whole: each query's bound is on its progress, not on its whole time, so a history "
        "of any length is told, and a machine busy with other work makes the walk take longer, not unknown."},
       check_long_history_read_whole},
      {"a long history read whole, in the records and the guide", "docs/records.md",
       {"The history is walked by two gits side by side, one from the oldest commit on and one from HEAD back, until "
        "they meet, each commit compared once with its first parent. Each walk is one git query, bounded, as every "
        "git query of the engine is, by its progress, not by its whole work: git is stopped where it spends 5 "
        "seconds of its own CPU time without printing anything or touching memory it had not touched before (each "
        "commit it reads takes new memory), or makes no progress at all for a minute on the clock. So a history of "
        "any length is read whole, and a machine busy with other work makes it take longer, not unknown.",
        "A git stopped all the same makes every git-recording run unknown, said by the state it was stopped in, "
        "each with its one way out",
        "git checks a commit against its name only where a query names it (HEAD's, and each commit the comparison "
        "is given); any other object file that holds another valid object's bytes (a tree's, or a commit's that "
        "changes nothing at `evidence/runs`) is read as that other object, and a late run can then get no finding: "
        "only `git fsck` finds it (\"hash-path mismatch\")."},
       nullptr},  // checked with the reference's words above; the times are the benchmark's, not a test's
      {"a long history read whole, in the guide", "docs/troubleshooting.md",
       {"A very long history is read whole, by two git walks that meet, each bounded by its progress (git is stopped "
        "only where it spends 5 seconds of its own CPU time printing nothing and touching no memory it had not "
        "touched before, and each commit it reads takes new memory), so it takes longer rather than going unknown, "
        "on a busy machine too",
        "The history's length alone makes no git-recording run unknown."},
       nullptr},  // checked with the reference's words above; the time is the benchmark's, not a test's
      {"git's complaints, in the guide", "docs/troubleshooting.md",
       {"object git finds damaged (\"git found a damaged object in the repository of ...\", whichever query meets it: "
        "bytes after its stream, cut short, emptied, a byte flipped, a pack cut short) or lacks (\"git found an "
        "object missing from the repository of ...\": a loose object or a pack file gone): run `git fsck` in the "
        "root and repair what it names.",
        "What git says on every command is no complaint: a warning on a setting git deprecated "
        "(`core.fsyncObjectFiles`, in the repository's configuration or your own) changes no verdict.",
        "git checks an object against its name only where a query names it: HEAD's commit, whose file holding "
        "another commit's bytes is \"git found a damaged object in the repository of ...: error: hash mismatch "
        "{commit}\", and each commit the comparison is given.",
        "so an object file that holds another valid object's bytes (a tree's file that holds another tree, a "
        "commit's file that holds another commit that changes nothing at `evidence/runs`) is read as that other "
        "object, and a late run can then get no finding; only `git fsck` finds it, as a \"hash-path mismatch\".",
        "A commit's file that holds the bytes of one of its descendants makes HEAD's commit its own ancestor as git "
        "reads the objects, and git lists nothing"},
       nullptr},  // checked with the reference's words above; every kind of damage to a clone:
                  // GitFacts.EveryDamageOfACloneIsSaidAsDamage
      {"git's time-outs, in the guide", "docs/troubleshooting.md",
       {"A git the engine stopped without progress is said the same way, by the state it was stopped in, each with "
        "its one way out: \"git made no progress while ...\" where git spent 5 seconds of its own CPU time printing "
        "nothing and touching no memory it had not touched before",
        "\"git waited for something that did not answer while ...\" where it made no progress at all for a minute, "
        "asleep",
        "\"the machine gave git no CPU time while ...\" where it was ready to run for that minute but got no CPU "
        "time (send the request again once the machine is less busy). A request waits that minute once: its other "
        "queries are then stopped after half a second without progress."},
       nullptr},  // the words of each: GitFacts.WhyGitGaveNoAnswerAndTheWayOut; the bounds themselves:
                  // GitRunner.EveryQueryIsBoundedByItsProgress; a request waits once:
                  // GitRunner.ARequestWaitsForAStalledGitOnce and GitFacts.AGitThatWaitsIsWaitedForOnce
      {"a git stopped without progress in the history", "docs/protocol.md",
       {"git spent 5 seconds of its own CPU time without progress, going round in what it holds, which a damaged "
        "object can make it do: \"git made no progress while {what git was doing} in the repository of {root}: "
        "{query}: {git's message}\", with the way out \"run `git fsck` in the root and repair what it names (a "
        "damaged object can keep git going round without progress), and check that the git the engine runs (the "
        "first `git` on its PATH) is git itself; then send the request again\".",
        "git, asleep, made no progress for a minute: \"git waited for something that did not answer while {what git "
        "was doing} in the repository of {root}: {query}: {git's message}\", with the way out \"look for what git "
        "waits on: a file of the repository's git directory, or one its configuration includes, that is a FIFO or "
        "a device instead of a file (`find <git directory> ! -type f ! -type d` lists them), or a file system that "
        "does not answer (a network mount); remove or repair it, then send the request again\".",
        "git, ready to run, was given no CPU time for a minute: \"the machine gave git no CPU time while {what git "
        "was doing} in the repository of {root}: {query}: {git's message}\", with the way out \"send the request "
        "again once the machine is less busy: git was ready to run, but got no CPU time\".",
        "What git was doing is, for the listing, \"listing the commits of HEAD's history that change "
        "evidence/runs\" or \"listing the commits of HEAD's history\", and for the walk \"comparing commit {commit} "
        "with its first parent at evidence/runs\" (with \", the first its walk compared,\" after the commit where "
        "it was the first its walk compared).",
        "\"Git query made no progress for 500ms and was not waited for, as an earlier query of the request was "
        "({the earlier query}: {its message})\""},
       nullptr},  // a git query stopped: GitFacts.TheWalkComparesEveryCommitOnceWithinTheBound checks the words on
                  // a git that answers so, GitFacts.AGitThatWaitsIsWaitedForOnce on a real git that waits on a
                  // FIFO, GitRunner.ARequestWaitsForAStalledGitOnce the query stopped after another; no test
                  // lists a history that long (the busy-machine benchmark does)
      {"a history git lists nothing of", "docs/protocol.md",
       {"where HEAD holds runs, a commit's file that holds the bytes of one of its descendants makes HEAD's commit "
        "its own ancestor as git reads the objects, and git's sorted listing then prints nothing: \"git listed no "
        "commit of HEAD's history in the repository of {root}, though HEAD names commit {commit} (git exited with 0 "
        "and printed nothing): git lists nothing where HEAD's commit is its own ancestor as git reads the objects, "
        "a cycle that only a damaged object makes (a commit's file that holds the bytes of one of its descendants, "
        "which `git fsck` reports as a hash-path mismatch)\", with `git fsck` in the root as the way out.",
        "Every other object git reads (a commit the listing reaches through its parents, a tree, a run's file) it "
        "reads as it stands: an object file that holds another valid object's bytes (a tree's file that holds "
        "another tree, a commit's file that holds another commit that changes nothing at `evidence/runs`) is read "
        "as that other object, the history git walks is then another one, and a late run can get no finding. Only "
        "`git fsck` finds such damage, as a \"hash-path mismatch\""},
       nullptr},  // GitFacts.EveryDamageOfACloneIsSaidAsDamage, and the listing that comes back empty in
                  // GitFacts.TheWalkComparesEveryCommitOnceWithinTheBound
      {"owners, one pattern per top-level entry", "docs/adopting.md",
       {"give each top-level entry that git tracks one pattern, in the scope that owns it, and write no catch-all: a "
        "`*` in one scope covers every path, so it overlaps every other scope, and each path another scope covers "
        "draws \"owners.overlapping-tracked-path\"",
        "A file's pattern is its name (`pyproject.toml`), a folder's is its name and `/*` (`wordcount/*`)"},
       check_owners_per_entry},  // the command and its output run in the walkthrough itself
      {"orient on a larger repository", "docs/adopting.md",
       {"\"direct relation facts exceed max_edges bound (400)\": the node has more than 400 relations besides "
        "`contains`, and \"graph.context\", whose containment orient shows, kept the first 400 of them. Orient lists "
        "none of those relations, so nothing of its answer is missing; \"graph.neighbors\" of the node, with a "
        "`max_edges` as high as the graph's `edge_count`, pages through them.",
        "a file has a `belongs_to_workspace` relation to the nearest folder above it that holds a `pyproject.toml`, "
        "`package.json` or `Cargo.toml`, which is `repository` when the root holds one and no nearer folder does. "
        "In a workspace monorepo, the files of a package with its own `package.json` relate to the package's folder "
        "(`dir:packages/a`), and only the others to `repository`.",
        "\"partial semantic coverage: some supported files were not fully processed\", in the sorted list and once "
        "more after it"},
       each_on_its_own({check_orient_on_a_larger_repository, check_files_of_a_workspace})},
      {"a partial update, in the walkthrough", "docs/adopting.md",
       {"A source file is \"partial\" when its grammar cannot read it whole: its parse tree holds a syntax error, or "
        "nests deeper than 512 levels. The grammars are pinned to one version, and some valid code is an error to "
        "them: in TypeScript, an interface member typed `import(\"m\").T[]` is one. A partial file keeps every "
        "declaration and import the engine finds in what the grammar made of it, and loses what the grammar set "
        "aside to get past the error",
        "the update answers `\"freshness\": \"partial\"`: the store matches the tree as a \"fresh\" one does, and some "
        "files were not fully extracted (\"graph.status\" answers \"partial\" and names them). The queries answer it, "
        "with the warning \"partial semantic coverage\" of step 8."},
       each_on_its_own({check_partial_update, check_what_makes_a_file_partial})},
      {"a finished disable is said", "docs/protocol.md",
       {"That request's answer, whatever the operation, says it removed the store (\"graph.disable-finished\")",
        "| \"graph.disable-finished\" | warning | \"the store zul/ was removed: a \"graph.disable\" whose process "
        "ended before it was done had declared the graph disabled in governance/zul-capability.json, and this "
        "request finished it; commit the removal, or run \"graph.build\" to enable the graph again\" (`path`: "
        "\"zul\") |"},
       check_unfinished_disable},
      {"a finished disable is said, in the guide", "docs/troubleshooting.md",
       {"and that request's answer says so, whatever the operation: the warning \"graph.disable-finished\""},
       nullptr},  // checked with the reference's words above
      {"a disable that cannot be finished", "docs/protocol.md",
       {"| \"graph.disable-unfinished\" | warning | \"a \"graph.disable\" whose process ended before it was done "
        "left governance/zul-capability.json saying \"disabled\" while the store zul/ is still in place, and "
        "finishing it failed ({code}: {the system's text}): the next request that takes the lock tries again; or "
        "run \"graph.build\" to enable the graph again\" (`path`: \"governance/zul-capability.json\"): the store "
        "could not be moved aside, and the disable's mark stays |"},
       check_disable_not_finished},
      {"a disable without its mark", "docs/protocol.md",
       {"A mark that cannot be made (something other than a file stands at its name, say) leaves the disable to go "
        "on without it, and its answer says so with the warning \"graph.disable-unmarked\""},
       check_unmarked_disable},
      {"the writers' copies", "docs/protocol.md",
       {"the temporary copy of a file that a writer killed while it replaced the file left beside it: of the "
        "graph's declaration (`governance/.zul-capability.json.tmp-<pid>-<n>-<m>`), of `.gitattributes` "
        "(`..gitattributes.tmp-<pid>-<n>-<m>`, when a store writer added the store's lines) and of the dashboard "
        "(`audits/reports/.dashboard.md.tmp-<pid>-<n>-<m>`, left by a killed \"dashboard.write\")",
        "A \"dashboard.write\" killed after it wrote its temporary copy and before the rename leaves "
        "`audits/reports/.dashboard.md.tmp-<pid>-<n>-<m>` beside the page: the graph leaves it out, \"validate\" "
        "and \"graph.status\" warn of it",
        "and the next request that takes the lock removes it once its writer has ended, never when git tracks it",
        "| \"dashboard.leftover\", \"dashboard.leftover-unjudged\" | warning | the same texts with \"dashboard "
        "leftover\" in place of \"store leftover\""},
       check_writers_copies},
      {"the writers' copies, in the README", "README.md",
       {"(written through a temporary copy, `..gitattributes.tmp-<pid>-<n>-<m>`, which a killed writer leaves as "
        "the declaration's)",
        "through a temporary copy, `audits/reports/.dashboard.md.tmp-<pid>-<n>-<m>`, which a killed writer leaves "
        "as the declaration's, warned of as \"dashboard.leftover\""},
       nullptr},  // checked with the reference's words above
      {"what is kept where git cannot say", "docs/protocol.md",
       {"| a copy of the dashboard named like a killed \"dashboard.write\"'s | kept, and warned of by \"validate\" "
        "and \"graph.status\" with \"dashboard.leftover-unjudged\" |",
        "| an ended planner's copy in a temporary directory inside the repository | kept, and named in the answer "
        "of each request that would have removed it with \"mutation.planner-copy-unjudged\" |",
        "| a temporary file that an unfinished work-item change's writers left | kept, and named in the "
        "\"mutation.recovered\" warning of the request that rolls the change back |",
        "either followed by \"; kept {'path', ...}, temporaries of its writers, since whether git tracks them cannot "
        "be told: {git's reason}; {the way out}\"",
        "a work-item change's plan, which removes such copies too, says it once",
        "The answer's own `diagnostics` repeats each one with severity \"error\", or \"warning\" for one that "
        "blocks nothing (`blocking` false)"},
       check_kept_where_git_cannot_say},
      {"the warnings of the lock, bounded", "docs/protocol.md",
       {"These warnings, the answer's own findings and the warning of a store write that went on (\"graph.build\", "
        "\"graph.update\", \"graph.reconcile-merge\") are one list, bounded as that of \"validate\" is: at most "
        "10,000 findings in at most 4 MiB, the errors first when not all fit, listed in the order they arose, and "
        "past them the info \"diagnostics.not-listed\" with the message \"{n} more diagnostics are not listed: an "
        "answer lists at most 10000\" (or \"... at most 4194304 bytes of findings\"). A work-item change's plan "
        "takes them in first among its `diagnostics`, within the same bound. However many copies are kept, the "
        "answer stays that size: each warning quotes its copy's path and git's reason, so a few thousand fill the "
        "4 MiB, and the info says how many more there are (\"... an answer lists at most 4194304 bytes of "
        "findings\")."},
       check_warnings_of_the_lock_bounded},
      {"what is kept where git cannot say, in the guide", "docs/troubleshooting.md",
       {"such a copy is kept too, as it may be the repository's, and every request that would have removed it "
        "says so: the warning \"mutation.planner-copy-unjudged\""},
       nullptr},  // checked with the reference's words above
      {"rolled back", "docs/protocol.md",
       {"| `rolled_back` | boolean | true when the change wrote something, failed, and every write was undone; "
        "false when nothing was written (a change refused by its plan, or before its first write: a file it would "
        "write past the read limit, not a regular file, or reached through a link) and when the undo was "
        "incomplete (\"mutation.rollback-failed\") |"},
       nullptr},  // checked by the statements of the refusals above and the examples
  };
  return table;
}

// One test per statement, named after it, so that the statements run side by
// side and each within its own time limit.
class StatementBeyondTheExamples : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StatementBeyondTheExamples, Holds) {
  const Statement& statement = statements()[GetParam()];
  const std::string page = collapsed(read_text(kSourceDir / statement.page));
  ASSERT_FALSE(page.empty()) << statement.page;
  for (std::string_view quote : statement.quotes)
    EXPECT_NE(page.find(collapsed(quote)), std::string::npos)
        << statement.page << " no longer says: " << quote << "\n(check the new words here)";
  if (!statement.check) return;
  graph::testing::TempTree tree;
  statement.check(tree);
}

// A statement's name with anything but letters and digits made "_".
std::string test_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name(statements()[info.param].name);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(ProtocolReference, StatementBeyondTheExamples,
                         ::testing::Range<std::size_t>(0, statements().size()), test_name);

}  // namespace
}  // namespace vantorel::docs
