// A generated graph answer: {"nodes": [...], "edges": [...]} with ids, kinds,
// labels, layers, record references and source locations, as the "graph"
// operation and the durable store write them.
#pragma once

#include <cstddef>
#include <string>

namespace vantorel::bench {

inline std::string graph_answer_text(std::size_t target_bytes) {
  std::string nodes = "{\"nodes\":[";
  std::string edges = "],\"edges\":[";
  nodes.reserve(target_bytes / 2 + 256);
  edges.reserve(target_bytes / 2 + 256);
  for (std::size_t i = 0; nodes.size() + edges.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    const std::string dir = "src/module_" + std::to_string(i % 97) + "/part_" + std::to_string(i % 13);
    const std::string path = dir + "/file_" + n + ".rs";
    if (i > 0) nodes += ',';
    nodes += "{\"id\":\"file:" + path + "\",\"kind\":\"file\",\"label\":\"file_" + n +
             ".rs\",\"layer\":\"physical\",\"source\":{\"kind\":\"file\",\"id\":\"" + path + "\",\"path\":\"" +
             path + "\"}}";
    if (i % 3 == 0) {
      nodes += ",{\"id\":\"symbol:" + path + "#run_" + n + "\",\"kind\":\"symbol\",\"label\":\"run_" + n +
               "\",\"layer\":\"semantic\",\"symbol_kind\":\"function\",\"location\":{\"start_byte\":" +
               std::to_string(i * 13) + ",\"end_byte\":" + std::to_string(i * 13 + 400) +
               ",\"start_row\":" + std::to_string(i % 500) + ",\"start_column\":4,\"end_row\":" +
               std::to_string(i % 500 + 12) + ",\"end_column\":1}}";
    }
    if (i > 0) edges += ',';
    edges += "{\"from\":\"dir:" + dir + "\",\"to\":\"file:" + path +
             "\",\"kind\":\"contains\",\"layer\":\"physical\",\"derivation\":\"structural\",\"confidence\":1.0}";
  }
  return nodes + edges + "],\"fingerprint\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"}";
}

// An array of small integers, the worst case for memory per input byte.
inline std::string small_numbers_text(std::size_t target_bytes) {
  std::string text = "[";
  text.reserve(target_bytes + 8);
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i % 10);
  }
  text += ']';
  return text;
}

}  // namespace vantorel::bench
