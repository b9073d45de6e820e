#include "host_tools/host_calls.h"
#include "host_tools/scan/clamd_engine.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "host_tools/scan/descriptor_passing.h"
#include "host_tools/scan/engines.h"
#include "host_tools/scan/private_dir.h"
#include "host_tools/scan/probe_samples.h"
#include "host_tools/scan/text.h"
#include "host_tools/scan/trusted_clamd.h"

namespace scan {

namespace {

// Nested deeper than any recursion limit an engine is likely to be set to
// (the engine stops at its own limit, so the depth costs nothing more).
constexpr int kProbeDepth = 64;
// The size of the member the limits probe holds: just within the limit
// for one file, so an engine must read members of our limit whole.
constexpr std::uint64_t kProbeMemberSize = kMaxFileSize - 4096;
// Which probes a recorded clamd passed: one recorded under fewer probes is
// probed again.
constexpr const char* kProbeSet = "probes 3";
// The longest answer taken from an engine: longer ones are not a clamd's.
constexpr std::size_t kMaxAnswer = 64 * 1024;
// Bytes streamed per INSTREAM chunk. The engine checks each chunk's
// declared length against its stream limit as soon as it reads it, so a
// file beyond the limit is told at once, before its bytes travel.
constexpr std::uint64_t kStreamChunk = 1u << 30;
constexpr std::size_t kReadBuffer = 1 << 20;
// Files an engine is given at a time within its session.
constexpr std::size_t kWindow = 4;
// Over TCP, files up to this size are streamed side by side.
constexpr std::uint64_t kSmallStream = 64 * 1024;

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool ends_with(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}


using Clock = std::chrono::steady_clock;

}  // namespace


struct ClamdEngine::Peer {
  ClamdAddress address;
  int fd = -1;
  bool left_out = false;
  std::string version;  // the engine's VERSION answer
  std::string why;      // why it was left out
  unsigned next_id = 1;
  std::string pending;  // bytes read past the last answer
};

// What an INSTREAM request sends: `size` bytes of the open file `fd`, or
// the bytes of `data`.
struct ClamdEngine::Source {
  int fd = -1;
  std::uint64_t size = 0;
  const std::string* data = nullptr;
};

namespace {

enum class Wait { kReady, kTimeout, kInterrupted, kError };

// A wait looks at least this often whether the scan was stopped: files
// are looked into in threads that the stop signals do not cut short.
constexpr long long kStopCheckMs = 100;

// Waits for `events` on `fd` at most `timeout_ms`.
Wait wait_for(int fd, short events, int timeout_ms, short& revents) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (g_interrupted) return Wait::kInterrupted;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int n = sys::poll(&p, 1, int(std::min<long long>(left, kStopCheckMs)));
    if (n > 0) {
      revents = p.revents;
      return Wait::kReady;
    }
    if (n == 0) {
      if (Clock::now() >= until) return Wait::kTimeout;
      continue;
    }
    if (errno != EINTR) return Wait::kError;
  }
}

std::string seconds_text(int timeout_ms) {
  int s = timeout_ms / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Connects to the engine. -1 with `why` set when it cannot be reached.
int connect_to(const ClamdAddress& a, int timeout_ms, std::string& why) {
  std::vector<std::pair<sockaddr_storage, socklen_t>> targets;
  if (a.local) {
    sockaddr_storage ss{};
    auto* un = reinterpret_cast<sockaddr_un*>(&ss);
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, a.path.data(), a.path.size());
    targets.push_back({ss, socklen_t(sizeof(sockaddr_un))});
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = sys::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &found);
    if (rc != 0) {
      why = "its host cannot be found (" + std::string(gai_strerror(rc)) + ")";
      return -1;
    }
    for (addrinfo* i = found; i; i = i->ai_next) {
      sockaddr_storage ss{};
      std::memcpy(&ss, i->ai_addr, i->ai_addrlen);
      targets.push_back({ss, i->ai_addrlen});
    }
    freeaddrinfo(found);
  }
  for (auto& t : targets) {
    int fd = sys::socket(t.first.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = std::string("no socket can be made (") + std::strerror(errno) + ")";
      continue;
    }
    int rc = sys::connect(fd, reinterpret_cast<sockaddr*>(&t.first), t.second);
    // A local socket whose queue of waiting connections is full says so
    // at once: a busy engine, tried again until the time-out.
    for (int waited = 0; rc != 0 && a.local && errno == EAGAIN && waited < timeout_ms && !g_interrupted;
         waited += 10) {
      ::usleep(10000);
      rc = sys::connect(fd, reinterpret_cast<sockaddr*>(&t.first), t.second);
    }
    if (rc != 0 && errno == EINPROGRESS) {
      short revents = 0;
      Wait w = wait_for(fd, POLLOUT, timeout_ms, revents);
      if (w == Wait::kReady) {
        int err = 0;
        socklen_t len = sizeof err;
        sys::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        errno = err;
      } else {
        sys::close(fd);
        why = w == Wait::kTimeout ? "no connection within " + seconds_text(timeout_ms) : "the connection was broken off";
        if (w == Wait::kInterrupted) return -1;
        continue;
      }
    }
    if (rc == 0) {
      if (!a.local) {
        int one = 1;
        sys::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      return fd;
    }
    why = std::string("it cannot be reached (") + std::strerror(errno) + ")";
    sys::close(fd);
  }
  return -1;
}

