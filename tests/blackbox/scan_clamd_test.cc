// SCAN.EXE over running clamd engines, each started by the test itself with
// scripts/clamd-start and the bundled test signatures: the same findings and
// outcomes as the in-process engine, refusal of a clamd that would call
// unexamined files clean, engines that fail during a run, and the clear
// lines for addresses and answers that are wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clamd_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/corpus.h"
#include "tests/support/rig.h"
#include "tests/support/scan_world.h"

namespace {

using clamd_fixture::Clamd;
using clamd_fixture::kClamd;
using clamd_fixture::script;

using harness::exists;
using harness::read_file;
using harness::write_file;

using scan_world::crlf_lines;
using scan_world::kNoMemory;
using scan_world::sh;

const char kClamArchive[] = "/usr/share/clamav-testfiles/clam.arj";

std::string mask_clock(const std::string& log) {
  std::string s = std::regex_replace(log, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "hh:mm:ss");
  return std::regex_replace(s, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}"), "mm/dd/yyyy");
}

std::string dos_path(const std::string& host) {
  std::string s = "C:" + host;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// SCAN.EXE's record of the engines it probed goes into a cache directory
// of the tests' own, never the user's.
struct PrivateCache : ::testing::Environment {
  void SetUp() override { setenv("XDG_CACHE_HOME", dir.path.c_str(), 1); }
  harness::TempDir dir;
};
::testing::Environment* const kPrivateCache = ::testing::AddGlobalTestEnvironment(new PrivateCache);

// SCAN.EXE run as TELMOX runs it, from a work directory inside a start
// directory, with the engine given by SCAN_EXE_CLAMD ("" for in-process).
class ScanClamd : public ::testing::Test {
 protected:
  void SetUp() override {
    start = tmp / "START";
    work = start + "/WORK";
    sh("mkdir -p " + work);
  }
  harness::Result scan(const std::string& clamd, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    harness::Options o;
    o.argv = {scan_world::scanner(), ".", kNoMemory, "..\\report.vir"};
    o.cwd = work;
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", scan_world::bundled()}, {"SCAN_EXE_CLAMD", clamd}};
    for (auto& e : env) o.env.push_back(e);
    return harness::run(o);
  }
  std::vector<std::string> report() { return crlf_lines(read_file(start + "/REPORT.VIR")); }
  std::vector<std::string> body() { return scan_world::body(read_file(start + "/REPORT.VIR")); }
  harness::TempDir tmp;
  std::string start, work;
};

// Files that show every verdict of a single scan: clean, two findings,
// encrypted members (Zip, and ARJ, for which clamd has no alert), a nest
// beyond the recursion limit.
void make_verdict_files(const std::string& work) {
  harness::TempDir src;
  write_file(src / "clean.txt", "clean text\r\n");
  write_file(src / "eicar.com", harness::eicar());
  write_file(work + "/CLEAN.TXT", "nothing to see\r\n");
  write_file(work + "/EICAR.COM", harness::eicar());
  sh("cd " + src.path + " && zip -q -P secret " + work + "/SECRET.ZIP clean.txt");
  sh("cd " + src.path + " && zip -q " + work + "/E.ZIP eicar.com clean.txt");
  sh("cd " + src.path + " && arj a -y -gsecret " + work + "/SECRET.ARJ clean.txt </dev/null >/dev/null 2>&1");
  std::string cmd = "cd " + src.path + " && cp clean.txt L0.zip";
  for (int i = 1; i <= 18; ++i)
    cmd += " && zip -q L" + std::to_string(i) + ".zip L" + std::to_string(i - 1) + ".zip";
  sh(cmd + " && cp L18.zip " + work + "/DEEP.ZIP");
}

TEST_F(ScanClamd, VerdictsAndHeaderOverLocalSocketAndTcp) {
  Clamd clamd;
  REQUIRE_CLAMD(clamd);
  make_verdict_files(work);
  const std::vector<std::string> expected = {
      "DEEP.ZIP: not examined: beyond the engine's limits (Heuristics.Limits.Exceeded.MaxRecursion)",
      "E.ZIP: Eicar-Test-Signature.UNOFFICIAL",
      "EICAR.COM: Eicar-Test-Signature.UNOFFICIAL",
      "SECRET.ARJ/clean.txt: not examined: encrypted member",
      "SECRET.ZIP: not examined: encrypted (Heuristics.Encrypted.Zip)",
      "Summary: 6 files scanned, 2 infected, 3 not examined in full, 0 other entries skipped",
  };
  for (const std::string& address : {clamd.local, clamd.tcp, clamd.addresses}) {
    SCOPED_TRACE(address);
    harness::Result r = scan(address);
    EXPECT_EQ(r.exit_code, 1) << r.console;
    EXPECT_EQ(body(), expected);
    std::vector<std::string> lines = report();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1].rfind("Engine: clamd " + address.substr(0, address.find(',')) + " (ClamAV ", 0), 0u)
        << lines[1];
  }
  // The in-process engine says how long its loading took.
  harness::Result r = scan("");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(report()[1].find(", loaded in "), std::string::npos) << report()[1];
}

