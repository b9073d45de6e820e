#include "host_tools/host_calls.h"
#include "host_tools/scan/libclamav_engine.h"

#include <clamav.h>
#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host_tools/crc32.h"
#include "host_tools/scan/containers.h"
#include "host_tools/scan/engines.h"
#include "host_tools/scan/next_reader.h"
#include "host_tools/scan/second_unpacker.h"
#include "host_tools/scan/set_up_note.h"
#include "host_tools/scan/text.h"

namespace scan {

namespace {

// The engine library is opened when an engine starts (or the looker after
// clamd: container_walk.h), not when the program starts.
#define LIBCLAMAV_FUNCTIONS(X)                                                 \
    X(cl_engine_compile) X(cl_engine_free) X(cl_engine_get_num)                \
    X(cl_engine_new) X(cl_engine_set_clcb_file_inspection)                     \
    X(cl_engine_set_clcb_meta) X(cl_engine_set_clcb_post_scan)                 \
    X(cl_engine_set_clcb_virus_found) X(cl_engine_set_num)                     \
    X(cl_engine_set_str) X(cl_hash_data) X(cl_init) X(cl_load)                \
    X(cl_retver)                                                               \
    X(cl_scandesc_callback) X(cl_set_clcb_msg) X(cl_strerror)

struct Api {
#define LIBCLAMAV_POINTER(name) decltype(&::name) name = nullptr;
  LIBCLAMAV_FUNCTIONS(LIBCLAMAV_POINTER)
#undef LIBCLAMAV_POINTER
  bool loaded = false;
  bool initialized = false;  // cl_init() succeeded
};
Api api;

void on_message(enum cl_msg severity, const char*, const char* msg, void*);

bool open_library(std::string& error) {
  if (api.loaded) return true;
  void* lib = sys::dlopen(LIBCLAMAV_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    error = std::string("the engine library cannot be loaded: ") + (why ? why : LIBCLAMAV_SONAME);
    return false;
  }
#define LIBCLAMAV_RESOLVE(name)                                                \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, #name));          \
  if (!api.name) {                                                             \
    error = "the engine library " LIBCLAMAV_SONAME " lacks " #name;            \
    return false;                                                              \
  }
  LIBCLAMAV_FUNCTIONS(LIBCLAMAV_RESOLVE)
#undef LIBCLAMAV_RESOLVE
  // Once, before any engine exists or any other thread uses the library.
  api.cl_set_clcb_msg(on_message);
  api.initialized = api.cl_init(CL_INIT_DEFAULT) == CL_SUCCESS;
  api.loaded = true;
  return true;
}

// A container that the engine cannot unpack in full, copied out before the
// engine drops it, for the second unpacker.
struct Kept {
  int fd = -1;           // its bytes: a nameless copy in the private temporary directory
  std::string display;
  std::uint32_t level = 0;  // nesting from the scanned file
  unpack::Kind kind = unpack::Kind::kNone;  // kNone: as its first bytes say
};

// A ZIP inside a layer that the engine does not open as the layer itself,
// held until the layer is done: unless the engine reached it as a member
// of its own (a ZIP stored in a tar, say), it goes to the second unpacker.
struct Pending {
  Kept copy;
  std::uint64_t size = 0;  // of the bytes a member holding it would have
  std::uint32_t crc = 0;
  bool reached = false;
};

// How far past the per-file limit the engine may read a member, so that a
// member cut at its limit shows as one beyond ours.
constexpr std::uint64_t kLimitSlack = 1u << 20;

// One layer being scanned: the file, or a member inside it.
struct Frame {
  Frame(std::string shown = std::string()) : name(std::move(shown)) {}  // NOLINT: from a name
  std::string name;        // display name; empty: the layer is shown by its parent's
  unsigned children = 0;   // members inspected inside it so far
  std::uint32_t level = 0;
  // What the layer holds by its own structure (the entries of the ZIP it
  // is, the content of the gzip stream it is) against what the engine
  // inspected inside it: when the engine's walk falls short, the layer
  // goes to the second unpacker, from `keep`.
  std::vector<std::uint64_t> expected;
  bool modulo32 = false;   // sizes compared modulo 2^32 (a gzip's own figure)
  std::vector<std::uint64_t> seen;
  // For the ZIP the layer is, each entry's CRC-32 beside its size: a
  // member whose content does not match it was not read as stored (the
  // engine's readers do not check it).
  std::vector<std::uint32_t> expected_crc;
  std::vector<std::uint32_t> seen_crc;
  std::vector<bool> seen_crc_known;
  // A container the engine reads itself that a second reading is to
  // confirm whole (its entries against the engine's walk).
  unpack::Kind confirm = unpack::Kind::kNone;
  Kept keep;
  std::vector<Pending> pending;
  // The encrypted entries of the ZIPs the layer holds: the only ZIP
  // members the engine may call encrypted here.
  std::vector<std::string> zip_encrypted;
};

// What the second unpacker has used of the limits for one scanned file.
struct Budget {
  std::uint64_t bytes = 0;
  std::uint32_t files = 0;
};

// What the callbacks gather while one file (or one member the second
// unpacker wrote out) is scanned.
struct ScanContext {
  std::vector<Frame> layers;  // from the file down to the open layer
  FileResult result;
  std::vector<std::string> errors;  // engine errors logged during the scan
  std::vector<Item> encrypted_alerts;
  std::vector<Kept> kept;
  std::uint32_t base_level = 0;  // nesting of this scan's file below the scanned file
  Budget* budget = nullptr;
  const std::string* temp_dir = nullptr;
  Verdicts* verdicts = nullptr;  // scans what the second unpacker writes out first; null: this engine
  // The engine's ZIP reader, run on ZIP-like bytes inside a program, reports
  // encrypted "members" of what is no ZIP: those, and its alert for them,
  // are dropped unless a ZIP the scan holds has an encrypted entry.
  bool no_zip_encrypted = false;
  bool zip_encrypted = false;
};

// The engine's log goes here; errors count against the file being scanned.
thread_local ScanContext* g_current = nullptr;  // files are looked into side by side
std::vector<std::string> g_load_errors;

void on_message(enum cl_msg severity, const char*, const char* msg, void*) {
  if (severity != CL_MSG_ERROR || msg == nullptr) return;
  if (g_current)
    g_current->errors.push_back(display_message(msg));
  else
    g_load_errors.push_back(display_message(msg));
}

std::string chain(const ScanContext& c) {
  std::string s;
  for (const Frame& l : c.layers) {
    if (l.name.empty()) continue;
    if (!s.empty()) s += '/';
    s += l.name;
  }
  return s;
}

void add_once(std::vector<Item>& items, Item item) {
  for (const Item& i : items)
    if (i.where == item.where) return;
  items.push_back(std::move(item));
}

// The engine names some members by the temporary file it wrote them to
// ("clamav-" and 32 hex digits, ".tmp"), different on every run.
bool temporary_name(const char* name) {
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  std::size_t n = std::strlen(base);
  if (n < 4 || std::strcmp(base + n - 4, ".tmp") != 0) return false;
  std::size_t run = 0;
  for (const char* p = base; *p; ++p) {
    run = std::isxdigit(static_cast<unsigned char>(*p)) ? run + 1 : 0;
    if (run >= 32) return true;
  }
  return false;
}

// A member's name in the report: its own, or its place among its parent's
// members where the engine has only a temporary name for it.
std::string layer_name(const char* name, unsigned ordinal) {
  if (!name) return std::string();
  if (temporary_name(name)) return "[member " + std::to_string(ordinal) + "]";
  return display_name(name);
}

// A nameless file in the private temporary directory holding `size` bytes
// of `buffer`; -1 with `error` set when it cannot be made.
int nameless_copy(const ScanContext& c, const char* buffer, std::size_t size, int& error) {
  std::string pattern = *c.temp_dir + "/kept.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int out = sys::mkostemp(name.data(), O_CLOEXEC);
  error = out < 0 ? errno : 0;
  if (out >= 0) sys::unlink(name.data());  // gone with its descriptor, whatever happens next
  if (error == 0) error = sys::write_all(out, buffer, size);
  if (error == 0 && sys::lseek(out, 0, SEEK_SET) != 0) error = errno;
  if (error != 0 && out >= 0) {
    sys::close(out);
    out = -1;
  }
  return out;
}

// Copies bytes of the layer being inspected out of the engine's hands,
// within the second unpacker's budget; false (with the reason told) when
// they cannot be kept.
bool keep_copy(ScanContext& c, const char* buffer, std::size_t size, const std::string& where, std::uint32_t level,
               unpack::Kind kind, Kept& kept) {
  if (c.budget->bytes + size > kMaxScanSize) {
    add_once(c.result.unexamined, {where, "beyond the unpacker's limits (MaxScanSize)"});
    return false;
  }
  int error = 0;
  int fd = nameless_copy(c, buffer, size, error);
  if (fd < 0) {
    add_once(c.result.unexamined, {where, std::string("cannot be kept for unpacking (") + std::strerror(error) + ")"});
    return false;
  }
  c.budget->bytes += size;
  kept = Kept{fd, where, c.base_level + level, kind};
  return true;
}

void keep_for_second_unpacker(ScanContext& c, const char* buffer, std::size_t size, std::uint32_t level,
                              unpack::Kind kind = unpack::Kind::kNone) {
  Kept kept;
  if (keep_copy(c, buffer, size, chain(c), level, kind, kept)) c.kept.push_back(std::move(kept));
}

// A hold on the layer's bytes for the case that the engine's walk falls
// short: the engine's own open file when it is the whole layer, else a copy.
bool hold_layer(ScanContext& c, int fd, const char* buffer, std::size_t size, std::uint32_t level,
                unpack::Kind kind, Kept& kept) {
  struct stat st;
  if (fd >= 0 && sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) == size) {
    int copy = sys::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
      kept = Kept{copy, chain(c), c.base_level + level, kind};
      return true;
    }
  }
  return keep_copy(c, buffer, size, chain(c), level, kind, kept);
}

