#include "graph/store/verify.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include "digest/sha256.hpp"
#include "graph/store/codes.hpp"
#include "graph/store/first_findings.hpp"
#include "graph/store/manifest_check.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_merge.hpp"
#include "graph/store/shard_read.hpp"
#include "graph/store/shard_workers.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/store_fs.hpp"
#include "graph/store/verified_store.hpp"
#include "json/text.hpp"
#include "platform/read_buffer.hpp"

namespace vantorel::graph::store {

namespace {

// A set of ids held as views, each with a number, open addressing with the
// hash beside each view: a lookup touches the slot array and, on a hash
// match, the text. The texts must stay in place while they are in the set.
class FlatIdSet {
 public:
  static constexpr std::uint32_t kAbsent = EdgeLineEnds::kNoNumber;

  // `sizes` gives the size of the id of each number (a slot has no room for
  // it); it must stay in place while the set is used.
  FlatIdSet(std::size_t expected, const std::size_t* sizes) : sizes_(sizes) { rehash(capacity_for(expected)); }

  static std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

  // False when the id was already in the set (its first number stays).
  // `hash` is hash_of(id), and the id's size the size of its number.
  bool insert(std::string_view id, std::uint64_t hash, std::uint32_t number) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    Slot* slot = find_slot(id, hash);
    if (slot->data != nullptr) return false;
    *slot = Slot{id.data(), static_cast<std::uint32_t>(hash), number};
    ++count_;
    return true;
  }
  // The id's number, or kAbsent. Safe from several threads at once while
  // nothing is inserted.
  std::uint32_t number_of(std::string_view id, std::uint64_t hash) const {
    const Slot* slot = find_slot(id, hash);
    return slot->data != nullptr ? slot->number : kAbsent;
  }

  // Lookups of ids in no useful order miss the cache twice: at the slot and
  // at the text it views. A caller that knows its next ids asks for both a
  // few lookups ahead, so that the memory is on its way when it is needed.
  void prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&slots_[first_slot(hash)]); }
  void prefetch_text(std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = first_slot(hash);; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.data == nullptr) return;
      if (slot.hash == static_cast<std::uint32_t>(hash)) {
        __builtin_prefetch(slot.data);
        return;
      }
    }
  }

 private:
  // The low half of the hash is kept (and places the slot), and the
  // number instead of the size: a slot takes two words.
  struct Slot {
    const char* data = nullptr;  // null: empty slot
    std::uint32_t hash = 0;
    std::uint32_t number = kAbsent;
  };

  static std::size_t capacity_for(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2 && capacity < (std::size_t{1} << 40)) capacity *= 2;
    return capacity;
  }
  std::size_t first_slot(std::uint64_t hash) const {
    return static_cast<std::uint32_t>(hash) & (slots_.size() - 1);
  }
  // The slot holding `id`, or the empty slot where it would go.
  Slot* find_slot(std::string_view id, std::uint64_t hash) {
    return const_cast<Slot*>(std::as_const(*this).find_slot(id, hash));
  }
  const Slot* find_slot(std::string_view id, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t i = first_slot(hash);; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.data == nullptr) return &slot;
      if (slot.hash == low && sizes_[slot.number] == id.size() && std::string_view(slot.data, id.size()) == id)
        return &slot;
    }
  }
  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& slot : old) {
      if (slot.data == nullptr) continue;
      std::size_t i = first_slot(slot.hash);
      while (slots_[i].data != nullptr) i = (i + 1) & (capacity - 1);
      slots_[i] = slot;
    }
  }

  const std::size_t* sizes_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The node ids split by hash into sets of their own, so that each set is
// filled by one thread and all of them side by side. An id's set is fixed by
// its hash: within a set, ids arrive in manifest and line order as they
// would into a single set, so the same ids are found to be duplicates.
class PartitionedIdSet {
 public:
  // `sizes`: the size of the id of each number.
  PartitionedIdSet(std::vector<std::size_t> sizes, std::size_t parts) : sizes_(std::move(sizes)) {
    sets_.reserve(parts);
    for (std::size_t p = 0; p < parts; ++p) sets_.emplace_back(sizes_.size() / parts + 1, sizes_.data());
  }
  std::size_t parts() const { return sets_.size(); }
  // The high bits of the hash pick the set (the low ones pick slots within it).
  std::size_t part_of(std::uint64_t hash) const { return static_cast<std::size_t>(((hash >> 32) * sets_.size()) >> 32); }
  FlatIdSet& part(std::size_t p) { return sets_[p]; }
  const FlatIdSet& set_for(std::uint64_t hash) const { return sets_[part_of(hash)]; }

  std::uint32_t number_of(std::string_view id, std::uint64_t hash) const { return set_for(hash).number_of(id, hash); }
  void prefetch_slot(std::uint64_t hash) const { set_for(hash).prefetch_slot(hash); }
  void prefetch_text(std::uint64_t hash) const { set_for(hash).prefetch_text(hash); }

 private:
  std::vector<std::size_t> sizes_;
  std::vector<FlatIdSet> sets_;
};