// A mail message with one attachment, base64 encoded.
std::string mail_with(const std::string& name, const std::string& attachment_path) {
  harness::TempDir t;
  sh("base64 " + attachment_path + " > " + t / "b64");
  return "From: sender@example.com\r\nTo: keeper@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\n"
         "see attached\r\n--XX\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
         read_file(t / "b64") + "--XX--\r\n";
}

// A PDF document with one embedded file stream holding `bytes` as they are.
std::string pdf_with(const std::string& bytes) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
      "<< /Type /EmbeddedFile /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// Containers the engine lacks (RAR), and ARJ archives, inside formats that
// only the engine opens: through clamd they are found at every layer and
// their members scanned, with the report of the in-process engine.
TEST_F(ScanClamd, FormatsOnlyTheEngineOpensAreLookedIntoAsInProcess) {
  Clamd clamd;
  REQUIRE_CLAMD(clamd);
  harness::TempDir src;
  write_file(src / "eicar.com", harness::eicar());
  write_file(src / "clean.txt", "clean text\r\n");
  std::string q = " </dev/null >/dev/null 2>&1";
  sh("cd " + src.path + " && " + scan_world::maker() + " rar5 e.rar eicar.com=eicar.com && " + scan_world::maker() +
     " rar5 c.rar clean.txt=clean.txt");
  write_file(work + "/MAIL.EML", mail_with("e.rar", src / "e.rar"));
  write_file(work + "/CLEAN.EML", mail_with("c.rar", src / "c.rar"));
  write_file(work + "/DOC.PDF", pdf_with(read_file(src / "e.rar")));
  sh("cd " + src.path + " && arj a -y in.arj e.rar" + q + " && zip -q " + work + "/ARJ.ZIP in.arj");
  sh("cd " + src.path + " && arj a -y -gsecret s.arj clean.txt" + q + " && zip -q " + work + "/GARBLED.ZIP s.arj");
  sh("cd " + src.path + " && zip -q e.zip e.rar && " + scan_world::maker() + " rar5 z.rar e.zip=e.zip");
  write_file(work + "/NEST.EML", mail_with("z.rar", src / "z.rar"));
  const std::string e = std::string(": ") + scan_world::kEicarName;
  const std::vector<std::string> expected = {
      "ARJ.ZIP/in.arj/e.rar/eicar.com" + e,
      "DOC.PDF/eicar.com" + e,
      "GARBLED.ZIP/s.arj/clean.txt: not examined: encrypted member",
      "MAIL.EML/e.rar/eicar.com" + e,
      // z.rar stores e.zip as it is, and e.zip stores e.rar: the engine
      // also finds e.rar in the bytes of z.rar.
      "NEST.EML/z.rar/e.zip/e.rar/eicar.com" + e,
      "NEST.EML/z.rar/e.rar/eicar.com" + e,
      scan_world::summary(6, 4, 1),
  };
  for (const std::string& address : {std::string(), clamd.local, clamd.tcp}) {
    SCOPED_TRACE(address.empty() ? "in process" : address);
    harness::Result r = scan(address);
    EXPECT_EQ(r.exit_code, 1) << r.console;
    EXPECT_EQ(body(), expected);
  }
}

TEST_F(ScanClamd, ClamdThatCallsUnexaminedFilesCleanIsRefused) {
  if (!exists(kClamd)) GTEST_SKIP() << kClamd << " missing (package clamav-daemon)";
  struct Case {
    const char* settings;
    const char* named;  // the setting the refusal names
  } cases[] = {
      {"AlertEncrypted no\nAlertEncryptedArchive no\n", "AlertEncrypted yes"},
      {"AlertExceedsMax no\n", "AlertExceedsMax yes"},
  };
  write_file(work + "/CLEAN.TXT", "nothing to see\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Found sound first, then started anew at the same socket and port
    // with the alert off: the new process is probed again, not trusted.
    Clamd clamd;
    ASSERT_TRUE(clamd.ok()) << clamd.output;
    std::string sound_local = clamd.local, sound_tcp = clamd.tcp;
    EXPECT_EQ(scan(clamd.addresses).exit_code, 0);
    clamd.stop();
    clamd.start(std::string(c.settings) + "TCPSocket " + sound_tcp.substr(sound_tcp.rfind(':') + 1) + "\n");
    ASSERT_TRUE(clamd.ok()) << clamd.output;
    ASSERT_EQ(clamd.local, sound_local);
    ASSERT_EQ(clamd.tcp, sound_tcp);
    for (const std::string& address : {clamd.local, clamd.tcp}) {
      harness::Result r = scan(address);
      EXPECT_EQ(r.exit_code, 2) << r.console;
      std::vector<std::string> b = body();
      ASSERT_EQ(b.size(), 2u) << r.console;
      EXPECT_EQ(b[0].rfind("SCAN.EXE: the clamd at " + address + " calls ", 0), 0u) << b[0];
      EXPECT_NE(b[0].find(c.named), std::string::npos) << b[0];
      EXPECT_EQ(b[1], "Summary: 0 files scanned, 0 infected, 0 not examined in full, 0 other entries skipped");
    }
  }
}