std::uint32_t crc_of(const char* p, std::size_t n) {
  return crc::crc32_bulk(reinterpret_cast<const unsigned char*>(p), n);
}

// What the layer about to be scanned holds by its own structure: the ZIPs
// in it, a stream the engine reads only in part, a member beyond the
// limits. Whatever the engine will not read in full is kept for the second
// unpacker; what it should read in full is noted on the layer's frame, to
// be held against its walk when the layer is done.
void look_at_layer(ScanContext& c, int fd, const char* buffer, std::size_t size, std::uint32_t level) {
  Frame& f = c.layers.back();
  f.level = level;
  std::string where = chain(c);
  if (size > kMaxFileSize) add_once(c.result.unexamined, {where, "beyond the engine's limits (Heuristics.Limits.Exceeded.MaxFileSize)"});
  if (!buffer) return;
  const auto* data = reinterpret_cast<const unsigned char*>(buffer);

  unpack::Kind kind = unpack::locate(data, size).kind;
  if (kind == unpack::Kind::kRar || kind == unpack::Kind::kSevenZip || kind == unpack::Kind::kAr ||
      kind == unpack::Kind::kStream) {
    keep_for_second_unpacker(c, buffer, size, level);
    return;
  }
  if (containers::bzip2_beyond_first_stream(data, size)) {
    keep_for_second_unpacker(c, buffer, size, level, unpack::Kind::kStream);
    return;
  }
  std::uint32_t gzip_content = 0;
  if (containers::gzip_size(data, size, gzip_content)) {
    f.expected.push_back(gzip_content);
    f.modulo32 = true;
    if (!hold_layer(c, fd, buffer, size, level, unpack::Kind::kStream, f.keep)) f.expected.clear();
    return;
  }

  unpack::Kind confirm = unpack::engine_reads(data, size);
  if (confirm != unpack::Kind::kNone && hold_layer(c, fd, buffer, size, level, confirm, f.keep)) f.confirm = confirm;

  containers::ZipCensus census = containers::find_zips(data, size);
  if (census.incomplete)
    add_once(c.result.unexamined, {where, "beyond the unpacker's limits (too many ZIP end records)"});
  bool zip_head = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
  // The engine reads a ZIP as the layer itself only by the last end record
  // of the layer, with offsets as recorded, without ZIP64, and only with
  // the methods it has.
  bool own = false;
  if (zip_head && census.zips.size() == 1) {
    const containers::Zip& z = census.zips.front();
    static const unsigned char kEnd[4] = {'P', 'K', 5, 6};
    own = z.start == 0 && z.shift == 0 && !z.zip64 &&
          memmem(data + z.end_record + 1, size - z.end_record - 1, kEnd, 4) == nullptr;
    for (const containers::ZipEntry& e : z.entries)
      if (!containers::engine_method(e.method)) own = false;
  }
  bool start_covered = false;
  for (const containers::Zip& z : census.zips) {
    for (const containers::ZipEntry& e : z.entries) {
      std::string member = where + "/" + display_name(e.name);
      if (e.encrypted()) {
        add_once(c.result.unexamined, {member, "encrypted member"});
        f.zip_encrypted.push_back(e.name);
        c.zip_encrypted = true;
      }
      else if (e.size > kMaxFileSize) add_once(c.result.unexamined, {member, "beyond the engine's limits (Heuristics.Limits.Exceeded.MaxFileSize)"});
    }
    if (z.start == 0) start_covered = true;
    if (own) {
      for (const containers::ZipEntry& e : z.entries)
        if (e.size > 0 && !e.encrypted() && !e.directory() && e.size <= kMaxFileSize) {
          f.expected.push_back(e.size);
          f.expected_crc.push_back(e.crc);
        }
      // (A layer that is also a container of another kind is held once:
      // the second unpacker then goes by its first bytes.)
      if (f.keep.fd >= 0)
        f.keep.kind = unpack::Kind::kNone;
      else if (!f.expected.empty() && !hold_layer(c, fd, buffer, size, level, unpack::Kind::kZip, f.keep)) {
        f.expected.clear();
        f.expected_crc.clear();
      }
    }
    // This ZIP's bytes, from its first byte to the end of its comment: what
    // a member holding exactly it would hold. A ZIP an ancestor holds as
    // the same bytes is reached here, through this layer.
    std::uint64_t from = z.shift > 0 ? std::min<std::uint64_t>(std::uint64_t(z.shift), z.start) : z.start;
    std::uint64_t to = z.end_record + 22 + (data[z.end_record + 20] | data[z.end_record + 21] << 8);
    std::uint64_t bytes = to - from;
    bool crc_known = false;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i + 1 < c.layers.size(); ++i)
      for (Pending& p : c.layers[i].pending) {
        if (p.reached || p.size != bytes) continue;
        if (!crc_known) crc = crc_of(buffer + from, std::size_t(bytes));
        crc_known = true;
        if (p.crc == crc) p.reached = true;
      }
    if (own) continue;
    std::string copy;
    std::uint64_t padding = 0;
    if (!containers::zip_copy(data, size, z, 1u << 20, copy, padding)) {
      add_once(c.result.unexamined, {where, "cannot be unpacked (a ZIP whose offsets point before the file)"});
      continue;
    }
    Pending p;
    if (!keep_copy(c, copy.data(), copy.size(), where, level, unpack::Kind::kZip, p.copy)) continue;
    p.size = bytes;
    p.crc = crc_known ? crc : crc_of(buffer + from, std::size_t(bytes));
    f.pending.push_back(std::move(p));
  }
  // A layer that begins as a ZIP but holds none that reads as one is a
  // damaged ZIP: the second unpacker says what is wrong with it.
  if (zip_head && !start_covered) keep_for_second_unpacker(c, buffer, size, level, unpack::Kind::kZip);
}