// Steps a and b, and the text check of step c: true with the shard's bytes
// in `bytes` (a string or a platform::ReadBuffer) when its name, read and
// digest pass and they are UTF-8 text.
template <class Buffer>
bool checked_bytes(const fs::path& root, std::string_view directory, const ShardEntry& entry,
                   const std::string& prefix, FirstFindings& findings, Buffer& bytes) {
  if (!is_shard_file_name(entry.shard)) {
    findings.add(durable_error("graph.path-unsafe", unsafe_shard_name_message(directory, entry.shard)));
    return false;
  }
  // Each piece is hashed while it is still in the cache.
  digest::Sha256 hashing;
  auto read = read_shard_into(root, directory, entry.shard, bytes,
                              [&](std::string_view piece) { hashing.update(piece); });
  if (!read) {
    findings.add(durable_error("graph.shard-missing", prefix + read.error().text()));
    return false;
  }
  const std::string digest = hashing.finish_hex();
  if (digest != entry.sha256) {
    findings.add(durable_error("graph.shard-hash-mismatch",
                               prefix + "manifest sha256 " + entry.sha256 + " does not match on-disk sha256 " + digest));
    return false;
  }
  // The bytes just hashed are the ones parsed: the file is read once.
  if (!json::is_valid_utf8(std::string_view(bytes))) {
    const fs::path full = zul_dir(root) / std::string(directory) / entry.shard;
    const GraphDiagnostic unreadable =
        durable_error("graph.shard-missing", full.string() + ": " + std::string(kInvalidUtf8Text));
    findings.add(durable_error("graph.shard-malformed", prefix + unreadable.text()));
    return false;
  }
  return true;
}

void malformed(const std::string& prefix, std::string reader_error, FirstFindings& findings) {
  findings.add(
      durable_error("graph.shard-malformed", prefix + durable_error("graph.shard-malformed", std::move(reader_error)).text()));
}

void count_check(const std::string& prefix, const ShardEntry& entry, std::size_t found, FirstFindings& findings) {
  if (found == entry.count) return;
  findings.add(durable_error("graph.shard-count-mismatch", prefix + "manifest declares " + std::to_string(entry.count) +
                                                               " entries, found " + std::to_string(found)));
}

// Findings of one kind that a shard's worker finds line by line (at most
// one a line), each with its line, for the merge that puts all of the
// shard's findings in line order. Bounded as the answer's list is: a kind
// that leaves findings out has held more before them than that list takes,
// so the list is full by the first one it leaves out, and everything after
// that is left out of the answer too.
class LineFindings {
 public:
  explicit LineFindings(FindingBounds bounds = {}) : findings_(bounds) {}

  template <class Word>
  void add(std::size_t line, Word&& word) {
    if (findings_.add_worded(std::forward<Word>(word)))
      lines_.push_back(line);
    else if (!first_left_out_)
      first_left_out_ = line;
  }
  void clear() { *this = LineFindings(findings_.bounds()); }
  // The merge, line by line: the finding of `line` into `to`, held or, from
  // the first left out on, counted with all the others left out.
  void move_at(std::size_t line, FirstFindings& to) {
    if (next_ < lines_.size() && lines_[next_] == line) {
      to.add(findings_.take(next_++));
    } else if (first_left_out_ == line) {
      to.count(findings_.not_held());
      first_left_out_.reset();
    }
  }

 private:
  FirstFindings findings_;
  std::vector<std::size_t> lines_;  // the line of each finding held
  std::size_t next_ = 0;            // the merge's place among them
  std::optional<std::size_t> first_left_out_;
};

// Views each line of a shard without building records for the lines in the
// writer's own form; other lines go through the general reader (which also
// words the error), their records kept in `aside`.
template <class Record, class View>
std::optional<std::vector<View>> views_of_lines(std::string_view text, std::optional<View> (*view)(std::string_view),
                                                Result<Record, std::string> (*read)(std::string_view),
                                                std::uint64_t declared, std::deque<Record>& aside,
                                                std::string& error) {
  std::vector<View> views;
  // A line takes well over 32 bytes: the declared count reserves no more
  // than the text can hold.
  views.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, text.size() / 32 + 1)));
  const bool read_all = for_each_shard_line(text, [&](std::string_view line) {
    if (auto v = view(line)) {
      views.push_back(*v);
      return true;
    }
    auto record = read(line);
    if (!record) {
      error = std::move(record).error();
      return false;
    }
    aside.push_back(std::move(record).value());
    View kept = view_of(aside.back());
    kept.line = line;
    views.push_back(kept);
    return true;
  });
  if (!read_all) return std::nullopt;
  return views;
}

}  // namespace

std::optional<std::string> check_recorded_path(std::string_view path) {
  if (path == "<root>") return std::nullopt;
  if ((!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':'))
    return "absolute path recorded in durable graph: " + std::string(path);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component == "..") return "path escape recorded in durable graph: " + std::string(path);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

namespace {

// One node shard's share of the pass. Everything that needs no other shard
// is worked out on a worker thread; duplicate ids, which do, are found
// after, in shard order.
struct NodeShardPass {
  FirstFindings findings;  // read, digest, text and count, in that order
  bool passed = false;                    // its records count
  std::size_t count = 0;
  // With records kept, the records are viewed as they are checked; without,
  // the views view the shard's bytes (or `aside`).
  std::vector<GraphNode> records;
  platform::ReadBuffer bytes;
  std::deque<GraphNode> aside;
  std::vector<NodeLineView> views;
  std::vector<std::uint64_t> id_hashes;
  // The record-by-record findings that need no other shard, with the
  // position of their record, in record order.
  LineFindings order_findings;
  LineFindings path_findings;

