// Writes a git pack and its index directly, for histories whose objects git
// itself would take minutes to write: a directory that gains one file a
// commit is a new tree each commit, N squared bytes in all, and git formats
// and hashes each of those trees entry by entry. Here each tree is a delta
// of the one before it, as git's own packs hold them, and the object names
// are hashed on every core.
//
// Objects are stored, not compressed (zlib's stored blocks): the bytes that
// dominate are object names, which do not compress anyway, and no zlib
// headers are needed to build it.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::bench {

// A SHA-1 object name, in raw bytes.
using ObjectName = std::array<unsigned char, 20>;

class Sha1 {
 public:
  Sha1() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) != 1) std::abort();
  }
  ~Sha1() { EVP_MD_CTX_free(context_); }
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) std::abort();
  }
  // The digest of what was given since the last one; starts anew.
  ObjectName finish() {
    ObjectName name{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_, name.data(), &size) != 1 || size != name.size() ||
        EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) != 1)
      std::abort();
    return name;
  }

 private:
  EVP_MD_CTX* context_;
};

// The name git gives an object of `type` ("blob", "tree", "commit") whose
// content is `head` followed by `rest`.
inline ObjectName object_name(Sha1& sha, std::string_view type, std::string_view head, std::string_view rest = {}) {
  sha.update(std::string(type) + " " + std::to_string(head.size() + rest.size()) + std::string(1, '\0'));
  sha.update(head);
  sha.update(rest);
  return sha.finish();
}

inline std::string hex(const ObjectName& name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : name) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// A delta (git's pack format) that builds a target from a source: copy
// `size` bytes at `offset` of the source, or insert bytes.
class Delta {
 public:
  Delta(std::size_t source_size, std::size_t target_size) {
    size(source_size);
    size(target_size);
  }
  void copy(std::size_t offset, std::size_t size) {
    // At most 16 MiB a copy; none of these trees is that large.
    if (size == 0) return;
    if (size > 0xffffff) std::abort();
    std::string op(1, '\0');
    unsigned char flags = 0x80;
    for (int k = 0; k < 4; ++k)
      if (const unsigned char byte = (offset >> (8 * k)) & 0xff) {
        flags |= static_cast<unsigned char>(1 << k);
        op += static_cast<char>(byte);
      }
    for (int k = 0; k < 3; ++k)
      if (const unsigned char byte = (size >> (8 * k)) & 0xff) {
        flags |= static_cast<unsigned char>(0x10 << k);
        op += static_cast<char>(byte);
      }
    op[0] = static_cast<char>(flags);
    bytes_ += op;
  }
  void insert(std::string_view data) {
    while (!data.empty()) {
      const std::size_t n = std::min<std::size_t>(data.size(), 127);
      bytes_ += static_cast<char>(n);
      bytes_ += data.substr(0, n);
      data.remove_prefix(n);
    }
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void size(std::size_t n) {
    while (n >= 0x80) {
      bytes_ += static_cast<char>((n & 0x7f) | 0x80);
      n >>= 7;
    }
    bytes_ += static_cast<char>(n);
  }
  std::string bytes_;
};

// A pack of a known number of objects, written to git's object directory
// with its index as objects arrive in order: whole objects, or deltas of an
// object written before.
class PackWriter {
 public:
  enum class Type : unsigned char { Commit = 1, Tree = 2, Blob = 3, OffsetDelta = 6 };

  PackWriter(const std::filesystem::path& objects_dir, std::uint32_t count)
      : pack_dir_(objects_dir / "pack"), count_(count) {
    std::filesystem::create_directories(pack_dir_);
    temp_ = pack_dir_ / "tmp_bench_pack";
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    std::string header = "PACK";
    be32(header, 2);
    be32(header, count);
    emit(header);
  }

  // Appends the whole object `name` of `type`; returns its offset in the pack.
  std::uint64_t add(const ObjectName& name, Type type, std::string_view content) {
    return append(name, type, content, {});
  }
  // Appends `name` as `delta` of the object at `base_offset`.
  std::uint64_t add_delta(const ObjectName& name, std::uint64_t base_offset, std::string_view delta) {
    std::uint64_t distance = offset_ - base_offset;
    unsigned char encoded[16];
    int at = 15;
    encoded[at] = distance & 0x7f;
    while (distance >>= 7) encoded[--at] = static_cast<unsigned char>(0x80 | (--distance & 0x7f));
    return append(name, Type::OffsetDelta, delta,
                  std::string_view(reinterpret_cast<const char*>(encoded + at), static_cast<std::size_t>(16 - at)));
  }

