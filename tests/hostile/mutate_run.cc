// The mutation run: damaged copies of a few seed archives (seeded, so the
// same seed gives the same bytes), fed to telmox with the real ARJ.EXE and
// SCAN.EXE in batches. Checks: telmox never crashes or hangs; every run ends
// with a documented exit code; every archive gets a documented result in
// the log; every archive whose arj died by a signal is reported as failed;
// only plain regular files reach the scanner; console and log carry no
// control characters but line ends.
//
//   HOSTILE_MUTATIONS  how many damaged archives (default 50)
//   HOSTILE_SEED       the first seed (default 1); archive i uses seed + i
//   HOSTILE_KEEP       a directory that receives every archive of a failed check
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/corpus.h"
#include "tests/support/rig.h"

namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string archive_name(uint64_t i) {
  char n[16];
  std::snprintf(n, sizeof n, "M%05llu.ARJ", static_cast<unsigned long long>(i % 100000));
  return n;
}

// The log's failure reasons of an archive (a part of each) and the result
// each stands for, the first that matches counting.
const std::pair<const char*, const char*> kFailureResults[] = {
    {"is damaged or ARJ.EXE is corrupted", "ERROR(2)"},
    {"failed ARJ's CRC test", "CRC failure"},
    {"password protected", "ERROR(1)"},
    {"is not manageable by ARJ.EXE", "ERROR(6)"},
    {"is not of the type ARJ", "ERROR(9)"},
    {"Disk full or write-protected", "ERROR(5)"},
    {"not enough free memory", "ERROR(8)"},
};

// What the log says about each archive of one session.
std::map<std::string, std::string> results_in(const std::string& session) {
  std::map<std::string, std::string> out;
  const std::string heading = "]] Verification of file: ";
  size_t at = session.find(heading);
  while (at != std::string::npos) {
    size_t next = session.find(heading, at + heading.size());
    std::string chunk = session.substr(at + heading.size(),
                                       next == std::string::npos ? std::string::npos
                                                                 : next - at - heading.size());
    std::string line = chunk.substr(0, chunk.find("\r\n"));
    std::string result;
    size_t mark = line.find("........[\xFB]");
    if (mark != std::string::npos) {
      line.resize(mark);
      while (!line.empty() && line.back() == '.') line.pop_back();
      result = chunk.find("Abnormal termination of SCAN.EXE") != std::string::npos
                   ? "scan aborted"
                   : "extracted";
    } else {
      result = "unknown";
      for (const auto& [text, name] : kFailureResults)
        if (chunk.find(text) != std::string::npos) {
          result = name;
          break;
        }
    }
    out[line] = result;
    at = next;
  }
  return out;
}

// A run over many archives may stop early only by a report that stops
// (ERROR(5), ERROR(8)) or a fatal I/O error; "" when it did.
std::string undocumented_end(const harness::Result& r) {
  std::string text = r.console + r.out;
  if (r.exit_code == 5 && text.find("ERROR(5):The disk") != std::string::npos) return "";
  if (r.exit_code == 8 && text.find("ERROR(8):Not enough") != std::string::npos) return "";
  size_t fatal = text.find("Runtime error ");
  if (fatal != std::string::npos && std::atoi(text.substr(fatal + 14, 3).c_str()) == r.exit_code)
    return "";
  return "exit code " + std::to_string(r.exit_code);
}

