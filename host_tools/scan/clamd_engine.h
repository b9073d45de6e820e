// SCAN.EXE over running clamd engines: one or several, each reached by a
// local socket or by TCP, named by addresses "unix:PATH" and
// "tcp:HOST:PORT".
//
// Each engine gets one session (IDSESSION) per launch. Before it is used,
// it is asked its VERSION and probed with two made-up archives: an
// encrypted Zip member and Zip archives nested deeper than its recursion
// limit. A clamd set up to call those clean (its defaults do) would call
// clean what it never examined, so it is refused with the settings to
// change. A clamd on this machine is probed once: the same clamd process
// is known again by its record (trusted_clamd.h).
//
// Over a local socket a file is handed over by its open descriptor
// (FILDES); over TCP its bytes are streamed (INSTREAM), and a file beyond
// the engine's stream limit is "not examined". The files of a scan go to
// the engines in turn; an engine that refuses the connection, resets it,
// cuts an answer off or stops answering within the time allowed is left
// out and the file goes to the next one. When none is left, a file is "not
// examined: no scan engine answered".
//
// clamd answers one word per file: it names no member, shows nothing of
// the layers inside a file and has no alert for garbled ARJ members. So
// SCAN.EXE never uses it alone: ContainerWalk (container_walk.h) looks into
// every file it calls clean.
#pragma once

#include <string>
#include <vector>

#include "host_tools/scan/clamd_address.h"
#include "host_tools/scan/engine.h"

namespace scan {

class ClamdEngine : public Engine {
 public:
  ClamdEngine(std::vector<ClamdAddress> addresses, int timeout_seconds);
  ~ClamdEngine() override;

  // Opens a session with every engine and probes it. False when an engine
  // answers but is not a clamd or is set up to call unexamined files clean;
  // engines that do not answer are left out (see the notices). Once it
  // has succeeded, a further call does nothing.
  bool start(std::string& error) override;
  // After start(): an engine answered and holds its session.
  bool answering() const;
  std::string describe() const override;
  // clamd answers one word a file.
  bool looks_inside() const override { return false; }
  FileResult scan(int fd, const std::string& host_name, const std::string& display) override;
  // Several files at a time go to each engine in its session (the engine
  // scans them side by side and answers in any order): by descriptor over
  // a local socket, small files (up to 64 KiB) also over TCP.
  std::vector<FileResult> scan_all(const std::vector<File>& files) override;
  std::vector<std::string> take_notices() override;
  void finish() override;

 private:
  struct Peer;
  struct Source;
  // kForeign: an answer no clamd gives.
  enum class Answer { kReply, kFailed, kForeign, kInterrupted };
  bool open_session(Peer& p, std::string& refusal);
  void leave_out(Peer& p, const std::string& why);
  Answer request(Peer& p, const char* command, int pass_fd, const Source* stream, std::string& reply);
  Answer scan_on(Peer& p, int fd, const Source* stream, std::string& reply);

  bool send_fildes(Peer& p, int fd, std::string& why);
  bool send_small_stream(Peer& p, const std::string& data, std::string& why);
  bool send_whole(Peer& p, const char* data, std::size_t size, int pass_fd, std::string& why);
  // How a send ended: all sent, an answer came first, the engine refused
  // the bytes, took none for its time-out, the wait failed, or a stop came.
  enum class Sent { kAll, kAnswered, kRefused, kStalled, kWaitFailed, kInterrupted };
  Sent send_all(Peer& p, const char* data, std::size_t size, int pass_fd, bool until_answer, int& error);

  std::vector<Peer*> peers_;
  int timeout_ms_;
  std::size_t next_ = 0;
  bool started_ = false;
  std::vector<std::string> notices_;
};

}  // namespace scan