// With no clamd set, the system's clamd (a private one here, at a socket
// the test names) is used when it answers and passes the probes; else the
// in-process engine scans, and nothing is said of the clamd.
TEST_F(ScanClamd, TheSystemsClamdIsUsedWithoutASettingOnlyWhenItPassesTheProbes) {
  if (!exists(kClamd)) GTEST_SKIP() << kClamd << " missing (package clamav-daemon)";
  write_file(work + "/V.COM", harness::eicar());
  // A local socket that nobody listens at: a clamd that is gone.
  const std::string silent = tmp / "silent.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    const char* what;
    const char* settings;  // of a private clamd; null for none
    std::string socket;    // "" for the private clamd's
    std::string engine;    // the start of the Engine line
  } cases[] = {
      {"a sound clamd", "", "", "Engine: clamd unix:"},
      {"a clamd that calls an encrypted member clean", "AlertEncrypted no\nAlertEncryptedArchive no\n", "",
       "Engine: libclamav "},
      {"a socket nobody listens at", nullptr, silent, "Engine: libclamav "},
      {"no socket", nullptr, tmp / "none.sock", "Engine: libclamav "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Clamd> clamd;
    std::string socket = c.socket;
    if (c.settings) {
      clamd = std::make_unique<Clamd>(c.settings);
      ASSERT_TRUE(clamd->ok()) << clamd->output;
      socket = clamd->local.substr(5);  // after "unix:"
    }
    harness::Result r = scan("", {{"SCAN_EXE_SYSTEM_CLAMD", socket}});
    EXPECT_EQ(r.exit_code, 1) << r.console;
    std::vector<std::string> lines = report();
    ASSERT_GE(lines.size(), 8u);
    std::string engine = c.engine + (c.settings && *c.settings == '\0' ? socket : "");
    EXPECT_EQ(lines[1].rfind(engine, 0), 0u) << lines[1];
    EXPECT_EQ(body(), (std::vector<std::string>{"V.COM: Eicar-Test-Signature.UNOFFICIAL",
                                                "Summary: 1 files scanned, 1 infected, 0 not examined in full, "
                                                "0 other entries skipped"}));
  }
  ::close(fd);
}

TEST_F(ScanClamd, StreamBeyondTheEngineLimitIsNotExamined) {
  Clamd clamd("StreamMaxLength 1M\n");
  REQUIRE_CLAMD(clamd);
  sh("head -c 3000000 /dev/zero > " + work + "/BIG.BIN");
  write_file(work + "/C.COM", harness::eicar());
  write_file(work + "/D.TXT", "after the big one\r\n");
  harness::Result r = scan(clamd.tcp);
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_EQ(body(), (std::vector<std::string>{
                        "BIG.BIN: not examined: beyond the engine's stream limit (StreamMaxLength)",
                        "C.COM: Eicar-Test-Signature.UNOFFICIAL",
                        "Summary: 3 files scanned, 1 infected, 1 not examined in full, 0 other entries skipped",
                    }));
  // Handed by descriptor, the same file is examined in full.
  r = scan(clamd.local);
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_EQ(body().size(), 2u) << r.console;
}

