// Memory an operation is done with once its answer is made, but whose
// release need not delay the answer: a query's loaded graph and index take
// longer to free, record by record, than the query itself takes to answer.
#pragma once

#include <memory>

namespace vantorel::engine {

// Keeps `owned` until release_deferred or the end of the process.
void defer_release(std::shared_ptr<void> owned);

// Releases what was deferred, now. dispatch_request calls it before each
// request, so a process that answers one request after another holds at most
// one request's leftovers.
void release_deferred();

// For a process about to exit, after its response is written: the system
// takes the memory back whole, far faster than freeing it piece by piece, so
// what was deferred is left to it. Builds with a leak checker release it as
// usual, so that the check still sees every allocation freed.
void leave_deferred_to_exit();

}  // namespace vantorel::engine