TEST(MutationRun, DamagedArchivesThroughTelmox) {
  if (!harness::exists(harness::bin_dir() + "/telmox")) GTEST_SKIP() << "telmox is not built";
  if (access(hostile::host_arj_path().c_str(), X_OK) != 0) GTEST_SKIP() << "no arj on this host";
  const uint64_t count = env_number("HOSTILE_MUTATIONS", 50);
  const uint64_t first_seed = env_number("HOSTILE_SEED", 1);
  const char* keep = std::getenv("HOSTILE_KEEP");
  const uint64_t batch = 25;

  harness::TempDir t;
  hostile::Rig rig(t);
  std::vector<std::string> seeds = hostile::mutation_seeds(rig.scratch);

  std::map<std::string, int> outcomes;  // result -> archives
  std::map<int, int> arj_signals;       // signal -> arj runs
  uint64_t telmox_runs = 0, stops = 0, failures = 0;
  std::string crash_list;               // archives whose arj died by a signal
  double seconds = 0;

  for (uint64_t begin = 0; begin < count; begin += batch) {
    uint64_t end = std::min(count, begin + batch);
    std::map<std::string, uint64_t> pending;  // archive -> seed
    std::map<std::string, std::string> bytes;
    for (uint64_t i = begin; i < end; ++i) {
      uint64_t seed = first_seed + i;
      std::string name = archive_name(i);
      bytes[name] = hostile::mutate(seeds[seed % seeds.size()], seed);
      harness::write_file(rig.start + "/" + name, bytes[name]);
      pending[name] = seed;
    }
    while (!pending.empty()) {
      rig.clear_records();
      size_t log_before = rig.log().size();
      harness::Result r = rig.run("*.ARJ", 300000, false);
      ++telmox_runs;
      seconds += r.seconds;
      std::string session = rig.log().substr(log_before);
      std::map<std::string, std::string> results = results_in(session);
      std::vector<std::string> problems;

      if (r.signal != 0) problems.push_back("telmox ended by signal " + std::to_string(r.signal));
      if (r.exit_code != 0 && r.signal == 0) {
        std::string why = undocumented_end(r);
        if (!why.empty()) problems.push_back("undocumented end: " + why);
        ++stops;
      }
      for (const std::string& bad : hostile::console_controls(r.out))
        problems.push_back("console: " + bad);
      for (const std::string& bad : hostile::log_controls(session)) problems.push_back("log: " + bad);
      for (const std::string& entry : rig.unsafe_scan_entries())
        problems.push_back("the scanner was shown: " + entry);

      // arj runs that died by a signal, by archive.
      std::set<std::string> crashed;
      for (const std::string& line : rig.arj_runs()) {
        if (line.rfind("signal ", 0) != 0) continue;
        int sig = std::atoi(line.c_str() + 7);
        ++arj_signals[sig];
        size_t slash = line.rfind('/', line.rfind(' '));
        std::string name = line.substr(slash + 1, line.rfind(' ') - slash - 1);
        crashed.insert(name);
      }
      for (const std::string& name : crashed) {
        if (pending.count(name))
          crash_list += " " + name + "(seed " + std::to_string(pending[name]) + ")";
        auto it = results.find(name);
        if (it == results.end()) continue;
        if (it->second.rfind("extracted", 0) == 0 || it->second == "scan aborted")
          problems.push_back(name + ": arj died by a signal, yet the archive counted as extracted");
      }
      for (const auto& [name, result] : results)
        if (result == "unknown") problems.push_back(name + ": no documented result in the log");

      for (const std::string& p : problems) ADD_FAILURE() << p;
      if (!problems.empty()) {
        ++failures;
        std::string names;
        for (const auto& [name, seed] : pending) names += " " + name + "=seed " + std::to_string(seed);
        ADD_FAILURE() << "archives of this run:" << names << "\nlog:\n" << harness::escape(session)
                      << "\nconsole:\n" << harness::escape(r.out);
        if (keep) {
          mkdir(keep, 0755);
          for (const auto& [name, seed] : pending)
            harness::write_file(std::string(keep) + "/" + name, bytes[name]);
        }
      }

      // Done with every archive the run took; a run that stopped early
      // leaves the rest for the next one, after clearing what it left.
      size_t taken = 0;
      for (const auto& [name, result] : results) {
        if (!pending.count(name)) continue;
        ++outcomes[result];
        ++taken;
        unlink((rig.start + "/" + name).c_str());
        pending.erase(name);
      }
      harness::remove_tree(rig.start + "/" + hostile::kWorkDirName);
      unlink((rig.start + "/report.vir").c_str());
      unlink((rig.start + "/REPORT.VIR").c_str());
      if (taken == 0) {
        ADD_FAILURE() << "a run took no archive; giving up on this batch";
        for (const auto& [name, seed] : pending) unlink((rig.start + "/" + name).c_str());
        pending.clear();
      }
    }
  }

  std::printf("[ mutation ] %llu damaged archives (seeds %llu..%llu), %llu telmox runs, %.1f s\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(first_seed),
              static_cast<unsigned long long>(first_seed + count - 1),
              static_cast<unsigned long long>(telmox_runs), seconds);
  for (const auto& [result, n] : outcomes) std::printf("[ mutation ]   %-26s %d\n", result.c_str(), n);
  for (const auto& [sig, n] : arj_signals)
    std::printf("[ mutation ]   arj ended by signal %-3d  %d run(s)\n", sig, n);
  if (!crash_list.empty()) std::printf("[ mutation ]   arj died on:%s\n", crash_list.c_str());
  std::printf("[ mutation ]   runs that stopped early      %llu\n",
              static_cast<unsigned long long>(stops));
  std::printf("[ mutation ]   runs with a failed check     %llu\n",
              static_cast<unsigned long long>(failures));
}

}  // namespace