// A member the engine inspects: its size counts for the layer above, and a
// ZIP that an ancestor holds as exactly these bytes is reached through it.
void note_member(ScanContext& c, const char* buffer, std::size_t size) {
  if (c.layers.size() < 2) return;
  Frame& parent = c.layers[c.layers.size() - 2];
  parent.seen.push_back(size);
  if (!parent.expected_crc.empty()) {
    parent.seen_crc.push_back(buffer ? crc_of(buffer, size) : 0);
    parent.seen_crc_known.push_back(buffer != nullptr);
  }
  bool crc_known = false;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i + 1 < c.layers.size(); ++i)
    for (Pending& p : c.layers[i].pending) {
      if (p.reached || p.size != size || !buffer) continue;
      if (!crc_known) crc = crc_of(buffer, size);
      crc_known = true;
      if (p.crc == crc) p.reached = true;
    }
}

// The layer on top is done: held against what it holds, and dropped.
void close_layer(ScanContext& c) {
  Frame& f = c.layers.back();
  for (Pending& p : f.pending) {
    if (p.reached) sys::close(p.copy.fd);
    else c.kept.push_back(std::move(p.copy));
  }
  f.pending.clear();
  bool short_walk = false;
  std::vector<std::uint64_t> seen = f.seen;
  std::vector<std::uint64_t> expected = f.expected;
  // A ZIP's entries are matched by size and CRC-32 both.
  bool by_crc = !f.expected_crc.empty() && f.expected_crc.size() == f.expected.size() &&
                f.seen_crc.size() == f.seen.size();
  std::vector<std::uint32_t> seen_crc = f.seen_crc;
  std::vector<bool> seen_crc_known = f.seen_crc_known;
  if (f.confirm != unpack::Kind::kNone && f.keep.fd >= 0) {
    unpack::Limits limits;
    limits.max_file_size = kMaxFileSize;
    limits.max_total_size = kMaxScanSize;
    limits.max_files = kMaxFiles;
    limits.max_depth = kMaxRecursion;
    unpack::Listing listing = unpack::list(f.keep.fd, f.confirm, limits);
    if (!listing.problem.empty()) short_walk = true;
    expected.insert(expected.end(), listing.sizes.begin(), listing.sizes.end());
  }
  for (std::size_t w = 0; w < expected.size(); ++w) {
    std::uint64_t want = expected[w];
    std::size_t at = 0;
    for (; at < seen.size(); ++at) {
      bool same = f.modulo32 ? (seen[at] & 0xFFFFFFFFu) == want : seen[at] == want;
      if (same && by_crc && w < f.expected_crc.size())
        same = seen_crc_known[at] && seen_crc[at] == f.expected_crc[w];
      if (same) break;
    }
    if (at == seen.size()) {
      short_walk = true;
    } else {
      seen.erase(seen.begin() + std::ptrdiff_t(at));
      if (by_crc) {
        seen_crc.erase(seen_crc.begin() + std::ptrdiff_t(at));
        seen_crc_known.erase(seen_crc_known.begin() + std::ptrdiff_t(at));
      }
    }
  }
  // At the deepest level the engine goes no further, and its alert says
  // so: a walk short there is told already.
  if (short_walk && f.keep.level + 1 >= kMaxRecursion) short_walk = false;
  if (short_walk && f.keep.fd >= 0) {
    c.kept.push_back(std::move(f.keep));
  } else if (f.keep.fd >= 0) {
    sys::close(f.keep.fd);
  }
  f.keep.fd = -1;
  c.layers.pop_back();
}

