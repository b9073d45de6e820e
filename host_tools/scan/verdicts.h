// Where a look into a file (LibclamavEngine::look) takes its verdicts on
// the members it unpacks: an engine that has not seen them, asked one
// member at a time. The walk after clamd (container_walk.h) gives clamd's;
// the look service (look_service.h) asks the launch that sent the file.
#pragma once

#include <string>

#include "host_tools/scan/scan_result.h"

namespace scan {

class Verdicts {
 public:
  virtual ~Verdicts() = default;

  // The verdict on the open member `fd`, named `host_name` on the host and
  // `display` in the results. The member's offset may move.
  virtual FileResult verdict(int fd, const std::string& host_name, const std::string& display) = 0;
};

}  // namespace scan
