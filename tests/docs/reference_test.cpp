// The protocol reference's examples are the engine's real answers: every
// request printed in docs/protocol.md runs, in document order, against one
// copy of examples/governed-repo made a git repository (as scripts/example.sh
// makes it), and the answer printed after it must be the engine's answer.
//
// Marking: a fenced block whose info string is "json request" holds one
// request; the next fenced block, "json answer", holds its answer line, laid
// out for reading (whitespace between tokens is free).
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
// then rewrites docs/protocol.md in the source tree instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "protocol/protocol.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::docs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRepositoryPlaceholder = "<repo>";
constexpr std::string_view kPlanTokenPlaceholder = "<plan-token>";
constexpr std::string_view kCursorPlaceholder = "<next_cursor>";
// Answers are laid out to this width where their structure allows.
constexpr std::size_t kAnswerWidth = 120;
// A regenerated answer of more lines than this is folded away, so that the
// page reads on; a shorter one is shown.
constexpr std::size_t kFoldedLines = 60;
constexpr std::string_view kFoldOpening = "<details><summary>Answer</summary>\n\n";
constexpr std::string_view kFoldClosing = "\n</details>\n";

const fs::path kSourceDir = VANTOREL_SOURCE_DIR;

struct Example {
  std::size_t request_line = 0;  // 1-based line of the request's opening fence
  std::string request;
  std::size_t answer_line = 0;
  std::size_t answer_begin = 0;  // byte range of the answer block, fences included
  std::size_t answer_end = 0;
  std::string answer;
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

// The request and answer blocks of the document in order. A request without
// an answer block right after it (only prose between) fails the test.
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
    const std::size_t block_end = std::min(pos, doc.size());
    if (info == "json request") {
      EXPECT_FALSE(awaiting_answer) << "docs/protocol.md:" << examples.back().request_line
                                    << ": request without an answer block";
      Example example;
      example.request_line = opening;
      example.request = content;
      examples.push_back(std::move(example));
      awaiting_answer = true;
    } else if (info == "json answer") {
      if (!awaiting_answer) {
        ADD_FAILURE() << "docs/protocol.md:" << opening << ": answer block without a request";
        continue;
      }
      Example& example = examples.back();
      example.answer_line = opening;
      example.answer_begin = line_start;
      example.answer_end = block_end;
      example.answer = content;
      awaiting_answer = false;
    } else {
      EXPECT_FALSE(awaiting_answer) << "docs/protocol.md:" << examples.back().request_line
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

TEST(ProtocolReference, EveryExampleIsTheEngineAnswer) {
  const fs::path doc_path = kSourceDir / "docs" / "protocol.md";
  std::string doc = read_text(doc_path);
  ASSERT_FALSE(doc.empty()) << doc_path;
  const std::vector<Example> examples = parse_examples(doc);
  ASSERT_FALSE(examples.empty());
  const bool regenerate = std::getenv("VANTOREL_REGENERATE_REFERENCE") != nullptr;

  ExampleRepository repository;
  const std::string root = repository.root().string();
  std::set<std::string> operations;
  std::vector<std::string> answers;  // regenerated, in example order
  std::string previous_cursor;       // the next_cursor of the answer before
  for (const Example& example : examples) {
    std::string request = example.request;
    replace_all(request, kRepositoryPlaceholder, root);
    if (request.find(kCursorPlaceholder) != std::string::npos) {
      ASSERT_FALSE(previous_cursor.empty())
          << "docs/protocol.md:" << example.request_line << ": the answer before gave no next_cursor";
      replace_all(request, kCursorPlaceholder, previous_cursor);
    }
    if (auto parsed = json::parse(request)) {
      // The operation of the object form, or the fourth value of the array form.
      const json::Value* operation = parsed->get("operation");
      if (const json::Array* values = parsed->as_array(); values != nullptr && values->size() > 3)
        operation = &(*values)[3];
      if (operation != nullptr && operation->is_string()) operations.insert(*operation->as_string());
    }

    const testing::EngineRun run = testing::run_engine(request);
    std::string line = run.out;
    replace_all(line, root, kRepositoryPlaceholder);
    auto answer = json::parse(line);
    ASSERT_TRUE(answer.ok()) << "docs/protocol.md:" << example.request_line << ": the engine answered " << run.out
                             << run.err;
    const json::Value* result = answer->get("result");
    const json::Value* cursor = result != nullptr ? result->get("next_cursor") : nullptr;
    previous_cursor = cursor != nullptr && cursor->is_string() ? *cursor->as_string() : std::string();
    mask_plan_tokens(*answer);
    if (regenerate) {
      answers.push_back(laid_out(*answer));
      continue;
    }

    auto printed = json::parse(example.answer);
    ASSERT_TRUE(printed.ok()) << "docs/protocol.md:" << example.answer_line << ": the answer is not JSON: "
                              << printed.error().text();
    EXPECT_EQ(json::write_compact(*printed), json::write_compact(*answer))
        << "docs/protocol.md:" << example.answer_line << ": the printed answer is not the engine's "
        << "(regenerate with scripts/regenerate-reference.sh)";
    const json::Value* ok = printed->get("ok");
    EXPECT_EQ(run.exit_code, ok != nullptr && ok->as_bool() != nullptr && *ok->as_bool() ? 0 : 1)
        << "docs/protocol.md:" << example.request_line;
  }

  // Every operation of the engine is shown at least once.
  for (std::string_view operation : protocol::OPERATIONS)
    EXPECT_TRUE(operations.count(std::string(operation))) << "no example of \"" << operation << "\"";

  if (regenerate) {
    // From the last block to the first, so earlier offsets stay valid. A fold
    // around a block is replaced with it.
    for (std::size_t i = examples.size(); i-- > 0;) {
      std::size_t from = examples[i].answer_begin;
      std::size_t to = examples[i].answer_end;
      const bool folded = from >= kFoldOpening.size() &&
                          doc.compare(from - kFoldOpening.size(), kFoldOpening.size(), kFoldOpening) == 0 &&
                          doc.compare(to, kFoldClosing.size(), kFoldClosing) == 0;
      if (folded) {
        from -= kFoldOpening.size();
        to += kFoldClosing.size();
      }
      std::string block = "```json answer\n" + answers[i] + "```\n";
      if (static_cast<std::size_t>(std::count(answers[i].begin(), answers[i].end(), '\n')) > kFoldedLines)
        block = std::string(kFoldOpening) + block + std::string(kFoldClosing);
      doc.replace(from, to - from, block);
    }
    std::ofstream out(doc_path, std::ios::binary | std::ios::trunc);
    out << doc;
    ASSERT_TRUE(out.good()) << doc_path;
  }
}

}  // namespace
}  // namespace vantorel::docs