// Sends one byte with the descriptor `fd` attached, as FILDES wants it
// after the command; sendmsg's result.
ssize_t send_descriptor(int socket, int fd) {
  const char byte = 0;
  return send_with_descriptor(socket, &byte, 1, fd);
}

// Over TCP the engine's answers are small writes that its side holds back
// until the previous one is acknowledged; acknowledging at once (which the
// kernel forgets after a while, so it is asked again after every read)
// spares each batch of answers the delayed acknowledgement, 40 ms.
void quick_ack_fd(int fd) {
  int one = 1;
  sys::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// The verdict part of a scan answer: "fd[7]: NAME FOUND" gives "NAME FOUND".
std::string verdict_of(const std::string& reply) {
  std::size_t i = 0;
  if (starts_with(reply, "stream: ")) return reply.substr(8);
  if (starts_with(reply, "fd[")) {
    i = 3;
    while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') ++i;
    if (reply.compare(i, 3, "]: ") == 0) return reply.substr(i + 3);
  }
  return reply;
}

// What a scan answer says of the file: a finding, a part not examined, or
// nothing (clean).
void take_verdict(const std::string& reply, const std::string& display, FileResult& r) {
  std::string verdict = verdict_of(reply);
  if (verdict == "OK") return;
  if (ends_with(verdict, " FOUND")) {
    std::string name = display_message(verdict.substr(0, verdict.size() - 6));
    if (starts_with(name, "Heuristics.Limits.Exceeded"))
      r.unexamined.push_back({display, "beyond the engine's limits (" + name + ")"});
    else if (starts_with(name, "Heuristics.Encrypted."))
      r.unexamined.push_back({display, "encrypted (" + name + ")"});
    else
      r.findings.push_back({display, name});
    return;
  }
  if (verdict == "INSTREAM size limit exceeded. ERROR") {
    r.unexamined.push_back({display, "beyond the engine's stream limit (StreamMaxLength)"});
    return;
  }
  std::string message = verdict;
  if (ends_with(message, " ERROR")) message.resize(message.size() - 6);
  if (starts_with(message, "ERROR: ")) message = message.substr(7);
  r.unexamined.push_back({display, "engine error: " + display_message(message)});
}

}  // namespace

ClamdEngine::ClamdEngine(std::vector<ClamdAddress> addresses, int timeout_seconds)
    : timeout_ms_(timeout_seconds * 1000) {
  for (ClamdAddress& a : addresses) {
    peers_.push_back(new Peer);
    peers_.back()->address = std::move(a);
  }
}

ClamdEngine::~ClamdEngine() {
  finish();
  for (Peer* p : peers_) delete p;
}

void ClamdEngine::finish() {
  for (Peer* p : peers_)
    if (p->fd >= 0) {
      sys::close(p->fd);
      p->fd = -1;
    }
}

std::vector<std::string> ClamdEngine::take_notices() { return std::move(notices_); }

void ClamdEngine::leave_out(Peer& p, const std::string& why) {
  if (p.fd >= 0) sys::close(p.fd);
  p.fd = -1;
  p.left_out = true;
  p.why = why;
  notices_.push_back("the clamd at " + display_message(p.address.text) + " is left out: " + why);
}

