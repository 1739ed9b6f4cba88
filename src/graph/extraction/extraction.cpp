#include "graph/extraction/extraction.hpp"

#include <atomic>
#include <cstring>

#include "graph/model/physical.hpp"
#include "json/text.hpp"
#include "platform/clock.hpp"

namespace vantorel::graph {

namespace {

// The runtime's built-in symbol of error nodes (ts_builtin_sym_error).
constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

std::atomic<platform::Instant (*)()> g_monotonic{&platform::monotonic_now};
std::atomic<std::chrono::nanoseconds (*)()> g_thread_cpu{&platform::thread_cpu_time};

}  // namespace

std::string node_text(TSNode node, std::string_view source) {
  const std::size_t start = ts_node_start_byte(node);
  const std::size_t end = ts_node_end_byte(node);
  if (start >= source.size() || end <= start) return std::string();
  return json::utf8_lossy(source.substr(start, std::min(end, source.size()) - start));
}

GraphSourceLocation node_location(TSNode node) {
  const TSPoint start = ts_node_start_point(node);
  const TSPoint end = ts_node_end_point(node);
  return GraphSourceLocation{ts_node_start_byte(node), ts_node_end_byte(node), start.row, start.column,
                             end.row, end.column};
}

std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view source) {
  TSNode child = ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return node_text(child, source);
}

std::optional<std::string> declaration_name(TSNode node, std::string_view source) {
  return field_text(node, "name", source);
}

bool is_error_node(TSNode node) { return ts_node_symbol(node) == kErrorSymbol; }

bool node_kind_is(TSNode node, std::string_view kind) {
  const char* type = ts_node_type(node);
  return type != nullptr && std::strlen(type) == kind.size() && std::memcmp(type, kind.data(), kind.size()) == 0;
}

Result<SyntaxTree, FileCoverage> parse_bounded(const TSLanguage* grammar, std::string_view grammar_name,
                                               std::string_view bytes, std::chrono::nanoseconds deadline) {
  // The whole file is in memory: every read hands out the rest of it.
  TSInput input{};
  input.payload = &bytes;
  input.read = [](void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) -> const char* {
    const std::string_view& source = *static_cast<const std::string_view*>(payload);
    if (byte_index >= source.size()) {
      *bytes_read = 0;
      return "";
    }
    *bytes_read = static_cast<std::uint32_t>(source.size() - byte_index);
    return source.data() + byte_index;
  };
  input.encoding = TSInputEncodingUTF8;
  return parse_bounded(grammar, grammar_name, input, deadline);
}

Result<SyntaxTree, FileCoverage> parse_bounded(const TSLanguage* grammar, std::string_view grammar_name,
                                               const TSInput& input, std::chrono::nanoseconds deadline) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || grammar == nullptr || !ts_parser_set_language(parser.get(), grammar))
    return fail(FileCoverage::failed("unable to load " + std::string(grammar_name) + " grammar"));
  // The runtime asks whether to go on as the parse progresses, the tree's
  // balancing included; once the parse has used `deadline` of this thread's
  // CPU time the answer cancels it. CPU time, not the wall clock: files are
  // parsed on worker threads that share the machine with whatever else runs,
  // and a parse held up waiting for a CPU must still give the file's facts,
  // or two builds of one tree would differ with the machine's load.
  //
  // The thread's CPU clock costs a system call, ten times a read of the
  // monotonic clock, and the runtime asks every hundred steps or so; so the
  // monotonic clock is read until the question can matter. A thread uses no
  // more CPU time than passes on the monotonic clock (but for that clock's
  // rate adjustment, parts in ten thousand), so before `next_look` the CPU
  // time cannot have reached the deadline. At `next_look` the CPU clock is
  // read once: past the deadline the parse is cancelled; short of it, the
  // next look is put off by what is left, the soonest the deadline can then
  // be reached. A parse that is not held up never reads the CPU clock before
  // the deadline has passed on the wall clock.
  struct Budget {
    platform::Instant (*monotonic)();
    std::chrono::nanoseconds (*thread_cpu)();
    std::chrono::nanoseconds deadline;
    std::chrono::nanoseconds cpu_start;
    platform::Instant next_look;
  };
  Budget budget{g_monotonic.load(std::memory_order_relaxed), g_thread_cpu.load(std::memory_order_relaxed), deadline,
                {}, {}};
  budget.cpu_start = budget.thread_cpu();
  budget.next_look = budget.monotonic() + deadline;
  TSParseOptions options{};
  options.payload = &budget;
  options.progress_callback = [](TSParseState* state) -> bool {
    Budget& b = *static_cast<Budget*>(state->payload);
    const platform::Instant now = b.monotonic();
    if (!platform::instant_at_or_after(now, b.next_look)) return false;
    // A reading below the first one can only come from the monotonic stand-in
    // of a failed read at the start (see platform::thread_cpu_time): nothing
    // can then be said of the parse's CPU time, so it counts as the whole
    // deadline used, as a failed read now would, rather than as none.
    std::chrono::nanoseconds used = b.thread_cpu() - b.cpu_start;
    if (used < std::chrono::nanoseconds::zero()) used = b.deadline;
    if (used >= b.deadline) return true;
    b.next_look = now + (b.deadline - used);
    return false;
  };
  TSTree* tree = ts_parser_parse_with_options(parser.get(), nullptr, input, options);
  if (tree == nullptr) return fail(FileCoverage::failed(std::string(kParseCancelledReason)));
  return SyntaxTree(tree);
}