  void bound(FindingBounds bounds) {
    findings = FirstFindings(bounds);
    order_findings = LineFindings(bounds);
    path_findings = LineFindings(bounds);
  }
  NodeLineView at(std::size_t i) const { return views.empty() ? view_of(records[i]) : views[i]; }
};

// One edge shard's share: every finding of the shard, in order, once the
// whole id set is known.
struct EdgeShardPass {
  FirstFindings findings;
  bool passed = false;
  std::size_t count = 0;
  std::vector<GraphEdge> records;
  std::deque<GraphEdge> aside;
  // Without records: a view of each line, into `text` when the shard is kept
  // as text, else into the worker's buffer (or `aside`) while it is checked.
  std::vector<EdgeLineView> views;
  // Instead of `views`, for a loaded graph: the ends of each line, and
  // which of them may name a missing node (a DanglingEnd).
  std::vector<EdgeLineEnds> ends;
  std::vector<std::uint8_t> may_dangle;
  std::shared_ptr<platform::ReadBuffer> text;
  // With `text`, the records of its lines with escapes, which their views view.
  std::shared_ptr<std::deque<GraphEdge>> escaped;
  // The unsafe recorded paths, with the position of their relation, found
  // while each line's whole view was at hand.
  LineFindings path_findings;

  void bound(FindingBounds bounds) {
    findings = FirstFindings(bounds);
    path_findings = LineFindings(bounds);
  }
  EdgeLineView at(std::size_t i) const { return views.empty() ? view_of(records[i]) : views[i]; }

  // The end of a relation that may name a node the store lacks, if one.
  enum class DanglingEnd : std::uint8_t { Neither, To, From };
  // What the check against the id set reads of a relation.
  struct Ends {
    std::string_view from;
    std::string_view to;
    DanglingEnd may_dangle;
  };
  Ends ends_at(std::size_t i) const {
    if (!ends.empty()) return Ends{ends[i].from, ends[i].to, static_cast<DanglingEnd>(may_dangle[i])};
    const EdgeLineView edge = at(i);
    return Ends{edge.from, edge.to, end_that_may_dangle(edge)};
  }
  // A governance record may name another record that is not recorded, and
  // the projection keeps the relation: a dependency on a work item without
  // a record (the `to` of `depends_on`, the `from` of its reverse, which is
  // drawn from the item depended on), the work item an evidence run names
  // (`supports_work_item`), a superseded decision (`supersedes`). Only that
  // end may name a node the store lacks. Every other end is a node the
  // projection makes with the relation: the node of the record it is drawn
  // from (a contract's, for the work items it constrains), the record's own
  // parts (a work item's criteria), or what the record declares (scopes,
  // roles, invariants, frozen surfaces). A relation outside the governance
  // layer names files, symbols and manifests the store holds, whatever
  // derivation its line claims.
  static DanglingEnd end_that_may_dangle(const EdgeLineView& edge) {
    if (edge.layer != GraphLayer::Governance || edge.derivation != DerivationClass::CanonicalRecord)
      return DanglingEnd::Neither;
    switch (edge.kind) {
      case GraphEdgeKind::DependsOn:
      case GraphEdgeKind::SupportsWorkItem:
      case GraphEdgeKind::Supersedes:
        return DanglingEnd::To;
      case GraphEdgeKind::ReverseDependency:
        return DanglingEnd::From;
      default:
        return DanglingEnd::Neither;
    }
  }
  void note_path(std::size_t i, const EdgeLineView& edge) {
    if (auto problem = check_recorded_path(edge.source_path))
      path_findings.add(i, [&] {
        return durable_error("graph.path-unsafe",
                             "edge " + std::string(edge.from) + " -> " + std::string(edge.to) + ": " + *problem);
      });
  }
};

// What a verification keeps of each relation shard: nothing (each is read
// when it is checked), whole views (or records), or the ends of each line.
enum class EdgeForm : std::uint8_t { Checked, Views, Ends };

// `buffer` is the worker's own, reused from shard to shard when records are
// kept (they hold their own text). Without `parse` (records not kept, or kept
// as text), the shard's bytes are kept and viewed.
void read_node_shard_pass(const fs::path& root, const ShardEntry& entry, bool parse, NodeShardPass& pass,
                          platform::ReadBuffer& buffer) {
  const std::string prefix = std::string(kNodesDirName) + "/" + entry.shard + ": ";
  platform::ReadBuffer& bytes = parse ? buffer : pass.bytes;
  if (!checked_bytes(root, kNodesDirName, entry, prefix, pass.findings, bytes)) {
    pass.bytes.release();
    return;
  }
  if (parse) {
    auto records = parse_node_shard_text(bytes);
    if (!records) {
      malformed(prefix, std::move(records).error(), pass.findings);
      return;
    }
    pass.records = std::move(records).value();
    pass.count = pass.records.size();
  } else {
    std::string error;
    auto read = views_of_lines<GraphNode, NodeLineView>(pass.bytes, view_canonical_node_line, read_graph_node,
                                                        entry.count, pass.aside, error);
    if (!read) {
      pass.bytes.release();
      std::deque<GraphNode>().swap(pass.aside);
      malformed(prefix, std::move(error), pass.findings);
      return;
    }
    pass.views = std::move(*read);
    pass.count = pass.views.size();
  }
  pass.passed = true;
  count_check(prefix, entry, pass.count, pass.findings);
  pass.id_hashes.resize(pass.count);
  std::string_view previous;
  for (std::size_t i = 0; i < pass.count; ++i) {
    const NodeLineView node = pass.at(i);
    if (i > 0 && previous > node.id)
      pass.order_findings.add(i, [&] {
        return durable_error("graph.non-canonical-order",
                             prefix + std::string(node.id) + " is out of canonical order after " + std::string(previous));
      });
    previous = node.id;
    pass.id_hashes[i] = FlatIdSet::hash_of(node.id);
    if (!pass.views.empty()) pass.views[i].id_hash = static_cast<std::uint32_t>(pass.id_hashes[i]);
    if (node.source_path) {
      if (auto unsafe = check_recorded_path(*node.source_path))
        pass.path_findings.add(
            i, [&] { return durable_error("graph.path-unsafe", "node " + std::string(node.id) + ": " + *unsafe); });
    }
  }
}

// Views every line of `text` with `take`, when every line is in the
// writer's form (the records of lines with escapes read into `escaped`);
// false at the first that is not.
template <class Take>
bool view_canonical_lines(std::string_view text, std::deque<GraphEdge>& escaped, Take&& take) {
  return for_each_shard_line(text, [&](std::string_view line) {
    auto view = view_canonical_edge_line(line);
    if (!view) view = view_escaped_edge_line(line, escaped);
    if (!view) return false;
    take(*view);
    return true;
  });
}

// A line takes well over 64 bytes: the declared count reserves no more than
// the text can hold.
std::size_t lines_to_reserve(std::string_view text, std::uint64_t declared) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(declared, text.size() / 64 + 1));
}

