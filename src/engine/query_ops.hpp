// The parameter records of the eleven query operations, read from a
// request's `params` with the reader's exact texts.
#pragma once

#include <string>

#include "base/result.hpp"
#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/selector.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace vantorel::engine {

using graph::query::Direction;
using graph::query::NodeSelector;
using graph::query::QueryBounds;

// Turns the JSON parameters of a query into a typed record that the query handlers hand to the
// graph engine. A handler names its record type, read_query_params picks the matching Reader by
// that type, and the Reader lists which keys are required and which may be left out. Each record
// carries bounds, whose allow_stale flag the query gate reads before the query runs. This record
// serves the five operations that need one node and nothing else: context, dependents, tests,
// governance and impact.
struct NodeParams {
  std::string node_id;
  QueryBounds bounds;
};

struct PathParams {
  std::string from;
  std::string to;
  QueryBounds bounds;
};

struct OrientParams {
  NodeSelector selector;
  QueryBounds bounds;
};

struct SearchParams {
  std::string text;
  QueryBounds bounds;
};

struct ResolveParams {
  NodeSelector selector;
  QueryBounds bounds;
};

// Without a "direction" key the initializer stands, so the query covers both directions.
struct NeighborsParams {
  std::string node_id;
  Direction direction = Direction::Both;
  QueryBounds bounds;
};

// Kept apart from NodeParams for the transitive flag, which stays false unless the request sets
// it.
struct DependenciesParams {
  std::string node_id;
  bool transitive = false;
  QueryBounds bounds;
};

// Reads one record from a copy-free view of `params`; the error's message is
// what the caller sees after "query.invalid-parameters".
template <class P>
Result<P, json::Error> read_query_params(const json::Value& params) {
  // The Reader specializations stand further down; this works because the call depends on P and is
  // resolved only when a handler instantiates the template.
  return json::from_value<P>(params);
}
// The same from a request's parameters, built only as far as they are read.
template <class P>
Result<P, json::Error> read_query_params(const json::DeferredValue& params) {
  return json::from_deferred<P>(params);
}

}  // namespace vantorel::engine

namespace vantorel::json {

// Reader is specialized in its own namespace, as the language requires, and before any use that
// would instantiate it for this type. A new parameter record needs its own specialization here.
template <>
struct Reader<engine::NodeParams> {
  static Status read(Deserializer& d, engine::NodeParams& out) {
    using P = engine::NodeParams;
    return read_record(d, "struct NodeParams", out,
                       required("node_id", &P::node_id), defaulted("bounds", &P::bounds));
  }
};
template <>
struct Reader<engine::PathParams> {
  static Status read(Deserializer& d, engine::PathParams& out) {
    using P = engine::PathParams;
    return read_record(d, "struct PathParams", out, required("from", &P::from),
                       required("to", &P::to), defaulted("bounds", &P::bounds));
  }
};
template <>
struct Reader<engine::OrientParams> {
  static Status read(Deserializer& d, engine::OrientParams& out) {
    using P = engine::OrientParams;
    return read_record(d, "struct OrientParams", out,
                       required("selector", &P::selector), defaulted("bounds", &P::bounds));
  }
};
template <>
struct Reader<engine::SearchParams> {
  static Status read(Deserializer& d, engine::SearchParams& out) {
    using P = engine::SearchParams;
    return read_record(d, "struct SearchParams", out,
                       required("text", &P::text), defaulted("bounds", &P::bounds));
  }
};
template <>
struct Reader<engine::ResolveParams> {
  static Status read(Deserializer& d, engine::ResolveParams& out) {
    using P = engine::ResolveParams;
    return read_record(d, "struct ResolveParams", out,
                       required("selector", &P::selector), defaulted("bounds", &P::bounds));
  }
};
// A key is tied to its field by member pointer, so renaming a field leaves the JSON key unchanged.
template <>
struct Reader<engine::NeighborsParams> {
  static Status read(Deserializer& d, engine::NeighborsParams& out) {
    using P = engine::NeighborsParams;
    return read_record(d, "struct NeighborsParams", out,
                       required("node_id", &P::node_id), defaulted("direction", &P::direction),
                       defaulted("bounds", &P::bounds));
  }
};
// A request with only "node_id" is complete: {"node_id": "a"} gives transitive false and default
// bounds.
template <>
struct Reader<engine::DependenciesParams> {
  static Status read(Deserializer& d, engine::DependenciesParams& out) {
    using P = engine::DependenciesParams;
    return read_record(d, "struct DependenciesParams", out,
                       required("node_id", &P::node_id), defaulted("transitive", &P::transitive),
                       defaulted("bounds", &P::bounds));
  }
};

}  // namespace vantorel::json