// Back to `depth` layers, closing the ones above.
void close_layers_to(ScanContext& c, std::size_t depth) {
  while (c.layers.size() > depth) close_layer(c);
}

// A new layer (the file itself, or a member inside it) is about to be
// scanned: the layer list becomes its ancestors and itself.
cl_error_t on_inspect(int fd, const char*, const char** ancestors, size_t, const char* file_name,
                      size_t file_size, const char* file_buffer, uint32_t level, uint32_t, void* context) {
  if (g_interrupted) return CL_BREAK;
  auto* c = static_cast<ScanContext*>(context);
  if (level == 0) {
    close_layers_to(*c, 1);
  } else {
    close_layers_to(*c, level);
    while (c->layers.size() < level) {
      const char* a = ancestors ? ancestors[c->layers.size()] : nullptr;
      c->layers.push_back({a && !temporary_name(a) ? display_name(a) : std::string()});
    }
    unsigned ordinal = ++c->layers.back().children;
    c->layers.push_back({layer_name(file_name, ordinal)});
    note_member(*c, file_buffer, file_size);
  }
  if (c->base_level > 0 && c->base_level + level > kMaxRecursion) {
    add_once(c->result.unexamined, {chain(*c), "beyond the unpacker's limits (MaxRecursion)"});
    return CL_BREAK;
  }
  // The layer's bytes as the engine has them mapped.
  look_at_layer(*c, fd, file_buffer, file_size, level);
  return CL_CLEAN;
}