// The views (or the ends) of every line of a shard kept as text into `pass`,
// with its unsafe recorded paths, when every line is in the writer's form.
bool keep_canonical_lines(EdgeForm form, std::string_view text, std::uint64_t declared, EdgeShardPass& pass,
                          std::deque<GraphEdge>& escaped) {
  const std::size_t reserve = lines_to_reserve(text, declared);
  if (form == EdgeForm::Ends) {
    pass.ends.reserve(reserve);
    pass.may_dangle.reserve(reserve);
    const bool canonical = view_canonical_lines(text, escaped, [&](const EdgeLineView& view) {
      pass.note_path(pass.ends.size(), view);
      pass.ends.push_back(ends_of(view));
      pass.may_dangle.push_back(static_cast<std::uint8_t>(EdgeShardPass::end_that_may_dangle(view)));
    });
    if (!canonical) {
      std::vector<EdgeLineEnds>().swap(pass.ends);
      std::vector<std::uint8_t>().swap(pass.may_dangle);
      pass.path_findings.clear();
    }
    return canonical;
  }
  pass.views.reserve(reserve);
  const bool canonical = view_canonical_lines(text, escaped, [&](const EdgeLineView& view) {
    pass.note_path(pass.views.size(), view);
    pass.views.push_back(view);
  });
  if (!canonical) {
    std::vector<EdgeLineView>().swap(pass.views);
    pass.path_findings.clear();
  }
  return canonical;
}

// With records kept, a shard whose every line is in the writer's form is
// kept as its text with a view (or the ends) of each line, any other as
// records. Without, the views view `buffer` until the shard is checked.
void read_edge_shard_pass(const fs::path& root, const ShardEntry& entry, EdgeForm form, EdgeShardPass& pass,
                          platform::ReadBuffer& buffer) {
  const std::string prefix = std::string(kEdgesDirName) + "/" + entry.shard + ": ";
  const bool keep_records = form != EdgeForm::Checked;
  std::shared_ptr<platform::ReadBuffer> text;
  if (keep_records) text = std::make_shared<platform::ReadBuffer>();
  const bool read = text ? checked_bytes(root, kEdgesDirName, entry, prefix, pass.findings, *text)
                         : checked_bytes(root, kEdgesDirName, entry, prefix, pass.findings, buffer);
  if (!read) return;
  const std::string_view bytes = text ? text->view() : buffer.view();
  if (text) {
    auto escaped = std::make_shared<std::deque<GraphEdge>>();
    if (keep_canonical_lines(form, *text, entry.count, pass, *escaped)) {
      pass.text = std::move(text);
      if (!escaped->empty()) pass.escaped = std::move(escaped);
      pass.count = form == EdgeForm::Ends ? pass.ends.size() : pass.views.size();
      pass.passed = true;
      count_check(prefix, entry, pass.count, pass.findings);
      return;
    }
  }
  if (keep_records) {
    auto records = parse_edge_shard_text(bytes);
    if (!records) {
      malformed(prefix, std::move(records).error(), pass.findings);
      return;
    }
    pass.records = std::move(records).value();
    pass.count = pass.records.size();
  } else {
    std::string error;
    auto read = views_of_lines<GraphEdge, EdgeLineView>(bytes, view_canonical_edge_line, read_graph_edge,
                                                        entry.count, pass.aside, error);
    if (!read) {
      std::deque<GraphEdge>().swap(pass.aside);
      malformed(prefix, std::move(error), pass.findings);
      return;
    }
    pass.views = std::move(*read);
    pass.count = pass.views.size();
  }
  pass.passed = true;
  count_check(prefix, entry, pass.count, pass.findings);
  for (std::size_t i = 0; i < pass.count; ++i) pass.note_path(i, pass.at(i));
}

