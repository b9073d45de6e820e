// The launch's side of the look service (look_service.h): the service of
// this build reached, or started when none runs, and the connections to
// it, each carrying the looks of one thread in turn.
#pragma once

#include <memory>
#include <string>

#include "host_tools/scan/verdicts.h"

namespace scan {

class LookClient;

class LookService {
 public:
  // The service of this build, reached, or started and then reached when
  // none runs (one launch at a time starts it, under a lock); null when
  // none is to be had: turned off (SCAN_EXE_LOOK_IDLE=0), no private
  // directory, no socket. `timeout_ms`: the longest the service may keep
  // silent in a look.
  static std::unique_ptr<LookService> reach(int timeout_ms);
  ~LookService();

  // A connection for the looks of one thread at a time (the one made when
  // the service was reached, first); null when none can be had: the
  // service is gone. It never starts a service. Not for several threads
  // at once.
  std::unique_ptr<LookClient> connect();

 private:
  LookService(std::string path, int timeout_ms, int first_fd);
  std::string path_;
  int timeout_ms_;
  int first_fd_;
};

class LookClient {
 public:
  ~LookClient();

  // Looks into `fd` (its offset at 0) as LibclamavEngine::look does, the
  // members going to `verdicts`. False when the service failed or a stop
  // came: `out` is then to be dropped.
  bool look(int fd, const std::string& host_name, const std::string& display, Verdicts& verdicts,
            FileResult& out);

 private:
  friend class LookService;
  LookClient(int fd, int timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}
  int fd_;
  int timeout_ms_;
  bool greeted_ = false;
};

}  // namespace scan