// Sends one command of the session and reads its answer. With `pass_fd`
// the descriptor travels along (FILDES); with `stream` its bytes follow
// (INSTREAM). kFailed leaves `reply` saying why the engine failed.
ClamdEngine::Answer ClamdEngine::request(Peer& p, const char* command, int pass_fd, const Source* stream,
                                         std::string& reply) {
  reply.clear();
  const unsigned id = p.next_id++;
  std::string out = std::string("z") + command;
  out += '\0';
  // An answer that comes while the bytes are still being sent (the engine
  // refuses a stream beyond its limit at once) ends the sending.
  bool answered_early = false;
  bool send_failed = false;
  int send_errno = 0;

  // With `fd`, the one byte sent carries that descriptor.
  auto send_bytes = [&](const char* data, std::size_t size, int fd = -1) -> Answer {
    switch (send_all(p, data, size, fd, stream != nullptr, send_errno)) {
      case Sent::kAll: break;
      case Sent::kInterrupted: return Answer::kInterrupted;
      case Sent::kStalled:
        reply = "it took no data for " + seconds_text(timeout_ms_);
        return Answer::kFailed;
      case Sent::kAnswered: answered_early = true; break;
      case Sent::kRefused:
      case Sent::kWaitFailed: send_failed = true; break;
    }
    return Answer::kReply;
  };

  Answer a = send_bytes(out.data(), out.size());
  if (a != Answer::kReply) return a;
  if (!send_failed && pass_fd >= 0) {
    a = send_bytes(nullptr, 1, pass_fd);
    if (a != Answer::kReply) return a;
  }
  if (!send_failed && stream) {
    std::vector<char> buf;
    std::uint64_t total = stream->data ? stream->data->size() : stream->size;
    std::uint64_t offset = 0;
    while (!send_failed && !answered_early && offset < total) {
      std::uint64_t chunk = std::min<std::uint64_t>(total - offset, kStreamChunk);
      unsigned char head[4] = {(unsigned char)(chunk >> 24), (unsigned char)(chunk >> 16),
                               (unsigned char)(chunk >> 8), (unsigned char)chunk};
      a = send_bytes(reinterpret_cast<char*>(head), 4);
      if (a != Answer::kReply) return a;
      std::uint64_t sent = 0;
      while (!send_failed && !answered_early && sent < chunk) {
        if (stream->data) {
          a = send_bytes(stream->data->data() + offset, std::size_t(chunk));
          sent = chunk;
        } else {
          if (buf.empty()) buf.resize(kReadBuffer);
          std::size_t want = std::size_t(std::min<std::uint64_t>(chunk - sent, buf.size()));
          ssize_t n = sys::pread(stream->fd, buf.data(), want, off_t(offset + sent));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // The declared bytes cannot be delivered: this session is
            // spoilt, the file is not examined, the engine is not at fault.
            sys::close(p.fd);
            p.fd = -1;
            reply = n < 0 ? std::string("ERROR: cannot be read (") + std::strerror(errno) + ")"
                          : std::string("ERROR: the file changed while it was read");
            return Answer::kReply;
          }
          a = send_bytes(buf.data(), std::size_t(n));
          sent += std::uint64_t(n);
        }
        if (a != Answer::kReply) return a;
      }
      offset += chunk;
    }
    if (!send_failed && !answered_early) {
      const char end[4] = {0, 0, 0, 0};
      a = send_bytes(end, 4);
      if (a != Answer::kReply) return a;
    }
  }

  // The answer: "ID: TEXT" ending in a NUL byte. After a failed send the
  // engine may still have answered (a stream beyond its limit); what it
  // sent is read before the failure counts.
  for (;;) {
    std::size_t nul = p.pending.find('\0');
    if (nul != std::string::npos) {
      std::string answer = p.pending.substr(0, nul);
      p.pending.erase(0, nul + 1);
      std::string prefix = std::to_string(id) + ": ";
      if (!starts_with(answer, prefix.c_str())) {
        reply = "its answer is \"" + display_message(answer.substr(0, 200)) + "\"";
        return Answer::kForeign;
      }
      reply = answer.substr(prefix.size());
      if (send_failed || answered_early || ends_with(reply, " ERROR")) {
        // The engine ends a session after an error; a new one is opened
        // for the next file.
        sys::close(p.fd);
        p.fd = -1;
      }
      return Answer::kReply;
    }
    if (p.pending.size() > kMaxAnswer) {
      reply = "its answer is longer than " + std::to_string(kMaxAnswer) + " bytes";
      return Answer::kForeign;
    }
    short revents = 0;
    Wait w = wait_for(p.fd, POLLIN, send_failed ? std::min(timeout_ms_, 1000) : timeout_ms_, revents);
    if (w == Wait::kInterrupted) return Answer::kInterrupted;
    if (w != Wait::kReady) {
      if (send_failed)
        reply = send_errno == ECONNRESET ? "it reset the connection"
                                         : std::string("it ended the connection (") + std::strerror(send_errno) + ")";
      else
        reply = "no answer within " + seconds_text(timeout_ms_);
      return Answer::kFailed;
    }
    char buf[4096];
    ssize_t n = sys::recv(p.fd, buf, sizeof buf, 0);
    if (!p.address.local && p.fd >= 0) quick_ack_fd(p.fd);
    if (n > 0) {
      p.pending.append(buf, std::size_t(n));
      // Not the start of the answer asked for: no clamd speaks so.
      std::string prefix = std::to_string(id) + ": ";
      std::size_t common = std::min(prefix.size(), p.pending.size());
      if (p.pending.compare(0, common, prefix, 0, common) != 0) {
        std::size_t nul = p.pending.find('\0');
        reply = "its answer is \"" + display_message(p.pending.substr(0, std::min<std::size_t>(nul, 200))) + "\"";
        return Answer::kForeign;
      }
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (!p.pending.empty())
      reply = "it cut its answer off (\"" + display_message(p.pending.substr(0, 200)) + "\")";
    else if (n < 0 && errno == ECONNRESET)
      reply = "it reset the connection";
    else if (n < 0)
      reply = std::string("the connection failed (") + std::strerror(errno) + ")";
    else
      reply = "it ended the connection without an answer";
    return Answer::kFailed;
  }
}