// The record-by-record findings of an edge shard; `ids` is complete and
// only read, so shards are checked side by side.
void check_edge_shard_pass(const PartitionedIdSet& ids, EdgeShardPass& pass) {
  if (!pass.passed) return;
  using DanglingEnd = EdgeShardPass::DanglingEnd;
  std::string_view last_from;
  bool has_last_from = false;
  std::uint32_t last_from_number = FlatIdSet::kAbsent;
  const bool numbered = !pass.ends.empty();
  // The hash of every `from` (computed once per run of equal ones) and of
  // every `to` that is looked up, known ahead so that lookups can be
  // prefetched. Every `from` is looked up, once per run; every `to` too,
  // but one that may dangle when no loaded graph keeps its number: that one
  // has no hash, and nothing is fetched for it.
  std::vector<std::uint64_t> to_hashes(pass.count);
  std::vector<std::uint8_t> to_looked_up(pass.count);
  std::vector<std::uint64_t> from_hashes(pass.count);
  std::string_view previous_from;
  for (std::size_t i = 0; i < pass.count; ++i) {
    const EdgeShardPass::Ends edge = pass.ends_at(i);
    to_looked_up[i] = numbered || edge.may_dangle != DanglingEnd::To ? 1 : 0;
    if (to_looked_up[i] != 0) to_hashes[i] = FlatIdSet::hash_of(edge.to);
    from_hashes[i] = i > 0 && edge.from == previous_from ? from_hashes[i - 1] : FlatIdSet::hash_of(edge.from);
    previous_from = edge.from;
  }
  constexpr std::size_t kSlotsAhead = 16;
  constexpr std::size_t kTextsAhead = 8;
  for (std::size_t i = 0; i < pass.count; ++i) {
    if (i + kSlotsAhead < pass.count) {
      if (to_looked_up[i + kSlotsAhead] != 0) ids.prefetch_slot(to_hashes[i + kSlotsAhead]);
      if (from_hashes[i + kSlotsAhead] != from_hashes[i + kSlotsAhead - 1]) ids.prefetch_slot(from_hashes[i + kSlotsAhead]);
    }
    if (i + kTextsAhead < pass.count) {
      if (to_looked_up[i + kTextsAhead] != 0) ids.prefetch_text(to_hashes[i + kTextsAhead]);
      if (from_hashes[i + kTextsAhead] != from_hashes[i + kTextsAhead - 1]) ids.prefetch_text(from_hashes[i + kTextsAhead]);
    }
    const EdgeShardPass::Ends edge = pass.ends_at(i);
    auto dangling = [&](std::string_view missing) {
      pass.findings.add_worded([&] {
        return durable_error("graph.dangling-edge", "edge from " + std::string(edge.from) + " -> " +
                                                        std::string(edge.to) + " references missing node " +
                                                        std::string(missing));
      });
    };
    // Edges of a shard run grouped by `from`: its answer is asked once per run.
    if (!has_last_from || edge.from != last_from) {
      has_last_from = true;
      last_from = edge.from;
      last_from_number = ids.number_of(edge.from, from_hashes[i]);
    }
    if (last_from_number == FlatIdSet::kAbsent && edge.may_dangle != DanglingEnd::From) dangling(edge.from);
    if (to_looked_up[i] != 0) {
      const std::uint32_t to_number = ids.number_of(edge.to, to_hashes[i]);
      // Kept for a loaded graph, the answers of both ends are kept.
      if (numbered) {
        pass.ends[i].from_number = last_from_number;
        pass.ends[i].to_number = to_number;
      }
      if (to_number == FlatIdSet::kAbsent && edge.may_dangle != DanglingEnd::To) dangling(edge.to);
    }
    pass.path_findings.move_at(i, pass.findings);
  }
}

