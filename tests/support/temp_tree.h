// A fresh host directory for one unit test (harness::TempDir), with helpers
// to fill it and to make it the current directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/harness.h"

class TempTree {
 public:
  TempTree() : dir_("/tmp/dosfs.") {}
  ~TempTree() {
    if (!old_cwd_.empty()) {
      EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    }
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return dir_.path; }
  std::string path(const std::string& rel) const { return dir_ / rel; }

  void file(const std::string& rel, const std::string& content = "") const {
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) const { EXPECT_EQ(mkdir(path(rel).c_str(), 0755), 0) << rel; }
  std::string read(const std::string& rel) const {  // "" when missing
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const { return harness::exists(path(rel)); }
  // Makes the tree (or a directory in it) the current directory until the
  // end of the test.
  void enter(const std::string& rel = "") {
    if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(rel.empty() ? root().c_str() : path(rel).c_str()), 0);
  }

 private:
  harness::TempDir dir_;
  std::string old_cwd_;
};