  // Ends the pack and writes its index beside it.
  void finish() {
    if (entries_.size() != count_) std::abort();
    const ObjectName checksum = pack_sha_.finish();
    out_.write(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    out_.close();
    const std::string stem = "pack-" + hex(checksum);
    std::filesystem::rename(temp_, pack_dir_ / (stem + ".pack"));

    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::string index("\xfftOc", 4);
    be32(index, 2);
    std::uint32_t fanout[256] = {};
    for (const Entry& entry : entries_) ++fanout[entry.name[0]];
    std::uint32_t total = 0;
    for (std::uint32_t& n : fanout) be32(index, total += n);
    for (const Entry& entry : entries_)
      index.append(reinterpret_cast<const char*>(entry.name.data()), entry.name.size());
    for (const Entry& entry : entries_) be32(index, entry.crc);
    for (const Entry& entry : entries_) {
      if (entry.offset >= 0x80000000u) std::abort();  // packs here stay far below 2 GiB
      be32(index, static_cast<std::uint32_t>(entry.offset));
    }
    index.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    Sha1 sha;
    sha.update(index);
    const ObjectName index_checksum = sha.finish();
    index.append(reinterpret_cast<const char*>(index_checksum.data()), index_checksum.size());
    std::ofstream(pack_dir_ / (stem + ".idx"), std::ios::binary) << index;
  }

 private:
  struct Entry {
    ObjectName name;
    std::uint64_t offset;
    std::uint32_t crc;
  };

  static void be32(std::string& out, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }

  std::uint64_t append(const ObjectName& name, Type type, std::string_view content, std::string_view base) {
    std::string head;
    std::size_t size = content.size();
    unsigned char byte = static_cast<unsigned char>((static_cast<unsigned>(type) << 4) | (size & 15));
    size >>= 4;
    while (size != 0) {
      head += static_cast<char>(byte | 0x80);
      byte = size & 0x7f;
      size >>= 7;
    }
    head += static_cast<char>(byte);
    head += base;
    // zlib's header, the content in stored blocks, then its Adler-32.
    head += "\x78\x01";
    const std::uint64_t at = offset_;
    std::uint32_t crc = crc32(0, head);
    emit(head);
    std::string_view rest = content;
    do {
      const std::size_t n = std::min<std::size_t>(rest.size(), 0xffff);
      std::string block(1, rest.size() == n ? '\x01' : '\x00');
      block += static_cast<char>(n & 0xff);
      block += static_cast<char>(n >> 8);
      block += static_cast<char>(~n & 0xff);
      block += static_cast<char>((~n >> 8) & 0xff);
      crc = crc32(crc, block);
      emit(block);
      crc = crc32(crc, rest.substr(0, n));
      emit(rest.substr(0, n));
      rest.remove_prefix(n);
    } while (!rest.empty());
    std::string tail;
    be32(tail, adler32(content));
    crc = crc32(crc, tail);
    emit(tail);
    entries_.push_back({name, at, crc});
    return at;
  }

  void emit(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    pack_sha_.update(bytes);
    offset_ += bytes.size();
  }

  static std::uint32_t adler32(std::string_view bytes) {
    std::uint32_t a = 1, b = 0;
    while (!bytes.empty()) {
      // 5552 bytes at most before the sums could overflow.
      const std::size_t n = std::min<std::size_t>(bytes.size(), 5552);
      for (std::size_t i = 0; i < n; ++i) {
        a += static_cast<unsigned char>(bytes[i]);
        b += a;
      }
      a %= 65521;
      b %= 65521;
      bytes.remove_prefix(n);
    }
    return (b << 16) | a;
  }

  static std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
    static const auto table = [] {
      std::array<std::uint32_t, 256> t{};
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    crc = ~crc;
    for (char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xff] ^ (crc >> 8);
    return ~crc;
  }

  std::filesystem::path pack_dir_;
  std::filesystem::path temp_;
  std::ofstream out_;
  Sha1 pack_sha_;
  std::uint32_t count_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace vantorel::bench