// The relation shards that passed, in manifest order: as text when every
// one was kept so and no two name one bucket, otherwise as records.
void keep_edge_shards(const Manifest& manifest, EdgeForm form, std::vector<EdgeShardPass>& passes,
                      ShardRecords& records) {
  std::vector<EdgeShardPass*> passed;
  std::vector<std::uint32_t> buckets;
  std::array<bool, kShardCount> seen{};
  bool as_text = true;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    if (!passes[i].passed) continue;
    passed.push_back(&passes[i]);
    const std::optional<std::uint32_t> bucket = shard_bucket_of(manifest.edge_shards[i].shard);
    as_text = as_text && passes[i].text && bucket && !seen[*bucket];
    if (!as_text) continue;
    seen[*bucket] = true;
    buckets.push_back(*bucket);
  }
  if (as_text) {
    for (std::size_t i = 0; i < passed.size(); ++i) {
      EdgeShardPass& pass = *passed[i];
      if (form == EdgeForm::Views)
        records.edge_lines.push_back(
            EdgeShardLines{buckets[i], std::move(pass.text), std::move(pass.views), std::move(pass.escaped)});
      else
        records.edge_ends.push_back(
            EdgeShardEnds{buckets[i], std::move(pass.text), std::move(pass.ends), std::move(pass.escaped)});
    }
    return;
  }
  records.edges.resize(passed.size());
  platform::parallel_for(passed.size(), records.workers, [&](std::size_t i) {
    EdgeShardPass& pass = *passed[i];
    if (!pass.text) {
      records.edges[i] = std::move(pass.records);
      return;
    }
    records.edges[i] =
        form == EdgeForm::Views
            ? edge_records_of(EdgeShardLines{0, std::move(pass.text), std::move(pass.views), std::move(pass.escaped)})
            : edge_records_of(EdgeShardEnds{0, std::move(pass.text), std::move(pass.ends), std::move(pass.escaped)});
  });
}

// Ids in manifest and line order: the first of equal ids is the one kept,
// every later one a duplicate (marked in `duplicate`, by shard and line).
// Each thread fills the sets of its share of the hashes, marking the
// duplicates it meets; the findings are then taken in order. The set is
// sized by the records read, never by the count the manifest declares:
// that is a claim the pass checks, and a manifest may claim any number.
// A node's number is its place in the shards that passed, in shard then
// line order: the order a loaded graph gathers them in.
PartitionedIdSet node_id_set(const std::vector<NodeShardPass>& node_passes, unsigned threads,
                             std::vector<std::vector<std::uint8_t>>& duplicate) {
  std::vector<std::uint32_t> first_number(node_passes.size(), 0);
  std::size_t records_read = 0;
  for (std::size_t s = 0; s < node_passes.size(); ++s) {
    first_number[s] = static_cast<std::uint32_t>(records_read);
    if (node_passes[s].passed) records_read += node_passes[s].count;
  }
  std::vector<std::size_t> id_sizes(records_read);
  platform::parallel_for(node_passes.size(), threads, [&](std::size_t s) {
    const NodeShardPass& pass = node_passes[s];
    if (pass.passed)
      for (std::size_t i = 0; i < pass.count; ++i) id_sizes[first_number[s] + i] = pass.at(i).id.size();
  });
  PartitionedIdSet ids(std::move(id_sizes), threads);
  duplicate.resize(node_passes.size());
  for (std::size_t s = 0; s < node_passes.size(); ++s) duplicate[s].assign(node_passes[s].count, 0);
  platform::parallel_for(ids.parts(), threads, [&](std::size_t part) {
    FlatIdSet& set = ids.part(part);
    for (std::size_t s = 0; s < node_passes.size(); ++s) {
      const NodeShardPass& pass = node_passes[s];
      if (!pass.passed) continue;
      for (std::size_t i = 0; i < pass.count; ++i) {
        const std::uint64_t hash = pass.id_hashes[i];
        if (ids.part_of(hash) == part &&
            !set.insert(pass.at(i).id, hash, first_number[s] + static_cast<std::uint32_t>(i)))
          duplicate[s][i] = 1;
      }
    }
  });
  return ids;
}

// The pass behind every entry point: findings and manifest into `result`,
// and with `keep_records`, the records of every shard that passed into its
// records (relation shards as text where they can be; node shards in
// `node_form`). Kept as lines, node shards go with relation shards viewed
// whole for an update's rebuild, with only the ends for a query's graph.
enum class NodeForm : std::uint8_t { Records, LinesForUpdate, LinesForQuery };

GraphDiagnostic absent_finding() {
  return durable_error(std::string(kGraphAbsentCode), "no zul/manifest.json present");
}

