#include "host_tools/scan/container_walk.h"

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host_tools/scan/second_unpacker.h"
#include "host_tools/scan/text.h"

namespace scan {
namespace {

void add_once(std::vector<Item>& items, Item item) {
  for (const Item& i : items)
    if (i.where == item.where) return;
  items.push_back(std::move(item));
}

void merge(FileResult& into, FileResult from) {
  for (Item& i : from.findings) add_once(into.findings, std::move(i));
  for (Item& i : from.unexamined) add_once(into.unexamined, std::move(i));
}

bool clean(const FileResult& r) { return r.findings.empty() && r.unexamined.empty(); }

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// A file's bytes, mapped for a look at them.
struct Mapping {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (data) munmap(const_cast<unsigned char*>(data), size);
  }
};

}  // namespace

// What the second unpacker has used of the limits for one scanned file.
struct ContainerWalk::Budget {
  std::uint64_t bytes = 0;
  std::uint32_t files = 0;
};

bool ContainerWalk::start(std::string& error) {
  if (!engine_->start(error)) return false;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scan.exe.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    error = "no temporary directory can be made in " + display_name(tmp && *tmp ? tmp : "/tmp") + ": " +
            std::strerror(errno);
    return false;
  }
  temp_dir_ = buf.data();
  return true;
}

void ContainerWalk::finish() {
  if (!temp_dir_.empty()) nftw(temp_dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  temp_dir_.clear();
  engine_->finish();
}

FileResult ContainerWalk::scan(int fd, const std::string& host_name, const std::string& display) {
  FileResult r = engine_->scan(fd, host_name, display);
  walk(fd, display, r);
  return r;
}

std::vector<FileResult> ContainerWalk::scan_all(const std::vector<File>& files) {
  std::vector<FileResult> results = engine_->scan_all(files);
  for (std::size_t i = 0; i < results.size() && i < files.size() && !g_interrupted; ++i)
    walk(files[i].fd, files[i].display, results[i]);
  return results;
}

void ContainerWalk::walk(int fd, const std::string& display, FileResult& result) {
  if (!clean(result)) return;
  Budget budget;
  look(fd, display, 0, budget, result);
}

// `fd` has been scanned by the engine, as a file or inside its parent.
void ContainerWalk::look(int fd, const std::string& display, std::uint32_t level, Budget& budget,
                         FileResult& result) {
  if (g_interrupted) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  // Beyond the size limit the engine has said so already.
  if (std::uint64_t(st.st_size) > kMaxFileSize) return;
  Mapping m;
  void* p = mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    add_once(result.unexamined, {display, std::string("cannot be read (") + std::strerror(errno) + ")"});
    return;
  }
  m.data = static_cast<const unsigned char*>(p);
  m.size = std::size_t(st.st_size);

  bool lacks = unpack::engine_lacks(m.data, m.size);
  unpack::Kind kind = unpack::locate(m.data, m.size).kind;
  // A ZIP after other bytes (a self-extractor) is known by its end.
  if (kind == unpack::Kind::kNone && !unpack::zip_methods(m.data, m.size).empty()) kind = unpack::Kind::kZip;
  if (!lacks) {
    switch (kind) {
      case unpack::Kind::kZip:
      case unpack::Kind::kTar:
      case unpack::Kind::kCpio:
      case unpack::Kind::kCab:
      case unpack::Kind::kCompressed:
        break;
      case unpack::Kind::kArj:
        add_once(result.unexamined, {display, "ARJ archive: what it holds cannot be checked for containers the engine lacks"});
        return;
      default:
        return;
    }
  }
  if (level + 1 > kMaxRecursion) {
    add_once(result.unexamined, {display, "beyond the unpacker's limits (MaxRecursion)"});
    return;
  }
  unpack::Limits limits;
  limits.max_file_size = kMaxFileSize;
  limits.max_total_size = kMaxScanSize - std::min(budget.bytes, kMaxScanSize);
  limits.max_files = kMaxFiles - std::min(budget.files, kMaxFiles);
  limits.max_depth = kMaxRecursion - level;
  unpack::Outcome out = unpack::unpack(fd, display, temp_dir_, limits, [&](int member, const std::string& shown) {
    struct stat ms;
    if (fstat(member, &ms) == 0) budget.bytes += std::uint64_t(ms.st_size);
    ++budget.files;
    if (lacks) {
      // The engine has not seen this member: it scans it now.
      FileResult r = engine_->scan(member, shown, shown);
      bool member_clean = clean(r);
      merge(result, std::move(r));
      if (!member_clean) return !g_interrupted;
    }
    look(member, shown, level + 1, budget, result);
    return !g_interrupted;
  });
  for (unpack::Problem& pr : out.unexamined) add_once(result.unexamined, {std::move(pr.where), std::move(pr.why)});
}

}  // namespace scan