// Opens a session and probes the engine. False when it cannot be used:
// `refusal` set when it answered but must not be trusted; else it did not
// answer (and is left out).
bool ClamdEngine::open_session(Peer& p, std::string& refusal) {
  refusal.clear();
  std::string why;
  p.pending.clear();
  p.next_id = 1;
  p.fd = connect_to(p.address, timeout_ms_, why);
  if (p.fd < 0) {
    if (!g_interrupted) leave_out(p, why);
    return false;
  }
  // The session command has no answer of its own; the first request is 1.
  std::string open = std::string("zIDSESSION") + '\0';
  if (sys::send(p.fd, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) {
    leave_out(p, std::string("it ended the connection (") + std::strerror(errno) + ")");
    return false;
  }
  // An answer that is not one: the engine is left out (and called no clamd
  // where it speaks something else).
  auto answered = [&](Answer a, const std::string& answer) {
    if (a == Answer::kInterrupted) return false;
    if (a == Answer::kForeign) {
      refusal = "the engine at " + display_message(p.address.text) + " is not a clamd: " + answer;
      leave_out(p, "not a clamd");
      return false;
    }
    if (a == Answer::kFailed) {
      leave_out(p, answer);
      return false;
    }
    return true;
  };
  std::string reply;
  Answer a = request(p, "VERSION", -1, nullptr, reply);
  if (!answered(a, reply)) return false;
  if (!starts_with(reply, "ClamAV ")) {
    refusal = "the engine at " + display_message(p.address.text) + " is not a clamd: its answer to VERSION is \"" +
              display_message(reply.substr(0, 200)) + "\"";
    leave_out(p, "not a clamd");
    return false;
  }
  p.version = reply;
  std::string identity = trusted_clamd::identity(p.fd, p.address, reply, kProbeSet);
  if (!identity.empty()) {
    std::string refused;
    trusted_clamd::Known known = trusted_clamd::look_up(identity, refused);
    if (known == trusted_clamd::Known::kPassed) return true;
    // A clamd refused before is refused again without its probes: its
    // settings are those it started with (the limits probe is slow).
    if (known == trusted_clamd::Known::kRefused) {
      refusal = refused;
      leave_out(p, "refused");
      return false;
    }
  }

  // The probes: each must come back with the engine's alert.
  struct Probe {
    std::string sample;
    const char* alert;
    const char* problem;
    const char* settings;
  } probes[] = {
      {encrypted_zip_sample(), "Heuristics.Encrypted.", "calls an encrypted archive member clean",
       "AlertEncrypted yes (or AlertEncryptedArchive yes and AlertEncryptedDoc yes)"},
      {nested_zip_sample(kProbeDepth), "Heuristics.Limits.Exceeded.",
       "calls archives nested beyond its limits clean", "AlertExceedsMax yes"},
      {limits_zip_sample(kProbeMemberSize), "Heuristics.Encrypted.",
       "reads a member of 100 MB only in part and calls the rest clean",
       "MaxFileSize 100M and MaxScanSize 400M (or more), StreamMaxLength 100M for TCP,"},
  };
  std::string problems, settings;
  for (const Probe& probe : probes) {
    std::string answer;
    if (p.address.local) {
      int mem = sys::memfd_create("scan.exe-probe", MFD_CLOEXEC);
      if (mem < 0 || sys::write(mem, probe.sample.data(), probe.sample.size()) != ssize_t(probe.sample.size())) {
        if (mem >= 0) sys::close(mem);
        refusal = std::string("no probe for the engine can be made (") + std::strerror(errno) + ")";
        leave_out(p, "not probed");
        return false;
      }
      a = request(p, "FILDES", mem, nullptr, answer);
      sys::close(mem);
    } else {
      Source s;
      s.data = &probe.sample;
      a = request(p, "INSTREAM", -1, &s, answer);
    }
    if (!answered(a, answer)) return false;
    std::string verdict = verdict_of(answer);
    if (starts_with(verdict, probe.alert) && ends_with(verdict, " FOUND")) {
      if (p.fd < 0) {
        refusal = "the clamd at " + display_message(p.address.text) + " ended its session after a probe";
        leave_out(p, "session ended");
        return false;
      }
      continue;
    }
    if (ends_with(verdict, " ERROR")) {
      refusal = "the clamd at " + display_message(p.address.text) + " cannot scan a probe: " +
                display_message(verdict);
      leave_out(p, "probe failed");
      return false;
    }
    problems += std::string(problems.empty() ? "" : " and ") + probe.problem;
    settings += std::string(settings.empty() ? "" : ", ") + probe.settings;
  }
  if (!problems.empty()) {
    refusal = "the clamd at " + display_message(p.address.text) + " " + problems + "; set " + settings +
              " and HeuristicAlerts yes in its clamd.conf";
    if (!identity.empty()) trusted_clamd::remember(identity, refusal);
    leave_out(p, "refused");
    return false;
  }
  if (!identity.empty()) trusted_clamd::remember(identity);
  return true;
}

bool ClamdEngine::start(std::string& error) {
  if (started_) return true;
  for (Peer* p : peers_) {
    std::string refusal;
    if (!open_session(*p, refusal) && !refusal.empty()) {
      notices_.clear();
      error = refusal;
      return false;
    }
    if (g_interrupted) return true;
  }
  started_ = true;
  return true;
}

bool ClamdEngine::answering() const {
  for (const Peer* p : peers_)
    if (p->fd >= 0) return true;
  return false;
}

std::string ClamdEngine::describe() const {
  std::string s;
  for (const Peer* p : peers_) {
    if (!s.empty()) s += "; ";
    s += "clamd " + display_message(p->address.text);
    if (!p->version.empty())
      s += " (" + display_message(p->version) + (p->left_out ? ", left out" : "") + ")";
    else
      s += " (no answer)";
  }
  return s;
}

ClamdEngine::Answer ClamdEngine::scan_on(Peer& p, int fd, const Source* stream, std::string& reply) {
  if (p.fd < 0) {
    std::string refusal;
    if (!open_session(p, refusal)) {
      if (!refusal.empty()) notices_.push_back(refusal);
      return g_interrupted ? Answer::kInterrupted : Answer::kFailed;
    }
  }
  Answer a = p.address.local ? request(p, "FILDES", fd, nullptr, reply) : request(p, "INSTREAM", -1, stream, reply);
  if (a == Answer::kForeign) {
    leave_out(p, "it is not a clamd: " + reply);
    a = Answer::kFailed;
  } else if (a == Answer::kFailed) {
    leave_out(p, reply);
  }
  return a;
}

FileResult ClamdEngine::scan(int fd, const std::string&, const std::string& display) {
  FileResult r;
  Source stream;
  stream.fd = fd;
  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    r.unexamined.push_back({display, std::string("cannot be read (") + std::strerror(errno) + ")"});
    return r;
  }
  stream.size = std::uint64_t(st.st_size);

  for (std::size_t tried = 0; tried < peers_.size(); ++tried) {
    std::size_t index = (next_ + tried) % peers_.size();
    Peer& p = *peers_[index];
    if (p.left_out) continue;
    std::string reply;
    Answer a = scan_on(p, fd, &stream, reply);
    if (a == Answer::kInterrupted) return r;
    if (a == Answer::kFailed) continue;
    next_ = (index + 1) % peers_.size();

    take_verdict(reply, display, r);
    return r;
  }
  r.unexamined.push_back({display, "no scan engine answered"});
  return r;
}