// Findings into `findings`, held as an answer lists them (the shards'
// workers each hold no more than that either), and counted past that.
void check_store(const fs::path& root, Result<std::optional<Manifest>, GraphDiagnostic> read, unsigned workers,
                 bool keep_records, NodeForm node_form, FirstFindings& findings, VerifiedShards& result) {
  if (!read) {
    findings.add(std::move(read).error());
    return;
  }
  if (!read->has_value()) {
    findings.add(absent_finding());
    return;
  }
  result.manifest = std::move(**read);
  const Manifest& manifest = *result.manifest;
  if (!is_supported_schema_version(manifest.graph_schema_version)) {
    findings.add(durable_error(std::string(kGraphSchemaUnsupportedCode),
                               "durable graph declares schema version " + std::to_string(manifest.graph_schema_version) +
                                   " but this implementation supports only " +
                                   std::string(kSupportedSchemaVersionsText)));
    return;
  }
  // Decided on the manifest alone, before a shard is read: what a store
  // holds is then what its files hold, each read once.
  std::vector<GraphDiagnostic> claims = manifest_findings(manifest);
  if (!claims.empty()) {
    for (GraphDiagnostic& claim : claims) findings.add(std::move(claim));
    return;
  }

  // A small store is read faster than threads start.
  constexpr std::uint64_t kFewestRecordsForThreads = 16384;
  const bool small = manifest.node_count + manifest.edge_count < kFewestRecordsForThreads;
  const unsigned threads = workers == 0 && small ? 1 : store_worker_count(workers);
  std::vector<NodeShardPass> node_passes(manifest.node_shards.size());
  std::vector<EdgeShardPass> edge_passes(manifest.edge_shards.size());
  for (NodeShardPass& pass : node_passes) pass.bound(findings.bounds());
  for (EdgeShardPass& pass : edge_passes) pass.bound(findings.bounds());

  // Shards are read, hashed and parsed side by side. With records kept, the
  // edge shards go along with the node shards: records hold their own text,
  // so a shard's bytes are let go as soon as it is parsed. Without, the node
  // shards' bytes stay for the pass (the id set views them) and each edge
  // shard is read only when it is checked.
  std::vector<platform::ReadBuffer> buffers(threads);
  // A query's loaded graph keeps the ends of each relation; an update's
  // rebuild whole views.
  const EdgeForm edge_form = !keep_records                           ? EdgeForm::Checked
                             : node_form == NodeForm::LinesForQuery ? EdgeForm::Ends
                                                                    : EdgeForm::Views;
  // A query's relation shards are read when they are checked, as without
  // records: the ends are then looked up while the shard is still in the
  // cache.
  const bool edges_read_first = keep_records && edge_form != EdgeForm::Ends;
  const std::size_t edge_reads = edges_read_first ? edge_passes.size() : 0;
  platform::parallel_for(edge_reads + node_passes.size(), threads, [&](std::size_t i, unsigned worker) {
    if (i < edge_reads)
      read_edge_shard_pass(root, manifest.edge_shards[i], edge_form, edge_passes[i], buffers[worker]);
    else
      read_node_shard_pass(root, manifest.node_shards[i - edge_reads], keep_records && node_form == NodeForm::Records,
                           node_passes[i - edge_reads],
                           buffers[worker]);
  });
  // Records kept hold their own text: the buffers' memory can go now.
  if (keep_records && edge_form != EdgeForm::Ends) std::vector<platform::ReadBuffer>(threads).swap(buffers);

  std::vector<std::vector<std::uint8_t>> duplicate;
  const PartitionedIdSet ids = node_id_set(node_passes, threads, duplicate);
  std::uint64_t node_total = 0;
  for (std::size_t s = 0; s < node_passes.size(); ++s) {
    NodeShardPass& pass = node_passes[s];
    findings.append(std::move(pass.findings));
    if (!pass.passed) continue;
    for (std::size_t i = 0; i < pass.count; ++i) {
      pass.order_findings.move_at(i, findings);
      if (duplicate[s][i] != 0)
        findings.add_worded(
            [&] { return durable_error("graph.duplicate-node", "duplicate node id: " + std::string(pass.at(i).id)); });
      pass.path_findings.move_at(i, findings);
    }
    node_total += pass.count;
    std::vector<std::uint64_t>().swap(pass.id_hashes);
  }
  duplicate.clear();
  if (node_total != manifest.node_count) {
    findings.add(durable_error("graph.manifest-count-mismatch",
                                     "manifest declares node_count " + std::to_string(manifest.node_count) +
                                         " but shards contain " + std::to_string(node_total)));
  }

  platform::parallel_for(edge_passes.size(), threads, [&](std::size_t i, unsigned worker) {
    EdgeShardPass& pass = edge_passes[i];
    if (!edges_read_first) read_edge_shard_pass(root, manifest.edge_shards[i], edge_form, pass, buffers[worker]);
    check_edge_shard_pass(ids, pass);
    // Views into the worker's buffer go with the check; lines kept as text stay.
    if (!pass.text) std::vector<EdgeLineView>().swap(pass.views);
    std::deque<GraphEdge>().swap(pass.aside);
    std::vector<std::uint8_t>().swap(pass.may_dangle);
  });
  buffers.clear();
  std::uint64_t edge_total = 0;
  for (EdgeShardPass& pass : edge_passes) {
    findings.append(std::move(pass.findings));
    if (pass.passed) edge_total += pass.count;
  }
  if (edge_total != manifest.edge_count) {
    findings.add(durable_error("graph.manifest-count-mismatch",
                                     "manifest declares edge_count " + std::to_string(manifest.edge_count) +
                                         " but shards contain " + std::to_string(edge_total)));
  }

  if (keep_records) {
    ShardRecords& records = result.records;
    for (std::size_t i = 0; i < node_passes.size(); ++i) {
      NodeShardPass& pass = node_passes[i];
      if (!pass.passed) continue;
      if (node_form == NodeForm::Records) {
        records.nodes.push_back(std::move(pass.records));
        continue;
      }
      records.node_lines.push_back(NodeShardLines{std::make_shared<const platform::ReadBuffer>(std::move(pass.bytes)),
                                                  std::move(pass.views),
                                                  std::make_shared<const std::deque<GraphNode>>(std::move(pass.aside)),
                                                  shard_bucket_of(manifest.node_shards[i].shard)});
    }
    records.workers = threads;
    keep_edge_shards(manifest, edge_form, edge_passes, records);
  }
}