// A layer has been scanned: back to its parent.
cl_error_t on_post_scan(int, int, const char*, void* context) {
  auto* c = static_cast<ScanContext*>(context);
  if (c->layers.size() > 1) close_layer(*c);
  return CL_SUCCESS;
}

// Every member the engine lists inside a container, with its encryption bit.
cl_error_t on_member(const char* container_type, unsigned long, const char* filename, unsigned long,
                     int is_encrypted, unsigned int, void* context) {
  if (!is_encrypted) return CL_CLEAN;
  auto* c = static_cast<ScanContext*>(context);
  // The engine reads ZIP local headers wherever their bytes turn up (inside
  // any program), with no directory to hold them against: a ZIP member is
  // encrypted only when a ZIP of the layer, as a reader opens it, says so.
  if (container_type && std::strcmp(container_type, "CL_TYPE_ZIP") == 0 && !c->layers.empty()) {
    const std::vector<std::string>& real = c->layers.back().zip_encrypted;
    std::string name = filename ? filename : "";
    bool listed = false;
    for (const std::string& r : real)
      if (r == name || (name.size() >= 255 && r.compare(0, name.size(), name) == 0)) listed = true;
    if (!listed) {
      c->no_zip_encrypted = true;
      return CL_CLEAN;
    }
  }
  std::string where = chain(*c);
  where += '/';
  where += filename ? display_name(filename) : std::string("(member without a name)");
  add_once(c->result.unexamined, {where, "encrypted member"});
  return CL_CLEAN;
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void on_virus(int, const char* virname, void* context) {
  if (virname == nullptr) return;
  auto* c = static_cast<ScanContext*>(context);
  std::string name = display_message(virname);
  if (starts_with(virname, "Heuristics.Limits.Exceeded")) {
    add_once(c->result.unexamined, {chain(*c), "beyond the engine's limits (" + name + ")"});
  } else if (starts_with(virname, "Heuristics.Encrypted.")) {
    add_once(c->encrypted_alerts, {chain(*c), "encrypted (" + name + ")"});
  } else {
    add_once(c->result.findings, {chain(*c), name});
  }
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  sys::remove(path);
  return 0;
}

}  // namespace

