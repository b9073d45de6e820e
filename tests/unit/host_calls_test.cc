// The table of host calls and its fault hook: each row once by its own
// name, a fault by name reaches exactly that row's calls, and a failed
// close still gives the descriptor up.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_hook.h"
#include "platform/internal/host_calls.h"
#include "tests/support/harness.h"

namespace {

namespace hc = dos::hostcall;

TEST(HostCallTable, EveryRowHasItsOwnName) {
  std::set<std::string> seen;
  for (const char* name : hc::kCallNames) {
    std::string n = name;
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << n;
    EXPECT_TRUE(seen.insert(n).second) << n << " is in the table twice";
  }
  // The rows the layer was once given under several names each.
  for (const char* name : {"open", "read", "write", "close", "lstat", "sigaction", "clock_gettime"})
    EXPECT_TRUE(seen.count(name)) << name;
}

// Calls through the table that can be made here and now, each on its own
// (none needs another to have worked), in a directory of their own.
class HostCallFaults : public ::testing::Test {
 protected:
  struct Step {
    const char* name;
    std::function<bool()> call;  // true when the call worked
  };

  void SetUp() override {
    dir_ = std::make_unique<harness::TempDir>();
    file_ = *dir_ / "f";
    harness::write_file(file_, "data");
    fd_ = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::setenv("HOST_CALLS_TEST", "1", 1), 0);
  }
  void TearDown() override {
    hc::arm({});
    ::close(fd_);
  }

  std::vector<Step> steps() {
    const std::string sub = *dir_ / "d";
    return {
        {"open",
         [this] {
           int fd = hc::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
           if (fd >= 0) ::close(fd);
           return fd >= 0;
         }},
        {"close", [this] { return hc::close(::dup(fd_)) == 0; }},
        {"read", [this] { char b; return hc::read(fd_, &b, 1) == 1; }},
        {"pread", [this] { char b; return hc::pread(fd_, &b, 1, 0) == 1; }},
        {"write", [this] { return hc::write(fd_, "x", 1) == 1; }},
        {"lseek", [this] { return hc::lseek(fd_, 0, SEEK_SET) == 0; }},
        {"fstat", [this] { struct stat st; return hc::fstat(fd_, &st) == 0; }},
        {"stat", [this] { struct stat st; return hc::stat(file_.c_str(), &st) == 0; }},
        {"lstat", [this] { struct stat st; return hc::lstat(file_.c_str(), &st) == 0; }},
        {"mkdir",
         [sub] {
           bool ok = hc::mkdir(sub.c_str(), 0755) == 0;
           int e = errno;
           ::rmdir(sub.c_str());
           errno = e;
           return ok;
         }},
        {"rmdir",
         [sub] {
           ::mkdir(sub.c_str(), 0755);
           bool ok = hc::rmdir(sub.c_str()) == 0;
           int e = errno;
           ::rmdir(sub.c_str());
           errno = e;
           return ok;
         }},
        {"getcwd", [] { char b[4096]; return hc::getcwd(b, sizeof b) != nullptr; }},
        {"getenv", [] { return hc::getenv("HOST_CALLS_TEST") != nullptr; }},
        {"clock_gettime", [] { timespec t; return hc::clock_gettime(CLOCK_REALTIME, &t) == 0; }},
        {"nanosleep", [] { timespec t{0, 0}; return hc::nanosleep(&t, nullptr) == 0; }},
        {"clone",
         [] {
           // A child in this memory that ends at once, as a launch starts one.
           alignas(64) static char stack[16 * 1024];
           pid_t pid = hc::clone([](void*) -> int { ::_exit(0); }, stack + sizeof stack,
                                 CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
           int status;
           return pid > 0 && ::waitpid(pid, &status, 0) == pid;
         }},
    };
  }

  std::unique_ptr<harness::TempDir> dir_;
  std::string file_;
  int fd_ = -1;
};

TEST_F(HostCallFaults, AFaultByNameHitsExactlyThatCall) {
  for (const Step& faulted : steps()) {
    SCOPED_TRACE(faulted.name);
    ASSERT_TRUE(hc::arm({1, EACCES, true, false, faulted.name}));
    for (const Step& s : steps()) {
      errno = 0;
      bool ok = s.call();
      if (std::string(s.name) == faulted.name) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, EACCES);
      } else {
        EXPECT_TRUE(ok) << s.name << " failed: errno " << errno;
      }
    }
    EXPECT_TRUE(hc::fault_fired());
  }
}

