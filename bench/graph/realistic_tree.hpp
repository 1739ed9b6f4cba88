// A generated tree shaped like a real repository, for the "graph" road
// benchmark: source files of the four parsed languages that are valid code of
// typical size (imports, types, functions with bodies, tests), their
// manifests, documentation and configuration, and the many files a real
// repository holds that no adapter parses (assets, styles, scripts, C, data).
//
// The tree is made of components of 100 files each, one language per
// component (Rust crate, Python package, or JavaScript/TypeScript package),
// so that 200,000 files hold 2,000 packages. Per 100 files:
//   48 sources, 1-2 manifests, 6 Markdown, 3-4 JSON, 2 YAML,
//   and 38-39 files of other kinds (6 PNG, 4 SVG, 4 CSS, 3 HTML, 4 C, 3
//   headers, 2 shell, 4 snapshots, 4 plain text, 2 CSV, 1 lock file, 1-2 more).
// Everything is a pure function of the component and file numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::bench::realistic {

// A deterministic stream of numbers (splitmix64).
class Random {
 public:
  // Unsigned arithmetic wraps modulo 2^64, so any seed is accepted, 0 included, and the same seed
  // gives the same stream. The generators below take a Random by reference or build one from a
  // seed, and have no other source of variation.
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  std::uint64_t next() {
    // The state moves by a fixed odd step, so it runs through all 2^64 values before it repeats.
    // The mixing below works on the copy z and never feeds back into state_.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int between(int low, int high) { return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1)); }
  // The array is taken by reference so that N is deduced from the word list and a list can grow
  // without a second constant to update. One call costs exactly one draw. The returned view points
  // into the list itself, so it stays valid for as long as that array does; the lists below have
  // static storage.
  template <std::size_t N>
  std::string_view pick(const std::string_view (&words)[N]) {
    // N cannot be 0, since C++ has no zero-length arrays, so the modulo is always defined.
    return words[next() % N];
  }

 private:
  // The whole state of the stream. Each draw changes it, so adding, removing or moving a draw in a
  // generator changes everything drawn later from the same Random.
  std::uint64_t state_;
};

// The words go unescaped into identifiers, paths, JSON keys and CSV cells, so they must stay plain
// lowercase ASCII. The length and the order both matter: pick reduces modulo the length, and
// component_files also indexes this list directly to name modules. Adding a word therefore renames
// directories as well as changing contents.
inline constexpr std::string_view kNouns[] = {
    "account", "buffer",  "cache",   "channel", "client",  "config",  "cursor",  "document", "entry",  "event",
    "field",   "filter",  "graph",   "handle",  "index",   "item",    "job",     "key",      "layer",  "ledger",
    "message", "node",    "order",   "packet",  "page",    "path",    "policy",  "queue",    "record", "report",
    "request", "result",  "route",   "schema",  "session", "shard",   "signal",  "source",   "span",   "state",
    "store",   "stream",  "task",    "token",   "user",    "value",   "window",  "worker",
};
// Used as the first half of function names, and alone as job names and make targets. Some words,
// such as "filter" and "store", are nouns above as well, so a name like "filter_filter" can occur.
inline constexpr std::string_view kVerbs[] = {
    "apply", "build",  "check",  "collect", "compute", "decode", "encode", "fetch",  "filter", "flush",
    "load",  "merge",  "parse",  "publish", "read",    "render", "reset",  "resolve", "scan",  "send",
    "sort",  "split",  "store",  "sync",    "update",  "validate", "visit", "write",
};
// No word here is also in kNouns. The TypeScript interfaces rely on that: they put one noun and
// one adjective side by side as property names, which would otherwise be able to clash.
inline constexpr std::string_view kAdjectives[] = {
    "active", "cached", "current", "default", "empty",  "final",  "global", "initial",
    "last",   "local",  "next",    "pending", "primary", "remote", "shared", "total",
};
// Sentences made of these words are pasted unescaped into TOML and JavaScript comments, Python
// docstrings, HTML and YAML. A word with a quote, a colon, an angle bracket or a comment
// terminator would break the syntax of the generated file.
inline constexpr std::string_view kProse[] = {
    "the",     "a",        "of",      "to",      "and",    "in",       "is",       "for",     "that",   "with",
    "when",    "each",     "every",   "this",    "which",  "from",     "request",  "records", "returns", "value",
    "file",    "reads",    "writes",  "keeps",   "order",  "changes",  "without",  "before",  "after",   "once",
    "service", "cache",    "index",   "client",  "server", "response", "entries",  "stored",  "sorted",  "first",
    "error",   "handled",  "caller",  "memory",  "thread", "timeout",  "retries",  "limit",   "data",    "module",
};

// Changes an ASCII a-z first letter only, without consulting the locale: "record" becomes
// "Record". An empty word, or one that starts with anything else, comes back unchanged.
inline std::string capitalized(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// "ActiveRecord", "PendingQueue", ...
inline std::string type_name(Random& r) { return capitalized(r.pick(kAdjectives)) + capitalized(r.pick(kNouns)); }
// "parse_record", "flush_queue", ...
inline std::string snake_name(Random& r) { return std::string(r.pick(kVerbs)) + "_" + std::string(r.pick(kNouns)); }
// "parseRecord", ...
inline std::string camel_name(Random& r) { return std::string(r.pick(kVerbs)) + capitalized(r.pick(kNouns)); }

// A sentence of `words` words, capitalised, ending in a full stop.
inline std::string sentence(Random& r, int words) {
  // Each word costs one draw, since only the chosen branch of the conditional below is evaluated.
  // With words equal to 0 the result is just ".".
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += i == 0 ? capitalized(r.pick(kProse)) : std::string(r.pick(kProse));
  }
  return out + ".";
}

// ---- Rust ---------------------------------------------------------------

inline std::string rust_function(Random& r, const std::string& name, bool method) {
  // The doc line is written first, with the four-space indent of a method. A free function then
  // cuts those four characters off again, which works only while the doc line is the sole content
  // of the string.
  std::string out;
  out += "    /// " + sentence(r, r.between(6, 14)) + "\n";
  const std::string indent = method ? "    " : "";
  out = method ? out : out.substr(4);
  // A method loops over the values field that rust_source puts in every struct, while a free
  // function gets its data through the input slice. The rest of the body is shared by both forms.
  out += indent + "pub fn " + name + (method ? "(&self, limit: i64) -> i64 {\n" : "(input: &[i64], limit: i64) -> i64 {\n");
  out += indent + "    let mut total: i64 = 0;\n";
  out += indent + "    for (position, value) in " + (method ? "self.values" : "input") + ".iter().enumerate() {\n";
  out += indent + "        if *value > limit {\n";
  out += indent + "            total += value * " + std::to_string(r.between(2, 9)) + ";\n";
  out += indent + "        } else if position % " + std::to_string(r.between(2, 5)) + " == 0 {\n";
  out += indent + "            total -= 1;\n";
  out += indent + "        }\n";
  out += indent + "    }\n";
  // Zero to three extra locals vary the length of the body. The index suffix keeps them distinct
  // when the same adjective is drawn twice, and it turns "final", a reserved word in Rust, into a
  // usable name such as "final_0".
  const int extra = r.between(0, 3);
  for (int i = 0; i < extra; ++i) {
    const std::string local = std::string(r.pick(kAdjectives)) + "_" + std::to_string(i);
    out += indent + "    let " + local + " = total.wrapping_mul(" + std::to_string(r.between(3, 97)) + ");\n" + indent +
           "    total = total.max(" + local + ");\n";
  }
  out += indent + "    total\n" + indent + "}\n\n";
  return out;
}

// Builds its own Random from the seed, so a file's content depends on that number alone and not on
// how many draws the caller has made.
inline std::string rust_source(std::uint64_t seed) {
  Random r(seed);
  std::string out = "//! " + sentence(r, r.between(8, 16)) + "\n\n";
  out += "use std::collections::HashMap;\nuse std::fmt;\n";
  const int imports = r.between(1, 4);
  // The import paths are drawn from the word lists and are not matched against the files that
  // component_files emits.
  for (int i = 0; i < imports; ++i) out += "use crate::" + std::string(r.pick(kNouns)) + "::" + type_name(r) + ";\n";
  out += "\n";
  const int types = r.between(1, 2);
  for (int t = 0; t < types; ++t) {
    // The number at the end keeps two structs of one file apart even when the same words are
    // drawn, as in "ActiveRecord0" and "ActiveRecord1".
    const std::string name = type_name(r) + std::to_string(t);
    out += "/// " + sentence(r, r.between(6, 12)) + "\n#[derive(Debug, Clone, Default, PartialEq)]\npub struct " + name +
           " {\n    pub id: u64,\n    pub name: String,\n    values: Vec<i64>,\n    index: HashMap<String, usize>,\n}\n\n";
    out += "impl " + name + " {\n    pub fn new(id: u64, name: &str) -> Self {\n        Self { id, name: name.to_string(), "
           "values: Vec::new(), index: HashMap::new() }\n    }\n\n";
    const int methods = r.between(1, 3);
    // The suffix does the same for methods: two draws of "flush_queue" in one impl block become
    // "flush_queue_0" and "flush_queue_1".
    for (int m = 0; m < methods; ++m) out += rust_function(r, snake_name(r) + "_" + std::to_string(m), true);
    out += "}\n\nimpl fmt::Display for " + name +
           " {\n    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {\n        write!(f, \"{}:{}\", self.id, "
           "self.name)\n    }\n}\n\n";
  }
  // About one file in three gets an enum. Its name ends in "Kind" and the struct names end in a
  // digit, so the two cannot collide.
  if (r.between(0, 2) == 0)
    out += "pub enum " + type_name(r) + "Kind {\n    " + capitalized(r.pick(kNouns)) + ",\n    " +
           capitalized(r.pick(kVerbs)) + "(u32),\n    Other { code: i32 },\n}\n\n";
  out += "pub const " + std::string("LIMIT_") + std::to_string(r.between(1, 99)) + ": usize = " +
         std::to_string(r.between(16, 4096)) + ";\n\n";
  const int functions = r.between(1, 4);
  // These are written without indent at module level, where their numbering starts again at 0. The
  // methods above live in impl blocks, so an equal name is no conflict.
  for (int f = 0; f < functions; ++f) out += rust_function(r, snake_name(r) + "_" + std::to_string(f), false);
  out += "#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn " + snake_name(r) +
         "_works() {\n        let values = vec![1, 2, 3, 40, 50];\n        assert_eq!(values.len(), 5);\n    }\n}\n";
  return out;
}

// ---- Python -------------------------------------------------------------

inline std::string python_function(Random& r, const std::string& name, bool method) {
  // Python gives the indent meaning, so each line of the body must carry this prefix. A line
  // without it would end the method and the class around it.
  const std::string indent = method ? "    " : "";
  std::string out = indent + "def " + name + (method ? "(self, limit: int = 10) -> int:\n" : "(items: list, limit: int = 10) -> int:\n");
  out += indent + "    \"\"\"" + sentence(r, r.between(6, 14)) + "\"\"\"\n";
  out += indent + "    total = 0\n";
  out += indent + "    for position, value in enumerate(" + (method ? "self.values" : "items") + "):\n";
  out += indent + "        if value > limit:\n";
  out += indent + "            total += value * " + std::to_string(r.between(2, 9)) + "\n";
  out += indent + "        elif position % " + std::to_string(r.between(2, 5)) + " == 0:\n";
  out += indent + "            total -= 1\n";
  // Each extra local is a dictionary with one noun key and the key "limit". Since "limit" is not
  // in kNouns, the two keys always differ, and the generated len() is always 2.
  const int extra = r.between(0, 3);
  for (int i = 0; i < extra; ++i) {
    const std::string local = std::string(r.pick(kAdjectives)) + "_" + std::to_string(i);
    out += indent + "    " + local + " = {\"" + std::string(r.pick(kNouns)) + "\": total, \"limit\": limit}\n" + indent +
           "    total = max(total, len(" + local + "))\n";
  }
  // Ends with one blank line, the usual spacing between methods. python_source adds a second one
  // after a class and after each top-level function.
  out += indent + "    return total\n\n";
  return out;
}

// The package must be the name of the directory that holds the modules, because the generated
// imports start with it. component_files passes the component's name for both.
inline std::string python_source(std::uint64_t seed, std::string_view package) {
  Random r(seed);
  std::string out = "\"\"\"" + sentence(r, r.between(8, 16)) + "\"\"\"\n\n";
  // Python accepts a "from __future__" import only ahead of other statements, with nothing but the
  // docstring and comments before it. Other imports must therefore stay behind this one.
  out += "from __future__ import annotations\n\nimport os\nimport logging\nfrom dataclasses import dataclass, field\n"
         "from typing import Dict, List, Optional\n";
  const int imports = r.between(1, 3);
  for (int i = 0; i < imports; ++i)
    out += "from " + std::string(package) + "." + std::string(r.pick(kNouns)) + " import " + type_name(r) + "\n";
  out += "\nlogger = logging.getLogger(__name__)\n" + std::string("DEFAULT_LIMIT = ") + std::to_string(r.between(8, 512)) +
         "\n\n\n";
  const int classes = r.between(1, 2);
  for (int c = 0; c < classes; ++c) {
    // The name field has no default and so must come before values and parent, since a dataclass
    // rejects a field without a default after one that has it. The list uses default_factory
    // because a plain mutable default is refused as well.
    out += "@dataclass\nclass " + type_name(r) + std::to_string(c) + ":\n    \"\"\"" + sentence(r, r.between(6, 12)) +
           "\"\"\"\n\n    name: str\n    values: List[int] = field(default_factory=list)\n    parent: Optional[str] = "
           "None\n\n";
    const int methods = r.between(1, 3);
    for (int m = 0; m < methods; ++m) out += python_function(r, snake_name(r) + "_" + std::to_string(m), true);
    out += "\n";
  }
  const int functions = r.between(1, 4);
  for (int f = 0; f < functions; ++f) out += python_function(r, snake_name(r) + "_" + std::to_string(f), false) + "\n";
  out += "def main() -> None:\n    logger.info(\"%s\", os.getcwd())\n\n\nif __name__ == \"__main__\":\n    main()\n";
  return out;
}

// ---- JavaScript and TypeScript ---------------------------------------------

inline std::string script_function(Random& r, const std::string& name, bool typed, bool method) {
  // Methods sit one level deep in a class, and JavaScript style here uses two spaces per level,
  // not the four of the Rust and Python generators.
  const std::string indent = method ? "  " : "";
  std::string out = indent + "/** " + sentence(r, r.between(6, 14)) + " */\n";
  // The type annotations are the only difference between the typed and the plain form; the body
  // below is valid in both languages. Methods also take items as a parameter and do not read the
  // class's own values.
  const std::string args = typed ? "(items: number[], limit = 10): number" : "(items, limit = 10)";
  out += indent + (method ? "" : "export function ") + name + args + " {\n";
  out += indent + "  let total = 0;\n";
  out += indent + "  for (let position = 0; position < items.length; position++) {\n";
  out += indent + "    const value = items[position];\n";
  out += indent + "    if (value > limit) {\n";
  out += indent + "      total += value * " + std::to_string(r.between(2, 9)) + ";\n";
  out += indent + "    } else if (position % " + std::to_string(r.between(2, 5)) + " === 0) {\n";
  out += indent + "      total -= 1;\n";
  out += indent + "    }\n";
  out += indent + "  }\n";
  // The index makes the constants distinct within the function, which matters because declaring
  // the same const twice in one scope is a syntax error.
  const int extra = r.between(0, 3);
  for (int i = 0; i < extra; ++i)
    out += indent + "  const " + camel_name(r) + std::to_string(i) + " = { " + std::string(r.pick(kNouns)) + ": total, limit };\n";
  out += indent + "  return total;\n" + indent + "}\n\n";
  return out;
}

// The two flags must agree with the file extension the caller chooses: typed output contains
// syntax that is not valid JavaScript, and jsx output contains markup that a plain .ts file cannot
// hold.
inline std::string script_source(std::uint64_t seed, bool typed, bool jsx) {
  Random r(seed);
  std::string out = "// " + sentence(r, r.between(8, 16)) + "\n";
  const int imports = r.between(1, 4);
  for (int i = 0; i < imports; ++i)
    out += "import { " + type_name(r) + ", " + camel_name(r) + " } from \"./" + std::string(r.pick(kNouns)) + "\";\n";
  // The component written at the end of the file calls useState, so this import and that block
  // depend on the same flag.
  if (jsx) out += "import React, { useState } from \"react\";\n";
  out += "\nexport const " + std::string("DEFAULT_LIMIT_") + std::to_string(r.between(1, 99)) + " = " +
         std::to_string(r.between(8, 512)) + ";\n\n";
  // Interfaces and type aliases exist only in TypeScript, so plain files skip the block. They also
  // skip its draws, so the same seed gives different later names in the two forms.
  if (typed) {
    const int interfaces = r.between(1, 2);
    for (int i = 0; i < interfaces; ++i)
      out += "export interface " + type_name(r) + std::to_string(i) + " {\n  id: string;\n  " + std::string(r.pick(kNouns)) +
             ": number;\n  " + std::string(r.pick(kAdjectives)) + "?: boolean;\n}\n\n";
    out += "export type " + type_name(r) + "Kind = \"" + std::string(r.pick(kNouns)) + "\" | \"" +
           std::string(r.pick(kNouns)) + "\";\n\n";
  }
  // Zero classes is a possible result; at least one exported function always follows.
  const int classes = r.between(0, 2);
  for (int c = 0; c < classes; ++c) {
    out += "export class " + type_name(r) + std::to_string(c) + " {\n";
    // The typed form uses a private field and a readonly constructor parameter, which declares and
    // assigns name by itself. JavaScript has neither, so the plain form assigns both members in
    // the constructor body.
    out += typed ? "  private values: number[] = [];\n\n  constructor(readonly name: string) {}\n\n"
                 : "  constructor(name) {\n    this.name = name;\n    this.values = [];\n  }\n\n";
    const int methods = r.between(1, 3);
    for (int m = 0; m < methods; ++m) out += script_function(r, camel_name(r) + std::to_string(m), typed, true);
    out += "}\n\n";
  }
  const int functions = r.between(1, 4);
  for (int f = 0; f < functions; ++f) out += script_function(r, camel_name(r) + std::to_string(f), typed, false);
  // Adds a component that takes its input through props, keeps one piece of state and becomes the
  // default export. Everything else in the file is a named export, so there is one default at
  // most.
  if (jsx) {
    const std::string component = type_name(r) + "View";
    out += "export function " + component + (typed ? "(props: { title: string; items: number[] })" : "(props)") +
           " {\n  const [open, setOpen] = useState(false);\n  return (\n    <section className=\"" +
           std::string(r.pick(kNouns)) +
           "\">\n      <h2 onClick={() => setOpen(!open)}>{props.title}</h2>\n      {open && (\n        <ul>\n          "
           "{props.items.map((item) => (\n            <li key={item}>{item}</li>\n          ))}\n        </ul>\n      "
           ")}\n    </section>\n  );\n}\n\nexport default " +
           component + ";\n";
  }
  return out;
}

// ---- Manifests, documents and configuration ---------------------------------

inline std::string cargo_manifest(const std::string& name, Random& r) {
  // The name and the sentence go into TOML strings without escaping. That holds because component
  // names are made of letters, underscores and digits, and sentences of letters, spaces and a full
  // stop.
  std::string out = "[package]\nname = \"" + name + "\"\nversion = \"0." + std::to_string(r.between(1, 30)) +
                    ".0\"\nedition = \"2021\"\ndescription = \"" + sentence(r, 8) + "\"\n\n[dependencies]\n";
  out += "serde = { version = \"1\", features = [\"derive\"] }\nthiserror = \"1\"\n";
  // Half of the crates get this third dependency, so the manifests differ in structure and not
  // just in their strings.
  if (r.between(0, 1)) out += "tokio = { version = \"1\", features = [\"rt\"] }\n";
  out += "\n[dev-dependencies]\nproptest = \"1\"\n";
  return out;
}

inline std::string python_manifest(const std::string& name, Random& r) {
  return "[project]\nname = \"" + name + "\"\nversion = \"1." + std::to_string(r.between(0, 20)) +
         ".0\"\ndescription = \"" + sentence(r, 8) +
         "\"\nrequires-python = \">=3.10\"\ndependencies = [\n  \"requests>=2.31\",\n  \"pydantic>=2\",\n]\n\n"
         "[build-system]\nrequires = [\"setuptools>=68\"]\nbuild-backend = \"setuptools.build_meta\"\n";
}

inline std::string node_manifest(const std::string& name, Random& r) {
  // Written as one literal with the braces and commas in place; a new entry needs its comma placed
  // by hand, since JSON allows no trailing one.
  return "{\n  \"name\": \"@bench/" + name + "\",\n  \"version\": \"2." + std::to_string(r.between(0, 20)) +
         ".0\",\n  \"private\": true,\n  \"main\": \"src/index.js\",\n  \"scripts\": {\n    \"build\": \"tsc -p .\",\n"
         "    \"test\": \"vitest run\"\n  },\n  \"dependencies\": {\n    \"react\": \"^18.2.0\"\n  },\n"
         "  \"devDependencies\": {\n    \"typescript\": \"^5.4.0\"\n  }\n}\n";
}

inline std::string tsconfig() {
  // Constant text with no draws, so emitting it leaves the caller's stream where it was. The
  // include entry matches the src directory in which component_files places the web sources.
  return "{\n  \"compilerOptions\": {\n    \"target\": \"ES2022\",\n    \"module\": \"ESNext\",\n    \"strict\": true,\n"
         "    \"jsx\": \"react-jsx\",\n    \"outDir\": \"out\"\n  },\n  \"include\": [\"src\"]\n}\n";
}

inline std::string markdown(Random& r) {
  std::string out = "# " + capitalized(r.pick(kNouns)) + " " + std::string(r.pick(kNouns)) + "\n\n";
  const int sections = r.between(2, 6);
  for (int s = 0; s < sections; ++s) {
    out += "## " + capitalized(r.pick(kVerbs)) + " the " + std::string(r.pick(kNouns)) + "\n\n";
    const int paragraphs = r.between(1, 3);
    for (int p = 0; p < paragraphs; ++p) {
      const int sentences = r.between(2, 6);
      // The last sentence of a paragraph is followed by a blank line and the others by a space.
      // With 3 sentences, i = 0 and 1 add a space and i = 2 closes the paragraph.
      for (int i = 0; i < sentences; ++i) out += sentence(r, r.between(6, 18)) + (i + 1 < sentences ? " " : "\n\n");
    }
    // The link text and the link target are two separate draws, and neither is checked against the
    // documents that are emitted.
    out += "- " + sentence(r, 6) + "\n- See [" + std::string(r.pick(kNouns)) + "](../" + std::string(r.pick(kNouns)) +
           ".md).\n\n";
    if (r.between(0, 2) == 0) out += "```sh\ncargo test --workspace\n```\n\n";
  }
  return out;
}

inline std::string json_data(Random& r) {
  std::string out = "{\n  \"" + std::string(r.pick(kNouns)) + "\": {\n";
  const int fields = r.between(3, 12);
  // The index in the key keeps the keys of the object unique although there are only 16
  // adjectives. The last field gets no comma: with 3 fields, f = 0 and 1 end in a comma and f = 2
  // does not.
  for (int f = 0; f < fields; ++f)
    out += "    \"" + std::string(r.pick(kAdjectives)) + "_" + std::to_string(f) + "\": " + std::to_string(r.between(0, 9999)) +
           (f + 1 < fields ? ",\n" : "\n");
  out += "  },\n  \"enabled\": true,\n  \"tags\": [\"" + std::string(r.pick(kNouns)) + "\", \"" + std::string(r.pick(kNouns)) +
         "\"]\n}\n";
  return out;
}

inline std::string yaml_workflow(Random& r) {
  // The step name is an unquoted YAML scalar. A sentence can stand there because it holds no
  // colon, hash sign or quote.
  return "name: " + std::string(r.pick(kVerbs)) + "\non:\n  push:\n    branches: [main]\n  pull_request:\njobs:\n  " +
         std::string(r.pick(kVerbs)) +
         ":\n    runs-on: ubuntu-latest\n    steps:\n      - uses: actions/checkout@v4\n      - name: " +
         sentence(r, 4) + "\n        run: make " + std::string(r.pick(kVerbs)) + "\n      - name: test\n        run: make test\n";
}

// ---- Files no adapter parses ------------------------------------------------

inline std::string prose(Random& r, int sentences) {
  std::string out;
  // Every fourth sentence closes a paragraph. With the 12 sentences used for LICENSE, the breaks
  // come after i = 3, 7 and 11, which makes three paragraphs.
  for (int i = 0; i < sentences; ++i) out += sentence(r, r.between(6, 16)) + (i % 4 == 3 ? "\n\n" : " ");
  return out + "\n";
}

inline std::string png(Random& r) {
  // The length 16 is given explicitly because the literal contains zero bytes; without it the
  // string would end at the first of them. It counts the 8-byte PNG signature, the 4-byte chunk
  // length and the chunk type "IHDR".
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const int size = r.between(600, 9000);
  // Grows in steps of 8 bytes from a start of 16, so the final length is the drawn size rounded up
  // to a multiple of 8: 601 gives 608. The filler is raw generator output, not encoded pixels.
  while (static_cast<int>(out.size()) < size) {
    const std::uint64_t v = r.next();
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return out;
}

inline std::string svg(Random& r) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">\n";
  // The fill colours are drawn from 100000 to 999999, which always gives six decimal digits. Those
  // are valid hexadecimal digits too, so the colour is well formed.
  const int paths = r.between(2, 20);
  for (int i = 0; i < paths; ++i)
    out += "  <path d=\"M" + std::to_string(r.between(0, 24)) + " " + std::to_string(r.between(0, 24)) + "L" +
           std::to_string(r.between(0, 24)) + " " + std::to_string(r.between(0, 24)) + "Z\" fill=\"#" +
           std::to_string(r.between(100000, 999999)) + "\"/>\n";
  return out + "</svg>\n";
}

inline std::string css(Random& r) {
  std::string out;
  // Selectors may repeat within a sheet, which CSS permits, so they carry no index.
  const int rules = r.between(4, 30);
  for (int i = 0; i < rules; ++i)
    out += "." + std::string(r.pick(kNouns)) + "-" + std::string(r.pick(kAdjectives)) + " {\n  margin: " +
           std::to_string(r.between(0, 16)) + "px;\n  color: #" + std::to_string(r.between(100000, 999999)) +
           ";\n  display: flex;\n}\n\n";
  return out;
}

inline std::string html(Random& r) {
  // The prose may contain blank lines, yet it stays inside a single paragraph element. It needs no
  // escaping, as it has neither angle brackets nor ampersands.
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>" + capitalized(r.pick(kNouns)) +
         "</title>\n</head>\n<body>\n  <main>\n    <p>" + prose(r, r.between(3, 20)) + "</p>\n  </main>\n</body>\n</html>\n";
}

inline std::string c_source(Random& r, bool header) {
  std::string out = "/* " + sentence(r, 10) + " */\n#include <stdint.h>\n#include <stddef.h>\n\n";
  const int functions = r.between(1, 6);
  for (int f = 0; f < functions; ++f) {
    // The index keeps function names distinct within one file. Sources and headers draw their
    // names separately, so a header does not declare the functions of a particular source.
    const std::string name = snake_name(r) + "_" + std::to_string(f);
    if (header) {
      out += "int64_t " + name + "(const int64_t *items, size_t count);\n";
    } else {
      out += "int64_t " + name +
             "(const int64_t *items, size_t count) {\n  int64_t total = 0;\n  for (size_t i = 0; i < count; ++i) {\n"
             "    if (items[i] > " +
             std::to_string(r.between(1, 99)) + ") total += items[i];\n  }\n  return total;\n}\n\n";
    }
  }
  return out;
}

inline std::string shell_script(Random& r) {
  // The script changes to the parent of its own directory, which is the component's root because
  // component_files puts scripts in "scripts/". The src and make paths are relative to that root.
  return "#!/bin/sh\nset -eu\n# " + sentence(r, 8) + "\ncd \"$(dirname \"$0\")/..\"\nfor f in src/*; do\n  echo \"$f\"\ndone\n" +
         "exec make " + std::string(r.pick(kVerbs)) + "\n";
}

inline std::string snapshot(Random& r) {
  std::string out = "// Snapshot v1\n\n";
  const int entries = r.between(2, 12);
  // The index is part of the export key, so two entries with the same noun stay separate.
  for (int i = 0; i < entries; ++i)
    out += "exports[`" + std::string(r.pick(kNouns)) + " " + std::to_string(i) + "`] = `\n<div class=\"" +
           std::string(r.pick(kNouns)) + "\">" + sentence(r, 6) + "</div>\n`;\n\n";
  return out;
}

inline std::string csv(Random& r) {
  std::string out = "id,name,value,ratio\n";
  const int rows = r.between(10, 120);
  // The id column is the row number and so is unique. No cell can contain a comma or a quote, so
  // nothing is quoted.
  for (int i = 0; i < rows; ++i)
    out += std::to_string(i) + "," + std::string(r.pick(kNouns)) + "," + std::to_string(r.between(0, 100000)) + ",0." +
           std::to_string(r.between(0, 999)) + "\n";
  return out;
}

inline std::string lock_file(Random& r) {
  std::string out = "# This lock file pins every dependency.\nversion = 3\n\n";
  const int packages = r.between(10, 60);
  // The checksum is two 64-bit numbers written in decimal one after the other, at most 40 digits,
  // so its length varies. It is filler and is not computed from anything.
  for (int i = 0; i < packages; ++i)
    out += "[[package]]\nname = \"" + std::string(r.pick(kNouns)) + "-" + std::to_string(i) + "\"\nversion = \"1." +
           std::to_string(r.between(0, 40)) + ".0\"\nchecksum = \"" + std::to_string(r.next()) + std::to_string(r.next()) +
           "\"\n\n";
  return out;
}

// ---- Components ---------------------------------------------------------------

enum class ComponentKind { Rust, Python, Web };

// Calls `emit(relative_path, content)` for each of the 100 files of component
// `c`, in a fixed order.
inline void component_files(int c, const std::function<void(const std::string&, const std::string&)>& emit) {
  // The remainder picks the language through the order of the enumerators: 0 is Rust, 1 Python, 2
  // Web. c must not be negative, since a negative remainder matches no enumerator.
  const ComponentKind kind = static_cast<ComponentKind>(c % 3);
  Random r(static_cast<std::uint64_t>(c) + 1);
  // The component number at the end makes the name unique across components, whatever words are
  // drawn.
  const std::string name = std::string(r.pick(kNouns)) + "_" + std::string(r.pick(kVerbs)) + "_" + std::to_string(c);
  const std::string area = kind == ComponentKind::Rust ? "crates" : kind == ComponentKind::Python ? "python" : "packages";
  // Fifty consecutive components share a group number but are spread over three areas, so one
  // group directory holds 16 or 17 of them. Component 123 is Rust (123 % 3 = 0) and lands in
  // "crates/group_2/".
  const std::string base = area + "/group_" + std::to_string(c / 50) + "/" + name + "/";
  // Source files use the seeds c * 1000 + 1 to c * 1000 + 48, so no two components share a file
  // seed. Sources never draw from r, so a change to a source generator leaves the manifests,
  // documents and assets as they were.
  std::uint64_t seed = static_cast<std::uint64_t>(c) * 1000;
  int emitted = 0;
  // All output goes through this lambda, so that emitted stays equal to the number of calls and
  // the fill loop at the end can rely on it. The path and content are often temporaries, so emit
  // must copy whatever it wants to keep.
  auto file = [&](const std::string& path, const std::string& content) {
    emit(base + path, content);
    ++emitted;
  };

  // 48 sources in 8 modules of 6, test files among them.
  for (int m = 0; m < 8; ++m) {
    // Takes no draw. The step of 7 gives the eight modules different nouns: for c = 1, m = 0 gives
    // "buffer_0", and m = 7 gives index 50 % 48 = 2, "cache_7".
    const std::string module = std::string(kNouns[(c + m * 7) % std::size(kNouns)]) + "_" + std::to_string(m);
    for (int s = 0; s < 6; ++s) {
      const std::uint64_t file_seed = ++seed;
      const bool test = s == 5;
      switch (kind) {
        case ComponentKind::Rust:
          // Rust tests go directly into "tests/", where Cargo looks for integration tests. That
          // directory is shared by all modules, so the module name goes into the file name, as in
          // "tests/account_0_5.rs".
          file((test ? "tests/" + module + "_" + std::to_string(s) : "src/" + module + "/part_" + std::to_string(s)) + ".rs",
               rust_source(file_seed));
          break;
        case ComponentKind::Python:
          // The component's name appears again as a directory below base. That inner directory is
          // the package which the imports in python_source refer to.
          file(name + "/" + module + "/" + (test ? "test_part_" : "part_") + std::to_string(s) + ".py",
               python_source(file_seed, name));
          break;
        case ComponentKind::Web: {
          // Per module: 3 TypeScript, 1 TSX, 2 JavaScript (one of them a test).
          const char* ext = s < 3 ? ".ts" : s == 3 ? ".tsx" : ".js";
          const std::string stem = test ? "part_" + std::to_string(s) + ".test" : "part_" + std::to_string(s);
          // The two conditions must follow the choice of extension above: s from 0 to 3 is typed,
          // and s = 3 is the one file with JSX.
          file("src/" + module + "/" + stem + ext, script_source(file_seed, s <= 3, s == 3));
          break;
        }
      }
    }
  }
  // Manifests.
  switch (kind) {
    // From here on the draws come from r again, in file order. Inserting a file in the middle
    // changes the content of those after it.
    case ComponentKind::Rust: file("Cargo.toml", cargo_manifest(name, r)); break;
    case ComponentKind::Python: file("pyproject.toml", python_manifest(name, r)); break;
    case ComponentKind::Web:
      file("package.json", node_manifest(name, r));
      file("tsconfig.json", tsconfig());
      break;
  }
  // Documentation, data and configuration.
  file("README.md", markdown(r));
  // The index in the file name prevents two files with the same path when a noun is drawn twice. A
  // repeated path would still be counted in emitted, and the tree would end up with fewer than 100
  // files.
  for (int i = 0; i < 5; ++i) file("docs/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".md", markdown(r));
  for (int i = 0; i < 3; ++i) file("config/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".json", json_data(r));
  file(".ci/build.yml", yaml_workflow(r));
  file(".ci/release.yaml", yaml_workflow(r));
  // Everything else a repository holds.
  for (int i = 0; i < 6; ++i) file("assets/image_" + std::to_string(i) + ".png", png(r));
  for (int i = 0; i < 4; ++i) file("assets/icon_" + std::to_string(i) + ".svg", svg(r));
  for (int i = 0; i < 4; ++i) file("styles/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".css", css(r));
  for (int i = 0; i < 3; ++i) file("pages/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".html", html(r));
  for (int i = 0; i < 4; ++i) file("native/" + snake_name(r) + "_" + std::to_string(i) + ".c", c_source(r, false));
  for (int i = 0; i < 3; ++i) file("native/" + snake_name(r) + "_" + std::to_string(i) + ".h", c_source(r, true));
  for (int i = 0; i < 2; ++i) file("scripts/" + snake_name(r) + "_" + std::to_string(i) + ".sh", shell_script(r));
  for (int i = 0; i < 4; ++i) file("snapshots/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".snap", snapshot(r));
  for (int i = 0; i < 4; ++i) file("notes/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".txt", prose(r, r.between(4, 40)));
  for (int i = 0; i < 2; ++i) file("data/" + std::string(r.pick(kNouns)) + "_" + std::to_string(i) + ".csv", csv(r));
  // The lock file's name follows the language, but its content has the same layout for all three.
  file(kind == ComponentKind::Python ? "requirements.lock" : kind == ComponentKind::Rust ? "Cargo.lock" : "yarn.lock",
       lock_file(r));
  file("LICENSE", prose(r, 12));
  // Fill up to 100 files with more notes (the web component has one more manifest).
  while (emitted < 100) file("notes/extra_" + std::to_string(emitted) + ".txt", prose(r, r.between(4, 40)));
}

}  // namespace vantorel::bench::realistic