LibclamavEngine::~LibclamavEngine() {
  finish();
  if (engine_) api.cl_engine_free(engine_);
}

void LibclamavEngine::finish() {
  if (temp_dir_.empty()) return;
  // It may hold unpacked members, infected ones among them: what one pass
  // could not remove (a failure on the way) gets one more.
  sys::nftw(temp_dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (temp_dir_present()) sys::nftw(temp_dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  temp_dir_.clear();
}

bool LibclamavEngine::temp_dir_present() const {
  struct stat st;
  return !temp_dir_.empty() && sys::lstat(temp_dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LibclamavEngine::load_library(std::string& error) { return open_library(error); }

bool LibclamavEngine::library_version(std::string& version, std::string& error) {
  if (!open_library(error)) return false;
  version = api.cl_retver();
  return true;
}

void LibclamavEngine::set_up_digests() {
  unsigned char digest[64];
  unsigned int length = sizeof digest;
  if (api.loaded) api.cl_hash_data("md5", "", 0, digest, &length);
}

bool LibclamavEngine::start(std::string& error) {
  auto started = std::chrono::steady_clock::now();
  if (!open_library(error)) return false;
  if (api.initialized) engine_ = api.cl_engine_new();
  const std::string& dir = database_;
  if (!engine_) {
    error = "the engine cannot be started";
    return false;
  }
  g_load_errors.clear();
  cl_error_t rc = CL_SUCCESS;
  if (!dir.empty()) rc = api.cl_load(dir.c_str(), engine_, &signatures_, CL_DB_STDOPT);
  if (!dir.empty() && (rc != CL_SUCCESS || signatures_ == 0)) {
    error = "signatures cannot be loaded from " + display_name(dir) + ": ";
    error += rc != CL_SUCCESS ? api.cl_strerror(rc) : "no signatures found";
    if (!g_load_errors.empty()) error += " (" + g_load_errors.back() + ")";
    return false;
  }

  // Members are unpacked into a directory of our own; one that cannot be
  // made would make the engine skip every member and call the file clean.
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scan.exe.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (sys::mkdtemp(buf.data()) == nullptr) {
    error = "no temporary directory can be made in " + display_name(tmp && *tmp ? tmp : "/tmp") + ": " +
            std::strerror(errno);
    return false;
  }
  temp_dir_ = buf.data();

  // A reader that reaches the engine's size limit for a member ends it there
  // without an alert: the engine is let a little further than the limit
  // itself, and a layer beyond the limit is told (look_at_layer).
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_FILESIZE, (long long)(kMaxFileSize + kLimitSlack));
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_SCANSIZE, (long long)kMaxScanSize);
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_FILES, kMaxFiles);
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_RECURSION, kMaxRecursion);
  api.cl_engine_set_num(engine_, CL_ENGINE_DISABLE_CACHE, 1);
  // Without signatures only the engine's own file-type patterns are matched:
  // one matcher for them all compiles in less time (no tables of the other).
  if (database_.empty()) api.cl_engine_set_num(engine_, CL_ENGINE_AC_ONLY, 1);
  api.cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, temp_dir_.c_str());
  api.cl_engine_set_clcb_file_inspection(engine_, on_inspect);
  api.cl_engine_set_clcb_post_scan(engine_, on_post_scan);
  api.cl_engine_set_clcb_meta(engine_, on_member);
  api.cl_engine_set_clcb_virus_found(engine_, on_virus);

  rc = api.cl_engine_compile(engine_);
  if (rc != CL_SUCCESS) {
    error = std::string("the signatures cannot be compiled: ") + api.cl_strerror(rc);
    return false;
  }
  load_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