// A server on a local socket that plays a clamd badly: it answers request
// i (counted from 1 within the session) with replies[i-1]; "" stays silent,
// "CLOSE" ends the connection, "CUT:TEXT" sends TEXT without its end and
// ends the connection, "RAW:TEXT" sends TEXT alone and ends it,
// "HOLD:TEXT" answers TEXT only after the next answer. Past the list it answers like the last entry.
struct FakeServer {
  explicit FakeServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    path = dir / "fake.sock";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string buf, held;
      std::size_t request = 0;
      bool open = true;
      char b[4096];
      while (open && !stop_) {
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        buf.append(b, std::size_t(n));
        std::size_t nul;
        while (open && (nul = buf.find('\0')) != std::string::npos) {
          std::string cmd = buf.substr(0, nul);
          buf.erase(0, nul + 1);
          if (cmd.empty() || cmd == "zIDSESSION") continue;  // the byte that carries a descriptor
          std::string reply = replies_[std::min(request, replies_.size() - 1)];
          ++request;
          ++requests;
          if (reply.empty()) continue;
          if (reply == "CLOSE") {
            open = false;
          } else if (reply.rfind("CUT:", 0) == 0) {
            send(c, reply.data() + 4, reply.size() - 4, MSG_NOSIGNAL);
            open = false;
          } else if (reply.rfind("HOLD:", 0) == 0) {
            held += std::to_string(request) + ": " + reply.substr(5) + std::string(1, '\0');
          } else {
            std::string out = std::to_string(request) + ": " + reply + std::string(1, '\0') + held;
            held.clear();
            if (reply.rfind("RAW:", 0) == 0) {
              out = reply.substr(4);
              open = false;
            }
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
          }
        }
      }
      // Ended in order: the client reads what was sent, then the end.
      ::shutdown(c, SHUT_WR);
      while (recv(c, b, sizeof b, 0) > 0) {
      }
      ::close(c);
    }
  }
  harness::TempDir dir;
  std::string path;
  std::vector<std::string> replies_;
  int fd_ = -1;
  std::atomic<int> requests{0};  // over all sessions
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ScanClamd, WrongAddressesAndAnswersEachHaveAClearLine) {
  write_file(work + "/A.TXT", "first\r\n");
  write_file(work + "/B.TXT", "second\r\n");
  const std::string good_probes[] = {"ClamAV 1.4.6", "fd[5]: Heuristics.Encrypted.Zip FOUND",
                                     "fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND",
                                     "fd[5]: Heuristics.Encrypted.Zip FOUND"};
  const std::string no_engine = "Summary: 2 files scanned, 0 infected, 2 not examined in full, 0 other entries skipped";
  struct Case {
    const char* what;
    std::string address;                // "FAKE" for the fake server's socket
    std::vector<std::string> replies;   // the fake server's
    std::vector<std::string> expected;  // the report's body; a line ending in "..." is a prefix
  } cases[] = {
      {"no scheme", "localhost:3310", {}, {"SCAN.EXE: \"localhost:3310\" is not a clamd address: it must begin with unix: or tcp:", "Summary: 0..."}},
      {"no port", "tcp:127.0.0.1", {}, {"SCAN.EXE: \"tcp:127.0.0.1\" is not a clamd address: tcp:HOST:PORT needs a port", "Summary: 0..."}},
      {"port out of range", "tcp:127.0.0.1:70000", {}, {"SCAN.EXE: \"tcp:127.0.0.1:70000\" is not a clamd address: the port must be a number from 1 to 65535", "Summary: 0..."}},
      {"empty item", "unix:/x,,unix:/y", {}, {"SCAN.EXE: an empty clamd address (addresses are separated by single commas)", "Summary: 0..."}},
      {"not a clamd", "FAKE", {"RAW:HTTP/1.0 400 Bad Request\r\n\r\n"},
       {"SCAN.EXE: the engine at FAKE is not a clamd: its answer is \"HTTP/1.0 400 Bad Request\"", "Summary: 0..."}},
      {"wrong version answer", "FAKE", {"hello"}, {"SCAN.EXE: the engine at FAKE is not a clamd: its answer to VERSION is \"hello\"", "Summary: 0..."}},
      {"answer cut off", "FAKE", {good_probes[0], good_probes[1], good_probes[2], good_probes[3], "CUT:4: fd[5]: Eicar-Te"},
       {"SCAN.EXE: the clamd at FAKE is left out: it cut its answer off (\"4: fd[5]: Eicar-Te\")",
        "A.TXT: not examined: no scan engine answered", "B.TXT: not examined: no scan engine answered", no_engine}},
      {"connection ended", "FAKE", {good_probes[0], good_probes[1], good_probes[2], good_probes[3], "CLOSE"},
       {"SCAN.EXE: the clamd at FAKE is left out: it ended the connection without an answer",
        "A.TXT: not examined: no scan engine answered", "B.TXT: not examined: no scan engine answered", no_engine}},
      {"silent", "FAKE", {good_probes[0], good_probes[1], good_probes[2], good_probes[3], ""},
       {"SCAN.EXE: the clamd at FAKE is left out: no answer within 1 second",
        "A.TXT: not examined: no scan engine answered", "B.TXT: not examined: no scan engine answered", no_engine}},
      {"nobody listening", "unix:" + tmp / "none.sock", {},
       {"SCAN.EXE: the clamd at unix:" + tmp / "none.sock" + " is left out: it cannot be reached (No such file or directory)",
        "A.TXT: not examined: no scan engine answered", "B.TXT: not examined: no scan engine answered", no_engine}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FakeServer> fake;
    std::string address = c.address;
    if (address == "FAKE") {
      fake.reset(new FakeServer(c.replies));
      address = "unix:" + fake->path;
    }
    harness::Result r = scan(address, {{"SCAN_EXE_CLAMD_TIMEOUT", "1"}});
    EXPECT_EQ(r.exit_code, 2) << r.console;
    std::vector<std::string> b = body();
    ASSERT_EQ(b.size(), c.expected.size()) << r.console;
    for (std::size_t i = 0; i < b.size(); ++i) {
      std::string e = std::regex_replace(c.expected[i], std::regex("FAKE"), address);
      if (e.size() > 3 && e.compare(e.size() - 3, 3, "...") == 0)
        EXPECT_EQ(b[i].rfind(e.substr(0, e.size() - 3), 0), 0u) << b[i];
      else
        EXPECT_EQ(b[i], e);
    }
  }
}

// A clamd that failed the probes is refused again by later launches
// without being probed: it keeps the settings it started with.
TEST_F(ScanClamd, ARefusedClamdIsNotProbedAgain) {
  write_file(work + "/A.TXT", "first\r\n");
  harness::TempDir cache;
  FakeServer fake({"ClamAV 1.4.6", "fd[5]: OK", "fd[5]: OK", "fd[5]: OK", "ClamAV 1.4.6"});
  harness::Result first = scan("unix:" + fake.path, {{"XDG_CACHE_HOME", cache.path}});
  EXPECT_EQ(first.exit_code, 2) << first.console;
  std::vector<std::string> refused = body();
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0].rfind("SCAN.EXE: the clamd at unix:" + fake.path + " calls an encrypted archive member clean", 0),
            0u)
      << refused[0];
  EXPECT_EQ(fake.requests, 4);  // the version and the three probes
  harness::Result second = scan("unix:" + fake.path, {{"XDG_CACHE_HOME", cache.path}});
  EXPECT_EQ(second.exit_code, 2) << second.console;
  EXPECT_EQ(body(), refused);
  EXPECT_EQ(fake.requests, 5);  // the version alone
}