// Sends "INSTREAM" with all of `data` in one chunk, without waiting for
// the answer.
bool ClamdEngine::send_small_stream(Peer& p, const std::string& data, std::string& why) {
  std::string out = std::string("zINSTREAM") + '\0';
  std::uint32_t n = std::uint32_t(data.size());
  const char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  if (n) out.append(head, 4);
  out += data;
  out.append(4, '\0');
  if (!send_whole(p, out.data(), out.size(), -1, why)) return false;
  ++p.next_id;
  return true;
}

// Sends "FILDES" and the descriptor, without waiting for the answer.
bool ClamdEngine::send_fildes(Peer& p, int fd, std::string& why) {
  static const char command[] = "zFILDES";
  if (!send_whole(p, command, sizeof command, -1, why) || !send_whole(p, nullptr, 1, fd, why)) return false;
  ++p.next_id;
  return true;
}

// The one send loop: all `size` bytes of `data` (with `pass_fd`: the one
// byte that carries that descriptor), waiting while the socket is full,
// for as long as the engine may keep silent. With `until_answer`, an
// answer that comes meanwhile ends the sending (the engine refuses a
// stream beyond its limit at once), and so does a connection the engine
// ended; otherwise the next send tells how it ended. `error`: the errno of
// kRefused and kWaitFailed.
ClamdEngine::Sent ClamdEngine::send_all(Peer& p, const char* data, std::size_t size, int pass_fd, bool until_answer,
                                        int& error) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pass_fd >= 0 ? send_descriptor(p.fd, pass_fd) : sys::send(p.fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      short revents = 0;
      Wait w = wait_for(p.fd, POLLOUT | (until_answer ? POLLIN : 0), timeout_ms_, revents);
      if (w == Wait::kInterrupted) return Sent::kInterrupted;
      if (w == Wait::kTimeout) return Sent::kStalled;
      if (w == Wait::kError) {
        error = errno;
        return Sent::kWaitFailed;
      }
      if (until_answer && (revents & POLLIN)) return Sent::kAnswered;
      if (until_answer && (revents & (POLLERR | POLLHUP))) {
        error = EPIPE;
        return Sent::kRefused;
      }
      continue;
    }
    error = n < 0 ? errno : EPIPE;
    return Sent::kRefused;
  }
  return Sent::kAll;
}