TEST_F(HostCallFaults, TheNumberCountsTheNamedRowsCallsOnly) {
  struct Case {
    bool persistent;
    std::vector<bool> stat_worked;  // the first four stats, with lstats between them
  };
  for (const Case& c : {Case{false, {true, false, true, true}}, Case{true, {true, false, false, false}}}) {
    SCOPED_TRACE(c.persistent ? "persistent" : "once");
    ASSERT_TRUE(hc::arm({2, EIO, c.persistent, false, "stat"}));
    struct stat st;
    for (bool worked : c.stat_worked) {
      EXPECT_EQ(hc::lstat(file_.c_str(), &st), 0);
      EXPECT_EQ(hc::stat(file_.c_str(), &st) == 0, worked);
    }
    EXPECT_EQ(hc::calls_made(), 8u);
  }
}

TEST_F(HostCallFaults, AnUnknownNameArmsNothing) {
  EXPECT_FALSE(hc::arm({1, EIO, true, false, "opne"}));
  struct stat st;
  EXPECT_EQ(hc::stat(file_.c_str(), &st), 0);
  EXPECT_FALSE(hc::fault_fired());
}

TEST_F(HostCallFaults, AFaultedCloseStillClosesTheDescriptor) {
  for (const hc::FaultPlan& plan : {hc::FaultPlan{1, EIO, false}, hc::FaultPlan{1, EIO, false, false, "close"}}) {
    int fd = ::dup(fd_);
    ASSERT_GE(fd, 0);
    hc::arm(plan);
    errno = 0;
    EXPECT_EQ(hc::close(fd), -1);
    EXPECT_EQ(errno, EIO);  // the fault's errno, not what the real close said
    EXPECT_TRUE(hc::fault_fired());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
    EXPECT_EQ(errno, EBADF);
  }
}

// A table of host calls outside the layer (the adapters') is counted in
// the same sequence: a row bearing the name of one of the layer's counts as
// that row, a row of a name of its own by that name.
TEST(FaultHook, RowsAddedFromOutsideCountWithTheLayers) {
  static const char* const kOutside[] = {"open", "outside_only"};
  dos::fault_hook::add_rows(kOutside, 2);
  ASSERT_TRUE(hc::arm({2, EIO, false, false, nullptr}));
  EXPECT_FALSE(dos::fault_hook::inject(1));
  errno = 0;
  EXPECT_TRUE(dos::fault_hook::inject(0));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(hc::calls_made(), 2u);

  ASSERT_TRUE(hc::arm({2, EACCES, false, false, "open"}));
  int fd = hc::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(dos::fault_hook::inject(1));
  EXPECT_TRUE(dos::fault_hook::inject(0));  // the second open
  EXPECT_EQ(errno, EACCES);

  ASSERT_TRUE(hc::arm({1, EIO, false, false, "outside_only"}));
  EXPECT_FALSE(dos::fault_hook::inject(0));
  fd = hc::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(dos::fault_hook::inject(1));
  hc::arm({});
}

// DOS_FAULT with a name, as a program on the fault-injecting layer reads it:
// the probe writes twice, the bytes and then the clearing of the screen.
TEST(FaultHook, ChoosesTheCallByNameFromTheEnvironment) {
  harness::TempDir dir;
  harness::Options o;
  o.argv = {harness::test_bin_dir() + "/dos_probe_faults", "write", "414243"};
  o.env = {{"DOS_FAULT_REPORT", dir / "report"}};
  struct Case {
    const char* fault;
    const char* out;
    const char* report;
  };
  for (const Case& c : {Case{"1:28:write", "write=101 clear=0", "fired=1"},
                        Case{"2:28:write", "write=0 clear=101", "fired=1"},
                        Case{"1:28:p:write", "write=101 clear=101", "fired=1"},
                        Case{"3:28:write", "write=0 clear=0", "fired=0"}}) {
    SCOPED_TRACE(c.fault);
    harness::Options f = o;
    f.env.push_back({"DOS_FAULT", c.fault});
    harness::write_file(dir / "report", "");
    harness::Result r = harness::run(f);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(harness::read_file(dir / "report").find(c.report), std::string::npos);
  }
  // A name that is no row ends the program before it starts, rather than
  // passing a run without the fault off as one with it.
  o.env.push_back({"DOS_FAULT", "1:28:wirte"});
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 125);
  EXPECT_EQ(r.err, "DOS_FAULT: no host call is named \"wirte\"\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
