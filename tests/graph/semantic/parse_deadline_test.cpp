// The parse deadline bounds the parse's own work, the parsing thread's CPU
// time: a parse held up without working (its reader sleeps, as a thread
// waiting for a CPU that other work holds would wait) past a short deadline
// still gives its tree, while a parse whose own work passes the deadline is
// cancelled with the cancelled-parse text, held up first or not.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "graph/extraction/coverage.hpp"
#include "graph/extraction/extraction.hpp"
#include "graph/semantic/coverage_printing.hpp"
#include "graph/semantic/parse_deadline_support.hpp"
#include "platform/clock.hpp"

namespace vantorel::graph {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

using testing::rust_functions;
using testing::SleepingReader;

struct Case {
  const char* name;
  nanoseconds sleep;     // before the parse's first step
  nanoseconds deadline;  // of CPU time
  int functions;
  bool completes;
};

// The small source takes well under a millisecond of CPU time to parse, a
// sanitizer build included, so 40 ms of CPU time leaves it a wide margin
// while the sleep alone takes the wall clock past the deadline. The large one
// takes far more CPU time than 5 ms in any build.
const Case kCases[] = {
    {"held up past the deadline, working little", milliseconds(60), milliseconds(40), 100, true},
    {"working past the deadline", nanoseconds(0), milliseconds(5), 20000, false},
    {"held up past the deadline, then working past it", milliseconds(10), milliseconds(5), 20000, false},
};

TEST(ParseDeadline, BoundsTheParsingThreadsCpuTimeNotTheWallClock) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = rust_functions(c.functions);
    SleepingReader reader{source, c.sleep};
    const platform::Instant started = platform::monotonic_now();
    auto tree = parse_bounded(tree_sitter_rust(), "Rust", reader.input(), c.deadline);
    EXPECT_TRUE(reader.slept);
    if (!c.completes) {
      ASSERT_FALSE(tree.ok());
      EXPECT_EQ(tree.error(), FileCoverage::failed("parse cancelled: exceeded the bounded parse deadline"));
      continue;
    }
    // The wall clock did pass the deadline: only the CPU time kept it whole.
    EXPECT_TRUE(platform::instant_at_or_after(platform::monotonic_now(), started + c.deadline));
    ASSERT_TRUE(tree.ok()) << ::testing::PrintToString(tree.error());
    const TSNode root = ts_tree_root_node(tree->get());
    EXPECT_FALSE(ts_node_has_error(root));
    EXPECT_EQ(ts_node_named_child_count(root), static_cast<std::uint32_t>(c.functions));
  }
}

// The thread's CPU clock costs a system call where the monotonic clock costs
// none, so a parse that ends before its deadline could have passed on the
// monotonic clock reads the CPU clock only when it starts.
std::atomic<int> g_cpu_readings{0};
nanoseconds counted_thread_cpu_time() {
  ++g_cpu_readings;
  return platform::thread_cpu_time();
}

TEST(ParseDeadline, AParseWellWithinItsDeadlineReadsTheCpuClockOnce) {
  g_cpu_readings = 0;
  const ParseClocks before = set_parse_clocks({nullptr, &counted_thread_cpu_time});
  const std::string source = rust_functions(2000);
  auto tree = parse_bounded(tree_sitter_rust(), "Rust", source, std::chrono::hours(1));
  set_parse_clocks(before);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(g_cpu_readings.load(), 1);
}

// Should the CPU clock fail at the start of a parse, its monotonic stand-in
// is larger than any later reading of the working clock: the difference
// says nothing of the parse's work, and a parse working past its deadline is
// still cancelled rather than left unbounded.
nanoseconds stand_in_then_thread_cpu_time() {
  if (g_cpu_readings++ == 0) return platform::monotonic_now().time_since_epoch();
  return platform::thread_cpu_time();
}

TEST(ParseDeadline, AFailedFirstCpuReadingStillBoundsTheParse) {
  g_cpu_readings = 0;
  const ParseClocks before = set_parse_clocks({nullptr, &stand_in_then_thread_cpu_time});
  const std::string source = rust_functions(20000);
  auto tree = parse_bounded(tree_sitter_rust(), "Rust", source, milliseconds(5));
  set_parse_clocks(before);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error(), FileCoverage::failed("parse cancelled: exceeded the bounded parse deadline"));
  EXPECT_GT(g_cpu_readings.load(), 1);
}

}  // namespace
}  // namespace vantorel::graph