// Sends all of `data` (or the descriptor), the engine not answering yet.
// False with `why` when the engine does not take them.
bool ClamdEngine::send_whole(Peer& p, const char* data, std::size_t size, int pass_fd, std::string& why) {
  int error = 0;
  switch (send_all(p, data, size, pass_fd, false, error)) {
    case Sent::kAll:
    case Sent::kAnswered: return true;
    case Sent::kStalled: why = "it took no data for " + seconds_text(timeout_ms_); return false;
    case Sent::kInterrupted:
    case Sent::kWaitFailed: why = "the connection failed"; return false;
    case Sent::kRefused: break;
  }
  why = error == ECONNRESET ? std::string("it reset the connection")
                            : std::string("it ended the connection (") + std::strerror(error) + ")";
  return false;
}

std::vector<FileResult> ClamdEngine::scan_all(const std::vector<File>& files) {
  bool all_local = true;
  for (const Peer* p : peers_)
    if (!p->left_out && !p->address.local) all_local = false;
  if (files.size() < 2) return Engine::scan_all(files);

  std::vector<FileResult> results(files.size());
  std::deque<std::size_t> queue;
  // Over TCP a file's bytes travel in the request. Small ones go side by
  // side like descriptors; a larger one may be beyond the engine's stream
  // limit, which the engine answers at once, ending the session: such
  // files go one at a time.
  std::vector<std::string> small(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st;
    if (!all_local && (sys::fstat(files[i].fd, &st) != 0 || st.st_size > off_t(kSmallStream))) {
      if (g_interrupted) return results;
      results[i] = scan(files[i].fd, files[i].host_name, files[i].display);
      continue;
    }
    if (!all_local) {
      small[i].resize(std::size_t(st.st_size));
      std::size_t done = 0;
      while (done < small[i].size()) {
        ssize_t n = sys::pread(files[i].fd, &small[i][done], small[i].size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
      }
      if (done != small[i].size()) {
        results[i].unexamined.push_back({files[i].display, "cannot be read in full"});
        continue;
      }
    }
    queue.push_back(i);
  }
  std::vector<std::map<unsigned, std::size_t>> flying(peers_.size());  // answer number -> file
  std::vector<bool> spoilt(peers_.size(), false);  // an error answer came: the engine ends the session
  std::size_t answered = 0;

  // A peer that failed: its files go back to the queue; it is left out
  // unless the session was ended after an error answer (then a new one).
  auto fail = [&](std::size_t k, const std::string& why) {
    Peer& p = *peers_[k];
    for (auto it = flying[k].rbegin(); it != flying[k].rend(); ++it) queue.push_front(it->second);
    flying[k].clear();
    if (spoilt[k]) {
      sys::close(p.fd);
      p.fd = -1;
      spoilt[k] = false;
    } else {
      leave_out(p, why);
    }
  };

  while (answered < files.size()) {
    if (g_interrupted) return results;
    // Hand out files, one at a time to each engine in turn.
    bool gave = true;
    while (!queue.empty() && gave) {
      gave = false;
      for (std::size_t t = 0; t < peers_.size() && !queue.empty(); ++t) {
        std::size_t k = (next_ + t) % peers_.size();
        Peer& p = *peers_[k];
        if (p.left_out || spoilt[k] || flying[k].size() >= kWindow) continue;
        if (p.fd < 0) {
          std::string refusal;
          if (!open_session(p, refusal)) {
            if (g_interrupted) return results;
            if (!refusal.empty()) notices_.push_back(refusal);
            continue;
          }
        }
        std::size_t job = queue.front();
        unsigned id = p.next_id;
        std::string why;
        if (p.address.local ? !send_fildes(p, files[job].fd, why) : !send_small_stream(p, small[job], why)) {
          if (g_interrupted) return results;
          fail(k, why);
          continue;
        }
        queue.pop_front();
        flying[k][id] = job;
        next_ = (k + 1) % peers_.size();
        gave = true;
      }
    }
    // Nobody to give the rest to.
    std::vector<pollfd> polls;
    std::vector<std::size_t> owners;
    for (std::size_t k = 0; k < peers_.size(); ++k)
      if (!flying[k].empty()) {
        polls.push_back({peers_[k]->fd, POLLIN, 0});
        owners.push_back(k);
      }
    if (polls.empty()) {
      for (std::size_t job : queue) results[job].unexamined.push_back({files[job].display, "no scan engine answered"});
      break;
    }
    int n = sys::poll(polls.data(), polls.size(), timeout_ms_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      for (std::size_t k : owners) fail(k, "no answer within " + seconds_text(timeout_ms_));
      continue;
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (!polls[i].revents) continue;
      std::size_t k = owners[i];
      Peer& p = *peers_[k];
      char buf[4096];
      ssize_t got = sys::recv(p.fd, buf, sizeof buf, 0);
      if (!p.address.local && p.fd >= 0) quick_ack_fd(p.fd);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        std::string why = !p.pending.empty()
                              ? "it cut its answer off (\"" + display_message(p.pending.substr(0, 200)) + "\")"
                          : got < 0 && errno == ECONNRESET ? std::string("it reset the connection")
                                                           : std::string("it ended the connection without an answer");
        p.pending.clear();
        fail(k, why);
        continue;
      }
      p.pending.append(buf, std::size_t(got));
      std::size_t nul;
      bool foreign = false;
      while (!foreign && (nul = p.pending.find('\0')) != std::string::npos) {
        std::string answer = p.pending.substr(0, nul);
        p.pending.erase(0, nul + 1);
        std::size_t colon = answer.find(": ");
        char* end = nullptr;
        unsigned long id = colon == std::string::npos ? 0 : std::strtoul(answer.c_str(), &end, 10);
        auto it = flying[k].find(unsigned(id));
        if (colon == std::string::npos || end != answer.c_str() + colon || it == flying[k].end()) {
          foreign = true;
          p.pending.clear();
          fail(k, "it is not a clamd: its answer is \"" + display_message(answer.substr(0, 200)) + "\"");
          break;
        }
        std::string reply = answer.substr(colon + 2);
        take_verdict(reply, files[it->second].display, results[it->second]);
        if (ends_with(reply, " ERROR")) spoilt[k] = true;
        flying[k].erase(it);
        ++answered;
      }
      if (!foreign && p.pending.size() > kMaxAnswer) {
        p.pending.clear();
        fail(k, "it is not a clamd: its answer is longer than " + std::to_string(kMaxAnswer) + " bytes");
      }
      // A session that an error answer ended is opened anew once its
      // other answers are in.
      if (!foreign && spoilt[k] && flying[k].empty()) {
        sys::close(p.fd);
        p.fd = -1;
        p.pending.clear();
        spoilt[k] = false;
      }
    }
  }
  return results;
}

