// The operation "assurance.snapshot": the review snapshot of one assurance
// mapping, computed from the loaded repository. Nothing is written.
#include <optional>

#include "engine/handlers.hpp"
#include "json/reader.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "validation/assurance_digest.hpp"

namespace vantorel::engine {

EngineResponse handle_assurance_snapshot(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  // The parameter is judged before the repository is opened.
  const std::optional<json::Value> mapping_id = json::deferred_member(request.params, "mapping_id");
  if (!mapping_id || !mapping_id->is_string()) {
    return domain_failure_response(request, "assurance.invalid-parameters", "missing required 'mapping_id' parameter");
  }
  Result<json::Value, std::string> snapshot = json::Value();
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    const repository::RepositoryContext context = repository::load_repository(handle);
    snapshot = validation::assurance_snapshot(context, *mapping_id->as_string());
  }
  if (!snapshot) return domain_failure_response(request, "assurance.snapshot-failed", std::move(snapshot).error());
  return success_for_request(request, std::move(snapshot).value());
}

}  // namespace vantorel::engine
