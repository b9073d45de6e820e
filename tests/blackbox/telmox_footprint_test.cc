// TELMOX takes no heap memory once it runs: a run over fifty archives makes
// exactly as many allocations as a run over one.

#include <algorithm>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

// Heap allocations that telmox made in one run, as the preloaded counter
// recorded them.
// `results`: the results file's name in the temporary directory, or none.
long count_allocations(const World& w, const std::vector<std::string>& args, const std::string& results = "") {
  const std::string counts = w.tmp / "alloc.counts";
  harness::remove_tree(counts);
  harness::Options o = w.options(args);
  harness::preload_counter(o, harness::Counted::kAllocations, counts);
  if (!results.empty()) o.env.emplace_back("TELMOX_RESULTS", w.tmp / results);
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  long count = harness::counted(counts, "telmox");
  EXPECT_GE(count, 0) << "no count recorded for telmox";
  return count;
}

TEST(TelmoxFootprint, FiftyArchivesAllocateNoMoreThanOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocation counter cannot be preloaded into a sanitizer build";
#endif
  World one;
  one.archive("A00.ARJ");
  one.arj({"file=@/F.TXT:x"});
  long single = count_allocations(one, {"*.ARJ"});

  // Fifty archives through every kind of turn: clean, viruses found with
  // the report copied, not extracted, scan aborted, scan with no report.
  World fifty;
  std::vector<std::string> arj, scan;
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%02d.ARJ", i);
    fifty.archive(name);
    bool extracts = i % 5 != 2;
    arj.push_back(extracts ? "file=@/F.TXT:x file=@/G.TXT:y" : "exit=9");
    if (!extracts) continue;
    switch (i % 5) {
      case 0: scan.push_back("exit=0"); break;
      case 1: scan.push_back(act("report", report_file(lines({"F.TXT infected"}))) + " exit=1"); break;
      case 3: scan.push_back("exit=2"); break;
      default: scan.push_back("exit=4"); break;
    }
  }
  fifty.arj(arj);
  fifty.scan(scan);
  fifty.settings("MEMCHECK:YES", "0");
  long many = count_allocations(fifty, {"*.ARJ"});
  EXPECT_EQ(fifty.arj_calls().size(), 50u);
  std::printf("heap allocations of telmox: 1 archive %ld, 50 archives %ld\n", single, many);
  EXPECT_EQ(single, many);

  // The same with a results file in either form: its fifty lines (the
  // reports read for their findings) take no heap either.
  for (const std::string results : {"results.tsv", "results.jsonl"}) {
    SCOPED_TRACE(results);
    harness::install_fake_tool(one.tools, "ARJ.EXE", {"file=@/F.TXT:x"});
    long single_with_results = count_allocations(one, {"*.ARJ"}, results);
    fifty.arj(arj);
    fifty.scan(scan);
    long many_with_results = count_allocations(fifty, {"*.ARJ"}, results);
    std::string lines = harness::read_file(fifty.tmp / results);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 50);
    std::printf("with %s: 1 archive %ld, 50 archives %ld\n", results.c_str(), single_with_results,
                many_with_results);
    EXPECT_EQ(single_with_results, many_with_results);
  }
}

}  // namespace
}  // namespace telmox_test
