// TELMOX takes no heap memory once it runs: a run over fifty archives makes
// exactly as many allocations as a run over one.

#include <algorithm>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

// Heap allocations that telmox made in one run, as the preloaded counter
// recorded them.
// `results`: the results file's name in the temporary directory, or none;
// `jobs`: TELMOX_JOBS, or unset.
long count_allocations(const World& w, const std::vector<std::string>& args, const std::string& results = "",
                       const std::string& jobs = "", harness::Counted what = harness::Counted::kAllocations) {
  const std::string counts = w.tmp / "alloc.counts";
  harness::remove_tree(counts);
  harness::Options o = w.options(args);
  harness::preload_counter(o, what, counts);
  if (!results.empty()) o.env.emplace_back("TELMOX_RESULTS", w.tmp / results);
  if (!jobs.empty()) o.env.emplace_back("TELMOX_JOBS", jobs);
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  long count = harness::counted(counts, "telmox");
  EXPECT_GE(count, 0) << "no count recorded for telmox";
  return count;
}

// A world of `n` archives of every kind of turn: clean, viruses found with
// the report copied, not extracted, scan aborted, scan with no report;
// each tool says a line on its console.
void mixed_collection(World& w, int n) {
  std::vector<std::string> arj, scan;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%03d.ARJ", i);
    w.archive(name);
    bool extracts = i % 5 != 2;
    arj.push_back(extracts ? "file=@/F.TXT:x file=@/G.TXT:y say=arj%0D%0A" : "exit=9");
    if (!extracts) continue;
    switch (i % 5) {
      case 0: scan.push_back("say=scan%0D%0A exit=0"); break;
      case 1: scan.push_back(act("report", report_file(lines({"F.TXT infected"}))) + " exit=1"); break;
      case 3: scan.push_back("exit=2"); break;
      default: scan.push_back("exit=4"); break;
    }
  }
  w.arj(arj);
  w.scan(scan);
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

// Side by side, what the jobs need (their directories' names, the tools'
// caught output, their records) is set up at the start: eight jobs over
// fifty archives make as many allocations as over one, and the peak memory
// does not grow with the collection.
TEST(TelmoxFootprint, EightJobsTakeNoMoreForFiftyArchivesThanForOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocation counter cannot be preloaded into a sanitizer build";
#endif
  // Either form of the results file: the JSON Lines records read each
  // job's report.
  for (const std::string results : {"results.tsv", "results.jsonl"}) {
    SCOPED_TRACE(results);
    World one, fifty;
    mixed_collection(one, 1);
    mixed_collection(fifty, 50);
    long single = count_allocations(one, {"*.ARJ"}, results, "8");
    long many = count_allocations(fifty, {"*.ARJ"}, results, "8");
    EXPECT_EQ(fifty.arj_calls().size(), 50u);
    std::printf("heap allocations of telmox with eight jobs and %s: 1 archive %ld, 50 archives %ld\n",
                results.c_str(), single, many);
    EXPECT_EQ(single, many);
  }

  World ten, hundred;
  mixed_collection(ten, 10);
  mixed_collection(hundred, 100);
  long peak_ten = count_allocations(ten, {"*.ARJ"}, "results.tsv", "8", harness::Counted::kPeakMemory);
  long peak_hundred = count_allocations(hundred, {"*.ARJ"}, "results.tsv", "8", harness::Counted::kPeakMemory);
  std::printf("peak memory of telmox with eight jobs: 10 archives %ld KiB, 100 archives %ld KiB\n",
              peak_ten, peak_hundred);
  EXPECT_LT(peak_hundred, peak_ten + 512) << "the peak grows with the collection";
}

}  // namespace
}  // namespace telmox_test