ParseClocks set_parse_clocks(ParseClocks clocks) {
  return ParseClocks{
      g_monotonic.exchange(clocks.monotonic != nullptr ? clocks.monotonic : &platform::monotonic_now),
      g_thread_cpu.exchange(clocks.thread_cpu != nullptr ? clocks.thread_cpu : &platform::thread_cpu_time)};
}

ExtractionSink::ExtractionSink(SourceLanguage language, std::string_view relative_path)
    : language_(language), relative_path_(relative_path), file_node_id_(graph::file_node_id(relative_path)) {}

types::RecordRef ExtractionSink::source() const {
  return types::RecordRef(types::RecordKind::File, std::string(relative_path_), std::string(relative_path_));
}

void ExtractionSink::emit_symbol(TSNode declaration, std::string_view container, std::string_view kind_label,
                                 std::string_view name, SymbolKind symbol_kind, bool exported) {
  std::string id = symbol_node_id(language_, relative_path_, container, kind_label, name);
  const GraphSourceLocation location = node_location(declaration);
  GraphNode node;
  node.id = id;
  node.kind = GraphNodeKind::Symbol;
  node.label = std::string(name);
  node.layer = GraphLayer::Semantic;
  node.source = source();
  node.symbol_kind = symbol_kind;
  node.location = location;
  if (symbol_kind_eq(symbol_kind, SymbolKind::Test)) node.node_role = node_role_new("test_target");
  nodes_.push_back(std::move(node));
  auto edge = [&](GraphEdgeKind kind) {
    GraphEdge e;
    e.from = file_node_id_;
    e.to = id;
    e.kind = kind;
    e.layer = GraphLayer::Semantic;
    e.derivation = DerivationClass::Parser;
    e.source = source();
    e.location = location;
    edges_.push_back(std::move(e));
  };
  if (exported) edge(GraphEdgeKind::Exports);
  edge(GraphEdgeKind::Defines);
}

void ExtractionSink::emit_import(TSNode statement, std::string_view import_text) {
  if (import_text.empty()) return;
  std::string id = import_node_id(relative_path_, import_text);
  GraphNode node;
  node.id = id;
  node.kind = GraphNodeKind::Symbol;
  node.label = std::string(import_text);
  node.layer = GraphLayer::Semantic;
  node.source = source();
  node.symbol_kind = SymbolKind::Module;
  nodes_.push_back(std::move(node));
  GraphEdge e;
  e.from = file_node_id_;
  e.to = std::move(id);
  e.kind = GraphEdgeKind::Imports;
  e.layer = GraphLayer::Semantic;
  e.derivation = DerivationClass::Parser;
  e.source = source();
  e.location = node_location(statement);
  edges_.push_back(std::move(e));
}

FileExtraction ExtractionSink::finish(bool had_error) && {
  return FileExtraction{std::move(nodes_), std::move(edges_),
                        had_error ? FileCoverage::partial(std::string(kSyntaxErrorReason)) : FileCoverage::complete()};
}

std::string symbol_node_id(SourceLanguage language, std::string_view relative_path, std::string_view container,
                           std::string_view kind_label, std::string_view name) {
  std::string id = "symbol:";
  id += language_display_name(language);
  id += ':';
  id += relative_path;
  id += ':';
  if (!container.empty()) {
    id += container;
    id += ':';
  }
  id += kind_label;
  id += ':';
  id += name;
  return id;
}

std::string import_node_id(std::string_view relative_path, std::string_view import_text) {
  std::string id = "import:";
  id += relative_path;
  id += ':';
  id += import_text;
  return id;
}

}  // namespace vantorel::graph
