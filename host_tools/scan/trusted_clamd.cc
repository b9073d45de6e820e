// The record of probed clamd engines (trusted_clamd.h).
#include "host_tools/host_calls.h"
#include "host_tools/scan/trusted_clamd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_tools/scan/private_dir.h"
#include "host_tools/scan/text.h"

namespace scan::trusted_clamd {
namespace {

constexpr std::size_t kMaxTrusted = 64;

const char kTrustedFile[] = "trusted-clamd";

std::vector<std::string> read_lines() {
  std::vector<std::string> lines;
  int dir = open_private_dir(false);
  if (dir < 0) return lines;
  int fd = sys::openat(dir, kTrustedFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  sys::close(dir);
  if (fd < 0) return lines;
  std::string text;
  if (private_entry(fd, false)) {
    char buf[4096];
    ssize_t n;
    while ((n = sys::read(fd, buf, sizeof buf)) > 0 && text.size() < 1 << 20) text.append(buf, std::size_t(n));
  }
  sys::close(fd);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line without its end was cut off
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Adds the line `identity` (or a refusal: the identity, "refused" and the
// refusal's line) to the record, in place of the same line.
void add_line(const std::string& identity) {
  std::vector<std::string> lines = read_lines();
  lines.erase(std::remove(lines.begin(), lines.end(), identity), lines.end());
  lines.push_back(identity);
  if (lines.size() > kMaxTrusted) lines.erase(lines.begin(), lines.end() - kMaxTrusted);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  int dir = open_private_dir(true);
  if (dir < 0) return;
  std::string temp = std::string(kTrustedFile) + "." + std::to_string(::getpid());
  int fd = sys::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool ok = sys::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = sys::close(fd) == 0 && ok;
    if (!ok || sys::renameat(dir, temp.c_str(), dir, kTrustedFile) != 0) sys::unlinkat(dir, temp.c_str(), 0);
  }
  sys::close(dir);
}

// A clamd reached by TCP on this machine: the listening socket it made when
// it started (its inode, unique while the machine runs, and its user, from
// the kernel's socket table), matched by the port and address the
// connection went to. "" for any other peer, or when the table is unclear.
std::string tcp_listener_identity(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (sys::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  char want[40];
  unsigned port = 0;
  bool v6 = false;
  if (peer.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&peer);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) return "";
    std::snprintf(want, sizeof want, "%08X", unsigned(in->sin_addr.s_addr));
    port = ntohs(in->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
    if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return "";
    std::uint32_t w[4];
    std::memcpy(w, &in6->sin6_addr, sizeof w);
    std::snprintf(want, sizeof want, "%08X%08X%08X%08X", unsigned(w[0]), unsigned(w[1]), unsigned(w[2]),
                  unsigned(w[3]));
    port = ntohs(in6->sin6_port);
    v6 = true;
  } else {
    return "";
  }
  std::string found;
  int matches = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    int tf = sys::open(table, O_RDONLY | O_CLOEXEC);
    if (tf < 0) continue;
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = sys::read(tf, buf, sizeof buf)) > 0 && text.size() < (8u << 20)) text.append(buf, std::size_t(n));
    sys::close(tf);
    std::size_t pos = text.find('\n');  // the heading
    while (pos != std::string::npos && pos + 1 < text.size()) {
      std::size_t end = text.find('\n', pos + 1);
      std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
      pos = end;
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      std::vector<std::string> f;
      std::size_t i = 0;
      while (i < line.size() && f.size() < 10) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = line.find(' ', i);
        if (i < line.size()) f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        i = j == std::string::npos ? line.size() : j;
      }
      if (f.size() < 10 || f[3] != "0A") continue;  // listening sockets only
      std::size_t colon = f[1].find(':');
      if (colon == std::string::npos || std::strtoul(f[1].c_str() + colon + 1, nullptr, 16) != port) continue;
      std::string address = f[1].substr(0, colon);
      bool wildcard = address.find_first_not_of('0') == std::string::npos;
      bool same = v6 == (address.size() == 32) && address == want;
      if (!wildcard && !same) continue;
      ++matches;
      found = std::string(table) + " listener " + f[9] + " uid " + f[7];
    }
  }
  return matches == 1 ? found : "";
}

// The engine behind a connection; "" when the peer cannot be known.
std::string peer_identity(int fd, const ClamdAddress& a, const std::string& version) {
  if (!a.local) {
    std::string listener = tcp_listener_identity(fd);
    if (listener.empty()) return "";
    return display_message(a.text) + "\t" + listener + "\t" + display_message(version);
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (sys::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return "";
  std::string stat_path = "/proc/" + std::to_string(cred.pid) + "/stat";
  int sf = sys::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (sf < 0) return "";
  char buf[1024];
  ssize_t n = sys::read(sf, buf, sizeof buf - 1);
  sys::close(sf);
  if (n <= 0) return "";
  std::string stat(buf, std::size_t(n));
  // The start time is field 22; the fields after the name (which ends in
  // the last ")") begin with field 3.
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  std::string start;
  int field = 2;
  for (std::size_t i = at + 1; i < stat.size(); ++i) {
    if (stat[i] == ' ') {
      ++field;
      continue;
    }
    if (field == 22) start += stat[i];
  }
  if (start.empty()) return "";
  return display_message(a.text) + "\t" + std::to_string(cred.pid) + "\t" + start + "\t" +
         std::to_string(cred.uid) + "\t" + display_message(version);
}

}  // namespace

std::string identity(int fd, const ClamdAddress& a, const std::string& version, const char* probe_set) {
  std::string id = peer_identity(fd, a, version);
  return id.empty() ? id : id + "\t" + probe_set;
}

Known look_up(const std::string& identity, std::string& refusal) {
  std::vector<std::string> lines = read_lines();
  if (std::find(lines.begin(), lines.end(), identity) != lines.end()) return Known::kPassed;
  const std::string refused = identity + "\trefused\t";
  for (const std::string& line : lines)
    if (line.compare(0, refused.size(), refused) == 0) {
      refusal = line.substr(refused.size());
      return Known::kRefused;
    }
  return Known::kNot;
}

void remember(const std::string& identity, const std::string& refusal) {
  add_line(refusal.empty() ? identity : identity + "\trefused\t" + refusal);
}

}  // namespace scan::trusted_clamd
