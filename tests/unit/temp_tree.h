// A fresh host directory for one test, removed again afterwards, with
// helpers to fill it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/dosfs.XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    root_ = made ? made : "";
  }
  ~TempTree() {
    if (!old_cwd_.empty()) {
      EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content = "") const {
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) const { EXPECT_EQ(mkdir(path(rel).c_str(), 0755), 0) << rel; }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }
  // Makes the tree (or a directory in it) the current directory until the
  // end of the test.
  void enter(const std::string& rel = "") {
    if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(rel.empty() ? root_.c_str() : path(rel).c_str()), 0);
  }

 private:
  std::string root_;
  std::string old_cwd_;
};