namespace {

void scan_layer(cl_engine* engine, ScanContext& c, int fd, const std::string& host_name,
                const std::string& display);

void merge(FileResult& into, FileResult from) {
  for (Item& i : from.findings) add_once(into.findings, std::move(i));
  for (Item& i : from.unexamined) add_once(into.unexamined, std::move(i));
}

// The containers kept during a scan go through the second unpacker; each
// member it writes out is scanned as a file of its own, one level deeper.
void unpack_kept(cl_engine* engine, ScanContext& c) {
  std::vector<Kept> kept = std::move(c.kept);
  c.kept.clear();
  for (const Kept& k : kept) {
    int fd = k.fd;
    if (sys::lseek(fd, 0, SEEK_SET) != 0) {
      add_once(c.result.unexamined, {k.display, std::string("cannot be unpacked (") + std::strerror(errno) + ")"});
      sys::close(fd);
      continue;
    }
    if (k.level + 1 > kMaxRecursion) {
      add_once(c.result.unexamined, {k.display, "beyond the unpacker's limits (MaxRecursion)"});
    } else if (!g_interrupted) {
      Budget& b = *c.budget;
      unpack::Limits limits;
      limits.max_file_size = kMaxFileSize;
      limits.max_total_size = kMaxScanSize - std::min(b.bytes, kMaxScanSize);
      limits.max_files = kMaxFiles - std::min(b.files, kMaxFiles);
      limits.max_depth = kMaxRecursion - k.level;
      unpack::Outcome out = unpack::unpack_all(fd, k.display, *c.temp_dir, limits, k.kind, [&](int member, const std::string& shown) {
        struct stat st;
        if (sys::fstat(member, &st) == 0) b.bytes += std::uint64_t(st.st_size);
        ++b.files;
        if (c.verdicts) {
          // The other engine has not seen this member: its verdict first;
          // only a member it calls clean is looked into.
          FileResult r = c.verdicts->verdict(member, shown, shown);
          bool clean = r.findings.empty() && r.unexamined.empty();
          merge(c.result, std::move(r));
          if (!clean || g_interrupted) return !g_interrupted;
          if (sys::lseek(member, 0, SEEK_SET) != 0) {
            add_once(c.result.unexamined, {shown, std::string("cannot be read back (") + std::strerror(errno) + ")"});
            return true;
          }
        }
        ScanContext inner;
        inner.layers.push_back({shown});
        inner.base_level = k.level + 1;
        inner.budget = c.budget;
        inner.temp_dir = c.temp_dir;
        inner.verdicts = c.verdicts;
        scan_layer(engine, inner, member, shown, shown);
        merge(c.result, std::move(inner.result));
        return !g_interrupted;
      });
      for (unpack::Problem& p : out.unexamined) add_once(c.result.unexamined, {std::move(p.where), std::move(p.why)});
    }
    sys::close(fd);
  }
}

void scan_layer(cl_engine* engine, ScanContext& c, int fd, const std::string& host_name,
                const std::string& display) {
  struct cl_scan_options options;
  std::memset(&options, 0, sizeof options);
  options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
  options.parse = ~0u;
  options.heuristic =
      CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_EXCEEDS_MAX;

  const char* virname = nullptr;
  unsigned long scanned = 0;
  ScanContext* outer = g_current;
  g_current = &c;
  cl_error_t rc = api.cl_scandesc_callback(fd, host_name.c_str(), &virname, &scanned, engine, &options, &c);
  g_current = outer;

  close_layers_to(c, 1);
  if (rc == CL_VIRUS && c.result.findings.empty() && c.result.unexamined.empty() &&
      c.encrypted_alerts.empty()) {
    // A match that no callback saw: keep it at the file's level.
    on_virus(fd, virname ? virname : "unnamed signature", &c);
  }
  close_layers_to(c, 0);
  // The engine's alert for an encrypted archive names no member; where the
  // members were named already, the alert adds nothing.
  bool members_named = false;
  for (const Item& i : c.result.unexamined)
    if (i.what == "encrypted member") members_named = true;
  for (Item& i : c.encrypted_alerts) {
    if (members_named) break;
    // The alert on ZIP-like bytes that hold no ZIP says nothing.
    if (c.no_zip_encrypted && !c.zip_encrypted && i.what == "encrypted (Heuristics.Encrypted.Zip)") continue;
    add_once(c.result.unexamined, std::move(i));
  }

  if (rc != CL_CLEAN && rc != CL_VIRUS)
    add_once(c.result.unexamined, {display, std::string("scan failed: ") + api.cl_strerror(rc)});
  // The first engine error stands for all of the file's (they tend to
  // repeat for every member).
  if (!c.errors.empty()) c.result.unexamined.push_back({display, "engine error: " + c.errors.front()});

  unpack_kept(engine, c);
}

// One scanned file, with its own budget for the second unpacker.
FileResult scan_file(cl_engine* engine, const std::string& temp_dir, int fd, const std::string& host_name,
                     const std::string& display, Verdicts* verdicts) {
  Budget budget;
  ScanContext c;
  c.layers.push_back({display});
  c.budget = &budget;
  c.temp_dir = &temp_dir;
  c.verdicts = verdicts;
  scan_layer(engine, c, fd, host_name, display);
  return c.result;
}

}  // namespace