// ------------------------------------------------------------- the offers

namespace {

// The system's clamd (Debian's clamav-daemon), offered when no clamd is set.
constexpr const char* kSystemClamd = "/run/clamav/clamd.ctl";
constexpr const char* kSystemClamdVariable = "SCAN_EXE_SYSTEM_CLAMD";
// A clamd ends a scan that takes longer than 120 seconds by default (with
// an alert); an engine silent for longer than that is taken to be stuck.
constexpr int kDefaultTimeout = 150;

bool named(const EngineSettings& s) { return s.clamd.find_first_not_of(" \t") != std::string::npos; }

}  // namespace

// The clamd engines the settings name, when they name any; a wrong
// address or time-out is the settings' error.
Offer offer_named_clamd(Choosing& choosing) {
  Offer offer;
  if (!named(choosing.settings)) return offer;
  int timeout = kDefaultTimeout;
  if (!read_timeout(choosing.settings, timeout, offer.error)) return offer;
  std::vector<ClamdAddress> addresses;
  if (!parse_clamd_addresses(choosing.settings.clamd, addresses, offer.error)) return offer;
  offer.engine = new ClamdEngine(std::move(addresses), timeout);
  offer.silence_ms = timeout * 1000;
  return offer;
}

// With no clamd set: the system's clamd at its local socket
// (SCAN_EXE_SYSTEM_CLAMD names another, or none when empty), when one
// answers there and passes the probes (a clamd that passed them once is
// not probed again: see clamd_engine.h); it is started already. None when
// it is refused (noted for the next offer) or does not answer; a wrong
// time-out is an error only when there is a socket.
Offer offer_system_clamd(Choosing& choosing) {
  Offer offer;
  if (named(choosing.settings)) return offer;
  const char* env = std::getenv(kSystemClamdVariable);
  std::string socket = env ? env : kSystemClamd;
  struct stat st;
  if (socket.empty() || sys::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return offer;
  int timeout = kDefaultTimeout;
  if (!read_timeout(choosing.settings, timeout, offer.error)) return offer;
  std::vector<ClamdAddress> addresses;
  std::string ignored;
  if (!parse_clamd_addresses("unix:" + socket, addresses, ignored)) return offer;
  std::string address = addresses.front().text;
  auto* clamd = new ClamdEngine(std::move(addresses), timeout);
  std::string refusal;
  if (clamd->start(refusal) && clamd->answering()) {
    offer.engine = clamd;
    offer.silence_ms = timeout * 1000;
    return offer;
  }
  if (!refusal.empty()) choosing.refused_clamd = address;
  delete clamd;  // its notices go with it: the next engine scans instead
  return offer;
}

}  // namespace scan
