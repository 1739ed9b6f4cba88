/*
 * Turns a Markdown document into one manifest node plus a fact for each outline item, in a single
 * pass over its lines. Two flags, one for front matter and one for an open fence, decide whether a
 * line is read at all. Other lines are tested for a heading first and then for links, so a heading
 * can yield both. The zero-based line index goes into the value of each fact except front matter,
 * which keeps equal items on different lines apart.
 */
#include "graph/metadata/markdown_adapter.hpp"

#include <string>

#include "graph/metadata/line_scan.hpp"
#include "graph/metadata/shapes.hpp"
#include "json/text.hpp"

namespace vantorel::graph::metadata {
namespace {

// A fence tagged "cpp" on the fifth line has index 4 and becomes "cpp-4".
std::string indexed_value(std::string_view head, std::size_t index) {
  std::string value(head);
  value.push_back('-');
  value.append(std::to_string(index));
  return value;
}

}  // namespace

std::vector<std::string_view> markdown_link_targets(std::string_view line) {
  std::vector<std::string_view> targets;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = line.find('[', pos);
    if (open == std::string_view::npos) return targets;
    std::size_t close = line.find(']', open);
    if (close == std::string_view::npos) return targets;
    if (close + 1 < line.size() && line[close + 1] == '(') {
      std::size_t paren = close + 1;
      std::size_t end = line.find(')', paren + 1);
      // With no ")" left on the line, no later link could close either, so the scan stops here.
      if (end == std::string_view::npos) return targets;
      std::string_view target = json::trim_unicode(line.substr(paren + 1, end - paren - 1));
      if (!target.empty()) targets.push_back(target);
      pos = end + 1;
    } else {
      // Brackets without "(" right after them are plain text; scanning resumes behind the "]".
      pos = close + 1;
    }
  }
}

FileExtraction scan_markdown(std::string_view path, std::string_view text) {
  ManifestEmitter out(path, GraphLayer::Package, ManifestKind::MarkdownDocument);
  out.set_manifest_label("markdown:" + std::string(path));
  bool in_front_matter = false;
  bool in_fence = false;

  if (text.starts_with("---\n") || text == "---") {
    in_front_matter = true;
    out.fact({.role = "front_matter", .value = "present", .label = "front matter present"});
  }

  LineCursor lines(text);
  std::string_view line;
  for (std::size_t index = 0; lines.next(line); ++index) {
    // Tested again before each link: a line adds at most one heading or fence in between, so the
    // total can reach the limit but not pass it.
    if (out.fact_count() >= kMaxMarkdownFacts) break;
    if (in_front_matter) {
      // The first line is the opening marker itself, so it must not close the block.
      if (index != 0 && json::trim_unicode(line) == "---") in_front_matter = false;
      continue;
    }
    std::string_view t = json::trim_unicode_start(line);
    if (t.starts_with("```")) {
      if (in_fence) {
        in_fence = false;
      } else {
        in_fence = true;
        std::string_view tag = json::trim_unicode(t.substr(3));
        if (!tag.empty())
          out.fact({.role = "code_fence", .value = indexed_value(tag, index), .label = std::string(tag)});
      }
      continue;
    }
    if (in_fence) continue;
    if (t.starts_with('#')) {
      std::size_t level = t.find_first_not_of('#');
      // A line made up of "#" alone has no other character to find; its title is then empty and it
      // yields no fact.
      if (level == std::string_view::npos) level = t.size();
      std::string_view title = json::trim_unicode(t.substr(level));
      if (!title.empty() && level <= 6) {
        // "## Setup" on the third line gives level 2, value "2-2" and label "Setup".
        out.fact({.role = "heading", .value = indexed_value(std::to_string(level), index),
                  .label = std::string(title)});
      }
    }
    for (std::string_view target : markdown_link_targets(line)) {
      if (out.fact_count() >= kMaxMarkdownFacts) break;
      // Remote addresses and anchors inside the same document are not files.
      if (target.find("://") != std::string_view::npos || target.starts_with('#')) continue;
      out.fact({.role = "link", .value = indexed_value(target, index), .label = std::string(target),
                .edge_kind = GraphEdgeKind::References});
    }
  }
  return std::move(out).finish();
}

std::string_view MarkdownMetadataAdapter::version() const { return "markdown-metadata-adapter-0.1.0"; }

bool MarkdownMetadataAdapter::accepts(std::string_view relative_path) const {
  return relative_path.ends_with(".md") || relative_path.ends_with(".markdown");
}

FileExtraction MarkdownMetadataAdapter::extract(const AdapterInput& input) const {
  if (!json::is_valid_utf8(input.bytes)) return {{}, {}, FileCoverage::failed("not valid UTF-8")};
  return scan_markdown(input.relative_path, input.bytes);
}

}  // namespace vantorel::graph::metadata
