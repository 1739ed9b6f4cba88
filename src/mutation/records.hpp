// The texts that planning writes: the canonical record of a new work item,
// its number, id and slug, its README, the in-place edit of an existing
// record, and the one text form (pretty JSON, CRLF) of every written file.
// Pure apart from the file-system reads named below; nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mutation/mutation.hpp"
#include "repository/source_record.hpp"

namespace vantorel::mutation {

// Reads "+"? ASCII-digit+ that fits 64 bits; anything else is no number.
std::optional<std::uint64_t> parse_work_item_number(std::string_view text);

// The number a work-item record holds: the leading number of its item
// directory's name (before the first "-"), else its id read as a number.
std::optional<std::uint64_t> work_item_number(const repository::SourceRecord& record);

// One past the largest number held (1 with none); nothing when the largest is
// the largest 64-bit value: no number follows it.
std::optional<std::uint64_t> next_work_item_number(const std::vector<repository::SourceRecord>& records);

// The number in decimal, zero-padded to at least three digits.
std::string work_item_id(std::uint64_t number);

// The directory slug: fully lower-cased, runs of anything but a-z and 0-9
// become one "-", with no "-" at either end. May be empty.
std::string slugify(std::string_view title);

// "\r\n" made "\n", then every "\n" made "\r\n"; a lone "\r" stays.
std::string to_crlf(std::string_view text);

// The record of a new work item: twelve members in their fixed order.
std::string canonical_work_item_text(const CreateWorkItem& request, std::string_view id, std::string_view status,
                                     const std::filesystem::path& root);

// The new text of an existing record with the edits set and `updated` set to
// the date; every other member keeps its place and value (numbers their text
// as written). `loaded_text` is the file's text as loaded, when known.
Result<std::string, std::string> amend_work_item_json(const repository::SourceRecord& record,
                                                      const std::string* loaded_text, const WorkItemEdits& edits,
                                                      std::string_view date);

// The built-in README template.
extern const std::string_view kBuiltinReadmeTemplate;

// The README of a new item from the repository's template (the first of
// templates/work-item.README.md and vantorel/templates/work-item.README.md
// that reads as UTF-8 text, regular file inside the root) or the built-in one.
std::string render_work_item_readme(const std::filesystem::path& root, std::string_view id, std::string_view title);

}  // namespace vantorel::mutation