FileResult LibclamavEngine::scan(int fd, const std::string& host_name, const std::string& display) {
  return scan_file(engine_, temp_dir_, fd, host_name, display, nullptr);
}

FileResult LibclamavEngine::look(int fd, const std::string& host_name, const std::string& display,
                                 Verdicts& verdicts) {
  return scan_file(engine_, temp_dir_, fd, host_name, display, &verdicts);
}

std::string LibclamavEngine::describe() const {
  std::string s = std::string("libclamav ") + (api.loaded ? api.cl_retver() : "(not loaded)") + ", " +
                  std::to_string(signatures_) + " signatures";
  int err = 0;
  long long v = engine_ ? api.cl_engine_get_num(engine_, CL_ENGINE_DB_VERSION, &err) : 0;
  if (err == CL_SUCCESS && v > 0) s += ", database version " + std::to_string(v);
  s += ", from " + display_name(database_);
  if (load_seconds_ > 0) {
    char took[48];
    std::snprintf(took, sizeof took, ", loaded in %.3f s", load_seconds_);
    s += took;
  }
  return s;
}

namespace {

constexpr const char* kDatabaseVariable = "SCAN_EXE_DATABASE";
constexpr const char* kSystemDatabase = "/var/lib/clamav";

bool holds_database(const std::string& dir) {
  static const char* const kExtensions[] = {".cvd", ".cld", ".cud", ".hdb", ".hsb", ".mdb", ".msb",
                                             ".ndb", ".ldb", ".cdb", ".yar", ".yara", ".cbc", ".imp"};
  DIR* d = sys::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = sys::readdir(d)) {
    std::string name = e->d_name;
    for (const char* ext : kExtensions) {
      std::size_t n = std::strlen(ext);
      if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) found = true;
    }
  }
  sys::closedir(d);
  return found;
}

// The bundled test signatures beside the program.
std::string bundled_database() { return program_dir() + "/signatures"; }

// SCAN_EXE_DATABASE, else the system's signatures, else the bundled ones.
std::string database_dir() {
  const char* env = std::getenv(kDatabaseVariable);
  if (env && *env) return env;
  if (holds_database(kSystemDatabase)) return kSystemDatabase;
  return bundled_database();
}

bool same_directory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return sys::stat(a.c_str(), &sa) == 0 && sys::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string LibclamavEngine::set_up_note() const {
  return scan::set_up_note(same_directory(database_, bundled_database()), load_seconds_,
                           refused_clamd_.empty() ? "" : display_message(refused_clamd_));
}

// Always offered, when no engine before it was: the engine that needs no
// other program.
Offer offer_in_process(Choosing& choosing) {
  Offer offer;
  offer.engine = new LibclamavEngine(database_dir(), choosing.refused_clamd);
  return offer;
}

}  // namespace scan
