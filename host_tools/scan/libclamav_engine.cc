#include "host_tools/scan/libclamav_engine.h"

#include <clamav.h>
#include <dirent.h>
#include <dlfcn.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host_tools/scan/text.h"

namespace scan {

namespace {

// The engine library is opened when this engine starts, not when the
// program starts: loading it and the libraries it needs takes several
// milliseconds at every launch, which a scan over clamd has no use for.
#define LIBCLAMAV_FUNCTIONS(X)                                                 \
    X(cl_engine_compile) X(cl_engine_free) X(cl_engine_get_num)                \
    X(cl_engine_new) X(cl_engine_set_clcb_file_inspection)                     \
    X(cl_engine_set_clcb_meta) X(cl_engine_set_clcb_post_scan)                 \
    X(cl_engine_set_clcb_virus_found) X(cl_engine_set_num)                     \
    X(cl_engine_set_str) X(cl_init) X(cl_load) X(cl_retver)                    \
    X(cl_scandesc_callback) X(cl_set_clcb_msg) X(cl_strerror)

struct Api {
#define LIBCLAMAV_POINTER(name) decltype(&::name) name = nullptr;
  LIBCLAMAV_FUNCTIONS(LIBCLAMAV_POINTER)
#undef LIBCLAMAV_POINTER
  bool loaded = false;
};
Api api;

bool open_library(std::string& error) {
  if (api.loaded) return true;
  void* lib = dlopen(LIBCLAMAV_SONAME, RTLD_NOW | RTLD_LOCAL);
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
  api.loaded = true;
  return true;
}

// What the callbacks gather while one file is scanned.
struct ScanContext {
  std::vector<std::string> layers;  // display names from the file down to the open layer
  FileResult result;
  std::vector<std::string> errors;  // engine errors logged during the scan
  std::vector<Item> encrypted_alerts;
};

// The engine's log goes here; errors count against the file being scanned.
ScanContext* g_current = nullptr;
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
  for (const std::string& l : c.layers) {
    if (l.empty()) continue;
    if (!s.empty()) s += '/';
    s += l;
  }
  return s;
}

void add_once(std::vector<Item>& items, Item item) {
  for (const Item& i : items)
    if (i.where == item.where) return;
  items.push_back(std::move(item));
}

// A new layer (the file itself, or a member inside it) is about to be
// scanned: the layer list becomes its ancestors and itself.
cl_error_t on_inspect(int, const char*, const char** ancestors, size_t, const char* file_name,
                      size_t, const char*, uint32_t level, uint32_t, void* context) {
  if (g_interrupted) return CL_BREAK;
  auto* c = static_cast<ScanContext*>(context);
  std::string top = c->layers.empty() ? std::string() : c->layers.front();
  c->layers.clear();
  c->layers.push_back(top);
  for (uint32_t i = 1; i < level; ++i)
    c->layers.push_back(ancestors && ancestors[i] ? display_name(ancestors[i]) : std::string());
  if (level > 0) c->layers.push_back(file_name ? display_name(file_name) : std::string());
  return CL_CLEAN;
}

// A layer has been scanned: back to its parent.
cl_error_t on_post_scan(int, int, const char*, void* context) {
  auto* c = static_cast<ScanContext*>(context);
  if (c->layers.size() > 1) c->layers.pop_back();
  return CL_SUCCESS;
}

// Every member the engine lists inside a container, with its encryption bit.
cl_error_t on_member(const char*, unsigned long, const char* filename, unsigned long, int is_encrypted,
                     unsigned int, void* context) {
  if (!is_encrypted) return CL_CLEAN;
  auto* c = static_cast<ScanContext*>(context);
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
  ::remove(path);
  return 0;
}

}  // namespace

LibclamavEngine::~LibclamavEngine() {
  finish();
  if (engine_) api.cl_engine_free(engine_);
}

void LibclamavEngine::finish() {
  if (!temp_dir_.empty()) nftw(temp_dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  temp_dir_.clear();
}

bool LibclamavEngine::start(std::string& error) {
  auto started = std::chrono::steady_clock::now();
  if (!open_library(error)) return false;
  api.cl_set_clcb_msg(on_message);
  if (api.cl_init(CL_INIT_DEFAULT) == CL_SUCCESS) engine_ = api.cl_engine_new();
  const std::string& dir = database_;
  if (!engine_) {
    error = "the engine cannot be started";
    return false;
  }
  g_load_errors.clear();
  cl_error_t rc = api.cl_load(dir.c_str(), engine_, &signatures_, CL_DB_STDOPT);
  if (rc != CL_SUCCESS || signatures_ == 0) {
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
  if (mkdtemp(buf.data()) == nullptr) {
    error = "no temporary directory can be made in " + display_name(tmp && *tmp ? tmp : "/tmp") + ": " +
            std::strerror(errno);
    return false;
  }
  temp_dir_ = buf.data();

  // The engine's own default limits, set here so that they stay whatever a
  // library version may choose.
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_FILESIZE, 100LL * 1024 * 1024);
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_SCANSIZE, 400LL * 1024 * 1024);
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_FILES, 10000);
  api.cl_engine_set_num(engine_, CL_ENGINE_MAX_RECURSION, 17);
  api.cl_engine_set_num(engine_, CL_ENGINE_DISABLE_CACHE, 1);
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

FileResult LibclamavEngine::scan(int fd, const std::string& host_name, const std::string& display) {
  ScanContext c;
  c.layers.push_back(display);

  struct cl_scan_options options;
  std::memset(&options, 0, sizeof options);
  options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
  options.parse = ~0u;
  options.heuristic =
      CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_EXCEEDS_MAX;

  const char* virname = nullptr;
  unsigned long scanned = 0;
  g_current = &c;
  cl_error_t rc = api.cl_scandesc_callback(fd, host_name.c_str(), &virname, &scanned, engine_, &options, &c);
  g_current = nullptr;

  if (rc == CL_VIRUS && c.result.findings.empty() && c.result.unexamined.empty() &&
      c.encrypted_alerts.empty()) {
    // A match that no callback saw: keep it at the file's level.
    c.layers.resize(1);
    on_virus(fd, virname ? virname : "unnamed signature", &c);
  }
  // The engine's alert for an encrypted archive names no member; where the
  // members were named already, the alert adds nothing.
  bool members_named = false;
  for (const Item& i : c.result.unexamined)
    if (i.what == "encrypted member") members_named = true;
  if (!members_named)
    for (Item& i : c.encrypted_alerts) add_once(c.result.unexamined, std::move(i));

  if (rc != CL_CLEAN && rc != CL_VIRUS)
    add_once(c.result.unexamined, {display, std::string("scan failed: ") + api.cl_strerror(rc)});
  // The first engine error stands for all of the file's (they tend to
  // repeat for every member).
  if (!c.errors.empty()) c.result.unexamined.push_back({display, "engine error: " + c.errors.front()});
  return c.result;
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

}  // namespace scan
