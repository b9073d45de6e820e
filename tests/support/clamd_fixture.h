// A private clamd for the tests, started with scripts/clamd-start and the
// bundled test signatures (or a database directory of the test's own),
// ended with scripts/clamd-stop.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/harness.h"

namespace clamd_fixture {

const char kClamd[] = "/usr/sbin/clamd";

inline std::string script(const std::string& name) { return harness::source_dir() + "/scripts/" + name; }

// A private clamd started with scripts/clamd-start, ended with clamd-stop.
// `local_settings` are clamd.conf lines that replace the script's own;
// `signatures` is its database directory ("" for the bundled signatures).
struct Clamd {
  explicit Clamd(const std::string& local_settings = "", const std::string& signatures = "")
      : database(signatures.empty() ? harness::bin_dir() + "/signatures" : signatures) {
    start(local_settings);
  }
  ~Clamd() { stop(); }
  void start(const std::string& local_settings) {
    if (!local_settings.empty()) harness::write_file(dir / "clamd.conf.local", local_settings);
    output.clear();
    addresses.clear();
    std::string cmd = script("clamd-start") + " " + dir.path + " " + database + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) output += buf;
    int status = p ? pclose(p) : -1;
    std::size_t at = output.find("SCAN_EXE_CLAMD=");
    if (status != 0 || at == std::string::npos) return;
    addresses = output.substr(at + 15);
    addresses.erase(addresses.find_last_not_of("\r\n") + 1);
    std::size_t comma = addresses.find(',');
    local = addresses.substr(0, comma);
    tcp = addresses.substr(comma + 1);
  }
  void stop() {
    if (addresses.empty()) return;
    // A clamd that the script cannot stop (gone already, or stuck) is
    // ended by its pid, so no test leaves one running.
    if (std::system((script("clamd-stop") + " " + dir.path + " >/dev/null 2>&1").c_str()) != 0 &&
        harness::exists(dir / "clamd.pid"))
      kill_now();
  }
  // Ends the clamd at once, as a crash would.
  void kill_now() {
    pid_t pid = std::atoi(harness::read_file(dir / "clamd.pid").c_str());
    if (pid > 0) ::kill(pid, SIGKILL);
    for (int i = 0; i < 100 && pid > 0 && ::kill(pid, 0) == 0; ++i) usleep(20000);
  }
  bool ok() const { return !addresses.empty(); }

  harness::TempDir dir;
  std::string database, output, addresses, local, tcp;
};

}  // namespace clamd_fixture

#define REQUIRE_CLAMD(c)                                                                        \
  do {                                                                                          \
    if (!harness::exists(clamd_fixture::kClamd))                                                \
      GTEST_SKIP() << clamd_fixture::kClamd << " missing (package clamav-daemon)";              \
    ASSERT_TRUE((c).ok()) << "clamd-start failed:\n" << (c).output;                             \
  } while (0)
