// The "analyze" operation: findings about a candidate work item, read from the
// repository's records; nothing is written.
#include "analysis/analysis.hpp"
#include "analysis/report.hpp"
#include "engine/handlers.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"

namespace vantorel::engine {

EngineResponse handle_analyze(const EngineRequest& request) {
  auto root = require_repository_root(request);
  if (!root) return std::move(root).error();
  // The parameters are judged before the repository is opened.
  auto query = json::from_deferred<analysis::AnalysisQuery>(request.params);
  if (!query) return domain_failure_response(request, "analysis.invalid-parameters", query.error().text());

  Result<std::string, std::string> encoded = std::string();
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(*root);
    const repository::RepositoryContext context = repository::load_repository(handle);
    const analysis::AnalysisReport report = analysis::analyze(*query, context);
    // Thousands of findings are written straight into text.
    json::Writer writer(json::Style::Compact);
    analysis::write(writer, report);
    encoded = std::move(writer).finish();
  }
  return success_with_text(request, std::move(encoded));
}

}  // namespace vantorel::engine