// The pass; a store found with something wrong whose directory or manifest
// is gone by the end of the pass was removed while it was read (a disable
// moves it aside), not damaged: there is no store, as a pass begun a moment
// later would have found.
void verify_pass(const fs::path& root, Result<std::optional<Manifest>, GraphDiagnostic> read, unsigned workers,
                 bool keep_records, NodeForm node_form, FindingBounds bounds, VerifiedShards& result) {
  FirstFindings found(bounds);
  check_store(root, std::move(read), workers, keep_records, node_form, found, result);
  result.not_listed = found.not_held();
  result.findings = std::move(found).listed();
  const std::vector<GraphDiagnostic>& findings = result.findings;
  if (findings.empty() || findings.front().code == kGraphAbsentCode || !store_gone(root)) return;
  release_shard_records(std::move(result.records));
  result = VerifiedShards{};
  result.findings.push_back(absent_finding());
}

}  // namespace

void read_edge_lines_into_records(ShardRecords& records) {
  const std::size_t lines = records.edge_lines.size();
  const std::size_t kept = lines + records.edge_ends.size();
  if (kept == 0) return;
  const std::size_t first = records.edges.size();
  records.edges.resize(first + kept);
  platform::parallel_for(kept, records.workers, [&](std::size_t i) {
    if (i < lines) {
      records.edges[first + i] = edge_records_of(records.edge_lines[i]);
      records.edge_lines[i] = EdgeShardLines{};
    } else {
      records.edges[first + i] = edge_records_of(records.edge_ends[i - lines]);
      records.edge_ends[i - lines] = EdgeShardEnds{};
    }
  });
  records.edge_lines.clear();
  records.edge_ends.clear();
}

void read_node_lines_into_records(ShardRecords& records) {
  if (records.node_lines.empty()) return;
  const std::size_t first = records.nodes.size();
  records.nodes.resize(first + records.node_lines.size());
  platform::parallel_for(records.node_lines.size(), records.workers, [&](std::size_t i) {
    std::vector<GraphNode>& nodes = records.nodes[first + i];
    const std::vector<NodeLineView>& lines = records.node_lines[i].lines;
    nodes.reserve(lines.size());
    for (const NodeLineView& line : lines) read_stored_node_line(line.line, nodes.emplace_back());
    records.node_lines[i] = NodeShardLines{};
  });
  records.node_lines.clear();
}

RepositoryGraph load_shard_records(ShardRecords&& records) {
  read_node_lines_into_records(records);
  read_edge_lines_into_records(records);
  RepositoryGraph graph;
  merge_shard_records(records.nodes, records.edges, graph, records.workers);
  records = ShardRecords{};
  return graph;
}

void release_shard_records(ShardRecords&& records) {
  const std::size_t node_lines = records.node_lines.size();
  const std::size_t node_shards = node_lines + records.nodes.size();
  const std::size_t edge_shards = records.edges.size();
  const std::size_t edge_lines = records.edge_lines.size();
  const std::size_t shards = node_shards + edge_shards + edge_lines + records.edge_ends.size();
  platform::parallel_for(shards, records.workers, [&](std::size_t i) {
    if (i < node_lines)
      records.node_lines[i] = NodeShardLines{};
    else if (i < node_shards)
      std::vector<GraphNode>().swap(records.nodes[i - node_lines]);
    else if (i < node_shards + edge_shards)
      std::vector<GraphEdge>().swap(records.edges[i - node_shards]);
    else if (i < node_shards + edge_shards + edge_lines)
      records.edge_lines[i - node_shards - edge_shards] = EdgeShardLines{};
    else
      records.edge_ends[i - node_shards - edge_shards - edge_lines] = EdgeShardEnds{};
  });
  records = ShardRecords{};
}

VerifiedShards verify_keeping_shards(const fs::path& root, Result<std::optional<Manifest>, GraphDiagnostic> manifest,
                                     unsigned workers) {
  VerifiedShards result;
  verify_pass(root, std::move(manifest), workers, true, NodeForm::LinesForUpdate, {}, result);
  return result;
}

VerifiedShards verify_keeping_lines(const fs::path& root, unsigned workers) {
  VerifiedShards result;
  verify_pass(root, read_manifest(root), workers, true, NodeForm::LinesForQuery, {}, result);
  return result;
}

VerifiedStore verify_and_load(const fs::path& root, bool keep_records, unsigned workers, FindingBounds bounds) {
  VerifiedShards pass;
  verify_pass(root, read_manifest(root), workers, keep_records, NodeForm::Records, bounds, pass);
  VerifiedStore result;
  result.findings = std::move(pass.findings);
  result.not_listed = pass.not_listed;
  result.manifest = std::move(pass.manifest);
  if (keep_records) result.graph = load_shard_records(std::move(pass.records));
  return result;
}

CountedFindings<GraphDiagnostic> verify_durable_graph_counted(const fs::path& root, FindingBounds bounds) {
  VerifiedStore verified = verify_and_load(root, false, 0, bounds);
  CountedFindings<GraphDiagnostic> out{std::move(verified.findings), verified.not_listed};
  // The list ends with the finding that says how many more there are
  // exactly when some were only counted: the count stands for it.
  if (out.not_listed > 0) out.held.pop_back();
  return out;
}

}  // namespace vantorel::graph::store