TEST_F(ScanClamd, AnswersOutOfOrderGoToTheirOwnFiles) {
  write_file(work + "/A.TXT", "first\r\n");
  write_file(work + "/B.TXT", "second\r\n");
  FakeServer fake({"ClamAV 1.4.6", "fd[5]: Heuristics.Encrypted.Zip FOUND",
                   "fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND", "fd[5]: Heuristics.Encrypted.Zip FOUND", "HOLD:fd[5]: Test.Sig FOUND",
                   "fd[6]: OK"});
  harness::Result r = scan("unix:" + fake.path);
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_EQ(body(), (std::vector<std::string>{
                        "A.TXT: Test.Sig",
                        "Summary: 2 files scanned, 1 infected, 0 not examined in full, 0 other entries skipped",
                    }));
}

// A file is looked into while clamd scans it; when clamd finds it infected,
// the look is dropped and the members it unpacked are never asked about.
TEST_F(ScanClamd, AnInfectedFileKeepsClamdsFindingAndItsMembersAreNotAsked) {
  harness::TempDir src;
  write_file(src / "clean.txt", "clean text\r\n");
  sh("cd " + src.path + " && " + scan_world::maker() + " rar5 " + work + "/A.RAR clean.txt=clean.txt");
  struct Case {
    const char* verdict;  // clamd's on A.RAR
    std::vector<std::string> body;
    int requests;  // the version, the three probes, A.RAR, and its member when asked
  };
  const Case cases[] = {
      {"fd[5]: Test.Sig FOUND",
       {"A.RAR: Test.Sig", "Summary: 1 files scanned, 1 infected, 0 not examined in full, 0 other entries skipped"},
       5},
      {"fd[5]: OK", {"Summary: 1 files scanned, 0 infected, 0 not examined in full, 0 other entries skipped"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    harness::TempDir cache;  // probed anew each time
    FakeServer fake({"ClamAV 1.4.6", "fd[5]: Heuristics.Encrypted.Zip FOUND",
                     "fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND", "fd[5]: Heuristics.Encrypted.Zip FOUND", c.verdict, "fd[5]: OK"});
    harness::Result r = scan("unix:" + fake.path, {{"XDG_CACHE_HOME", cache.path}});
    EXPECT_EQ(body(), c.body) << r.console;
    EXPECT_EQ(fake.requests, c.requests);
  }
}

// Files that clamd called clean are looked into side by side, and a look
// hands the members it unpacks to clamd. A stop (Ctrl-C) that comes while
// those wait for an engine that does not answer ends the scan at once, in
// whichever thread the wait is, not after the engine's time-out.
TEST_F(ScanClamd, AStopEndsTheWaitsOfEveryLook) {
  harness::TempDir src;
  write_file(src / "clean.txt", "clean text\r\n");
  sh("cd " + src.path + " && " + scan_world::maker() + " rar5 c.rar clean.txt=clean.txt");
  for (const char* name : {"A.RAR", "B.RAR", "C.RAR", "D.RAR"}) harness::copy_file(src / "c.rar", work + "/" + name);
  // The version, the three probes, the four files; then silence.
  FakeServer fake({"ClamAV 1.4.6", "fd[5]: Heuristics.Encrypted.Zip FOUND",
                   "fd[5]: Heuristics.Limits.Exceeded.MaxRecursion FOUND", "fd[5]: Heuristics.Encrypted.Zip FOUND", "fd[5]: OK", "fd[5]: OK", "fd[5]: OK",
                   "fd[5]: OK", ""});
  harness::Options o;
  o.argv = {scan_world::scanner(), ".", kNoMemory, "..\\report.vir"};
  o.cwd = work;
  o.pty = false;
  o.env = {{"SCAN_EXE_DATABASE", scan_world::bundled()},
           {"SCAN_EXE_CLAMD", "unix:" + fake.path},
           {"SCAN_EXE_CLAMD_TIMEOUT", "120"}};
  harness::Session s(o);
  // The members of the looks are asked for.
  for (int i = 0; i < 1000 && fake.requests < 9 && s.running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(fake.requests, 9) << s.console();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto stopped = std::chrono::steady_clock::now();
  kill(s.pid(), SIGINT);
  harness::Result r = s.finish(30000);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  EXPECT_EQ(r.signal, SIGINT) << r.console;
  EXPECT_LT(took, 5.0);
  EXPECT_FALSE(exists(start + "/REPORT.VIR"));
}

TEST_F(ScanClamd, SettingsFileBesideTheProgram) {
  Clamd clamd;
  REQUIRE_CLAMD(clamd);
  // A copy of SCAN.EXE with a SCAN.CFG of its own beside it.
  std::string home = tmp / "HOME";
  sh("mkdir -p " + home);
  harness::copy_file(harness::bin_dir() + "/SCAN.EXE", home + "/SCAN.EXE");
  write_file(work + "/V.COM", harness::eicar());
  struct Case {
    const char* what;
    std::string cfg;
    std::string env;  // SCAN_EXE_CLAMD
    int exit_code;
    std::string engine_or_line;  // the start of the Engine line, or of the first body line
  } cases[] = {
      {"clamd from the file", "# engines\r\nCLAMD=" + clamd.local + "\r\nTIMEOUT=5\r\n", "", 1, "Engine: clamd " + clamd.local},
      {"environment first", "CLAMD=unix:/nowhere\n", clamd.tcp, 1, "Engine: clamd " + clamd.tcp},
      {"no setting: in process", "\n; nothing\n", "", 1, "Engine: libclamav "},
      {"unknown setting", "CLAMDD=" + clamd.local + "\n", "", 2, "SCAN.EXE: " + home + "/SCAN.CFG line 1: \"CLAMDD="},
      {"bad time-out", "CLAMD=" + clamd.local + "\nTIMEOUT=soon\n", "", 2, "SCAN.EXE: the clamd time-out \"soon\" is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(home + "/SCAN.CFG", c.cfg);
    harness::Options o;
    o.argv = {home + "/SCAN.EXE", ".", kNoMemory, "..\\report.vir"};
    o.cwd = work;
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", harness::bin_dir() + "/signatures"}, {"SCAN_EXE_CLAMD", c.env}};
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    std::vector<std::string> lines = report();
    ASSERT_GE(lines.size(), 8u);
    const std::string& seen = c.exit_code == 2 ? lines[7] : lines[1];
    EXPECT_EQ(seen.rfind(c.engine_or_line, 0), 0u) << seen;
  }
}

// ---------------------------------------------------------------- through telmox

// TELMOX's home with copies of the three programs, TELMOX.INI naming them,
// and a start directory for the archives.
struct TelmoxHome {
  explicit TelmoxHome(harness::TempDir& t) {
    home = t / "HOME";
    start = t / "IN";
    EXPECT_EQ(std::system(("mkdir -p " + home + " " + start).c_str()), 0) << home << " " << start;
    for (const char* p : {"telmox", "ARJ.EXE", "SCAN.EXE"}) harness::copy_file(harness::bin_dir() + "/" + p, home + "/" + p);
    write_file(home + "/TELMOX.INI", dos_path(home) + "\\SCAN.EXE\r\n" + dos_path(home) + "\\ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
  }
  // Runs telmox over every archive with the engine given; returns the
  // session it appended to TELMOX.LOG, the clock masked.
  std::string run(const std::string& clamd, harness::Result* result = nullptr) {
    std::string log = home + "/TELMOX.LOG";
    std::size_t before = exists(log) ? read_file(log).size() : 0;
    harness::Options o;
    o.argv = {home + "/telmox", "*.ARJ"};
    o.cwd = start;
    o.pty = false;
    o.timeout_ms = 300000;
    o.env = {{"SCAN_EXE_DATABASE", harness::bin_dir() + "/signatures"}, {"SCAN_EXE_CLAMD", clamd}};
    harness::Result r = harness::run(o);
    if (result) *result = r;
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
    return mask_clock(read_file(log).substr(before));
  }
  std::string home, start;
};

TEST(ScanClamdTelmox, SampleCollectionGivesTheSameSessionThroughClamdAsInProcess) {
  Clamd clamd;
  REQUIRE_CLAMD(clamd);
  if (!exists(kClamArchive)) GTEST_SKIP() << kClamArchive << " missing (package clamav-testfiles)";
  harness::TempDir t;
  TelmoxHome h(t);
  // The collection ./run-sample makes.
  harness::TempDir src;
  write_file(src / "minutes.txt", "Minutes of the March meeting.\r\nNothing to report.\r\n");
  std::string numbers;
  for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + "\n";
  write_file(src / "numbers.txt", numbers);
  write_file(src / "eicar.com", harness::eicar());
  write_file(src / "readme.txt", "Read me first.\r\n");
  std::string q = " </dev/null >/dev/null 2>&1";
  sh("cd " + src.path + " && arj a -+ -y " + h.start + "/CLEAN.ARJ minutes.txt numbers.txt" + q);
  sh("cd " + src.path + " && arj a -+ -y " + h.start + "/EICAR.ARJ readme.txt eicar.com" + q);
  sh("cd " + src.path + " && arj a -+ -y " + h.start + "/SECRET.ARJ -gsample minutes.txt" + q);
  sh("cd " + src.path + " && arj a -+ -y " + h.start + "/CRC.ARJ numbers.txt" + q);
  std::string crc = read_file(h.start + "/CRC.ARJ");
  std::size_t at = crc.find("numbers.txt");
  ASSERT_NE(at, std::string::npos);
  crc[at + 200] = char(crc[at + 200] + 1);
  write_file(h.start + "/CRC.ARJ", crc);
  write_file(h.start + "/NOTARJ.ARJ", "This is a plain text file with an archive name.\r\n");
  sh("cp " + std::string(kClamArchive) + " " + h.start + "/CLAM.ARJ");
  // Containers inside an archive: the verdicts of the engine itself.
  make_verdict_files(src / "");
  sh("cd " + src.path + " && arj a -+ -y " + h.start + "/INNER.ARJ E.ZIP SECRET.ZIP SECRET.ARJ DEEP.ZIP CLEAN.TXT" + q);

  std::string in_process = h.run("");
  EXPECT_NE(in_process.find("eicar.com: Eicar-Test-Signature.UNOFFICIAL"), std::string::npos) << in_process;
  EXPECT_NE(in_process.find("clam.exe: ClamAV-Test-File.UNOFFICIAL"), std::string::npos) << in_process;
  // Inside containers the in-process engine names members, clamd names the
  // file; an encrypted member is named as such, or by clamd's alert.
  // Outcomes and the rest of the session are the same.
  auto files_only = [](std::string s) {
    s = std::regex_replace(s, std::regex("(\\.ZIP)/[^:\r\n]*:"), "$1:");
    return std::regex_replace(s, std::regex("not examined: encrypted[^\r\n]*"), "not examined: encrypted");
  };
  for (const std::string& address : {clamd.local, clamd.tcp}) {
    SCOPED_TRACE(address);
    std::string through = h.run(address);
    EXPECT_EQ(files_only(through), files_only(in_process)) << "through clamd:\n"
                                                           << harness::escape(through) << "\nin process:\n"
                                                           << harness::escape(in_process);
  }
}

TEST(ScanClamdTelmox, HostileCorpusEndsTheSameThroughClamdAsInProcess) {
  Clamd clamd;
  REQUIRE_CLAMD(clamd);
  if (access(hostile::host_arj_path().c_str(), X_OK) != 0) GTEST_SKIP() << "no arj on this host";
  // Cases of every kind that run without root: names, links, nesting,
  // damage, encryption.
  for (const char* name : {"traversal", "hidden_names", "links", "control_names", "deep_path", "nested_20",
                           "duplicates", "garbled_flag", "bad_file_crc", "truncated"}) {
    SCOPED_TRACE(name);
    std::map<std::string, hostile::Observed> seen;
    std::map<std::string, std::string> logs;
    for (const std::string& engine : {std::string(), clamd.local}) {
      harness::TempDir t;
      hostile::Rig rig(t);
      hostile::Case c = hostile::make_case(name, rig.start, rig.scratch);
      ASSERT_FALSE(c.needs_root || c.disk_mib) << "the case needs root";
      setenv("SCAN_EXE_CLAMD", engine.c_str(), 1);
      setenv("SCAN_EXE_DATABASE", (harness::bin_dir() + "/signatures").c_str(), 1);
      harness::Result r = rig.run(c.archive, c.timeout_ms, false);
      unsetenv("SCAN_EXE_CLAMD");
      unsetenv("SCAN_EXE_DATABASE");
      seen[engine] = hostile::classify(r);
      logs[engine] = mask_clock(rig.log());
    }
    ASSERT_TRUE(seen[""].known) << seen[""].why;
    ASSERT_TRUE(seen[clamd.local].known) << seen[clamd.local].why;
    EXPECT_EQ(hostile::outcome_name(seen[clamd.local].outcome), std::string(hostile::outcome_name(seen[""].outcome)));
    EXPECT_EQ(logs[clamd.local], logs[""]);
  }
}

// 50 archives over two engines; one is killed during the run. Every
// archive is still scanned, by the other, with the same findings.
TEST(ScanClamdTelmox, AnEngineEndedDuringTheRunLeavesItsFilesToTheOther) {
  Clamd first, second;
  REQUIRE_CLAMD(first);
  REQUIRE_CLAMD(second);
  harness::TempDir t;
  TelmoxHome h(t);
  harness::TempDir src;
  write_file(src / "eicar.com", harness::eicar());
  std::string cmd = "cd " + src.path;
  for (int i = 1; i <= 50; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "%02d", i);
    write_file(src / ("a" + std::string(n) + ".txt"), std::string(200 + i, 'a' + i % 26));
    write_file(src / ("b" + std::string(n) + ".txt"), "second file " + std::string(n) + "\r\n");
    cmd += " && arj a -y " + h.start + "/A" + n + ".ARJ a" + n + ".txt b" + n + ".txt" +
           (i % 5 == 0 ? " eicar.com" : "") + " </dev/null >/dev/null 2>&1";
  }
  sh(cmd);
  std::string reference = h.run("");

  // Killed once the run is under way: when the log names the 10th archive.
  std::atomic<bool> killed{false}, done{false};
  std::string log_at_kill;
  const std::size_t before = read_file(h.home + "/TELMOX.LOG").size();
  std::thread killer([&] {
    while (!done) {
      std::string log = read_file(h.home + "/TELMOX.LOG").substr(before);
      if (log.find("A10.ARJ") != std::string::npos) {
        first.kill_now();
        log_at_kill = log;
        killed = true;
        return;
      }
      usleep(2000);
    }
  });
  std::string through = h.run(first.local + "," + second.tcp);
  done = true;
  killer.join();
  ASSERT_TRUE(killed) << "the run ended before the engine could be killed";
  EXPECT_EQ(log_at_kill.find("[End of report]"), std::string::npos) << "killed only after the run";

  // The archives after the kill name the engine left out in their copied
  // report; apart from that line the sessions are the same.
  const std::string left_out = "SCAN.EXE: the clamd at " + first.local + " is left out: ";
  std::size_t notices = 0;
  std::string cleaned;
  for (const std::string& line : crlf_lines(through)) {
    if (line.rfind(left_out, 0) == 0) {
      ++notices;
      continue;
    }
    cleaned += line + "\r\n";
  }
  EXPECT_GT(notices, 0u) << harness::escape(through);
  EXPECT_EQ(cleaned, reference) << harness::escape(through);
}

TEST_F(ScanClamd, EveryEngineGoneLeavesEveryFileNotExamined) {
  Clamd first, second;
  REQUIRE_CLAMD(first);
  REQUIRE_CLAMD(second);
  first.stop();
  second.kill_now();
  write_file(work + "/A.TXT", "first\r\n");
  write_file(work + "/V.COM", harness::eicar());
  harness::Result r = scan(first.local + "," + second.tcp);
  EXPECT_EQ(r.exit_code, 2) << r.console;
  std::vector<std::string> b = body();
  ASSERT_EQ(b.size(), 5u) << r.console;
  EXPECT_EQ(b[0].rfind("SCAN.EXE: the clamd at " + first.local + " is left out: it cannot be reached (", 0), 0u) << b[0];
  EXPECT_EQ(b[1], "SCAN.EXE: the clamd at " + second.tcp + " is left out: it cannot be reached (Connection refused)");
  EXPECT_EQ(b[2], "A.TXT: not examined: no scan engine answered");
  EXPECT_EQ(b[3], "V.COM: not examined: no scan engine answered");
  EXPECT_EQ(b[4], "Summary: 2 files scanned, 0 infected, 2 not examined in full, 0 other entries skipped");
}

}  // namespace
