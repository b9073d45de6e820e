// SCAN.EXE's settings and the choice of its engine (engines.h).
#include "host_tools/host_calls.h"
#include "host_tools/scan/engines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_tools/scan/text.h"

namespace scan {
namespace {

constexpr const char* kSettingsFile = "SCAN.CFG";
constexpr const char* kClamdVariable = "SCAN_EXE_CLAMD";
constexpr const char* kTimeoutVariable = "SCAN_EXE_CLAMD_TIMEOUT";

using OfferFunction = Offer (*)(Choosing&);
// Built from the same list that declares the offers, so a new row there lands here too, and the
// array order is the order of trial.
constexpr OfferFunction kOffers[] = {
#define SCAN_ENGINE_ROW(name) offer_##name,
    SCAN_ENGINES(SCAN_ENGINE_ROW)
#undef SCAN_ENGINE_ROW
};

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// SCAN.CFG; a missing file is no file.
bool read_settings(EngineSettings& s, std::string& error) {
  std::string path = program_dir() + "/" + kSettingsFile;
  int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // With no file the settings stay empty; any other failure to open is an error.
    if (errno == ENOENT) return true;
    error = display_name(path) + " cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = sys::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, std::size_t(n));
  // Saved at once, because close may overwrite errno before the message is built.
  int read_errno = errno;
  sys::close(fd);
  if (n < 0) {
    error = display_name(path) + " cannot be read (" + std::strerror(read_errno) + ")";
    return false;
  }
  std::size_t pos = 0;
  for (int number = 1; pos < text.size(); ++number) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // A last line without a newline ends at the end of the text, which also ends the loop.
    pos = end == std::string::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
    line = line.substr(first);
    std::size_t eq = line.find('=');
    // Without "=" this takes the whole line as the name, which the tests below then refuse.
    // "Timeout = 30" gives the name "timeout" and the value " 30"; the blank in front stays, and
    // strtol skips it later.
    std::string name = lower(line.substr(0, eq));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (eq != std::string::npos && name == "clamd") {
      s.clamd = value;
    } else if (eq != std::string::npos && name == "timeout") {
      s.timeout = value;
    } else {
      // A misspelt name stops the program's choice of engine rather than being passed over.
      error = display_name(path) + " line " + std::to_string(number) + ": \"" +
              display_message(line.substr(0, 80)) + "\" is not a setting (CLAMD=ADDRESSES or TIMEOUT=SECONDS)";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string program_dir() {
  char buf[4096];
  ssize_t n = sys::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the length comes from its result.
  std::string path(buf, std::size_t(n));
  std::size_t slash = path.rfind('/');
  // "/opt/scan/prog" gives "/opt/scan"; "/prog" keeps its slash and gives "/".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool read_timeout(const EngineSettings& settings, int& seconds, std::string& error) {
  const std::string& text = settings.timeout;
  if (text.empty()) return true;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Refuses text without digits, anything after the number ("30s"), and values out of range; on
  // overflow strtol returns LONG_MAX or LONG_MIN, which the range test catches.
  if (end == text.c_str() || *end != '\0' || v < 1 || v > 86400) {
    error = "the clamd time-out \"" + display_message(text) + "\" is not a number of seconds from 1 to 86400";
    return false;
  }
  seconds = int(v);
  return true;
}

Offer choose_engine() {
  Choosing choosing;
  Offer offer;
  // A faulty file ends the choice here, even where the environment would replace its settings.
  if (!read_settings(choosing.settings, offer.error)) return offer;
  const char* clamd = std::getenv(kClamdVariable);
  // An empty variable counts as unset, so it cannot blank out the file's value.
  if (clamd && *clamd) choosing.settings.clamd = clamd;
  const char* timeout = std::getenv(kTimeoutVariable);
  if (timeout && *timeout) choosing.settings.timeout = timeout;
  for (OfferFunction offer_of : kOffers) {
    // Each offer gets the same Choosing, so what an earlier one notes in it reaches the later
    // ones.
    offer = offer_of(choosing);
    if (offer.engine || !offer.error.empty()) return offer;
  }
  offer.error = "no engine can be had";
  return offer;
}

}  // namespace scan
