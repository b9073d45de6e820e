// What an engine that shows nothing of what it finds inside a file (clamd
// answers one word per file) needs to see as much as the in-process engine:
// the containers it cannot open, at every layer. It is the same libclamav
// build as in process, so it calls them clean unopened: a RAR attached to
// a mail, inside a PDF or a ZIP, say.
//
// After the engine called a file clean, the in-process engine without
// signatures looks into it the way scan() goes through a file in process
// (every layer it opens: archives, mail, documents, ...): a container the
// engine lacks is unpacked by the second unpacker and every member goes to
// the engine as a file of its own, named `FILE/.../member`, then is looked
// into in turn. What the look cannot examine in full (encrypted members,
// layers beyond the limits, what the second unpacker cannot open) is "not
// examined", as in process. One budget per scanned file: the engine's
// limits.
// A file the engine found infected or did not examine in full keeps the
// engine's result: its outcome is not clean already (with the look service
// it may be looked into while the engine scans it, but that look is
// dropped).
//
// The looks go to the look service (look_service.h) when the walk is given
// one: the engine library then never loads in the launch. Without one, or
// once it fails, they are made in process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_tools/scan/engine.h"
#include "host_tools/scan/libclamav_engine.h"
#include "host_tools/scan/look_client.h"
#include "host_tools/scan/verdicts.h"

namespace scan {

class ContainerWalk : public Engine {
 public:
  // `engine` (taken over) and the look service to use, or null for none;
  // nothing starts here.
  ContainerWalk(Engine* engine, std::unique_ptr<LookService> service);
  ~ContainerWalk() override;

  // Starts the engine. Without the look service, the engine that looks
  // into files starts first, in a thread of its own while the engine
  // starts (the engine library and its compile), and is waited for when
  // the first file needs it.
  bool start(std::string& error) override;
  std::string describe() const override { return engine_->describe(); }
  bool looks_inside() const override { return true; }
  FileResult scan(int fd, const std::string& host_name, const std::string& display) override;
  std::vector<FileResult> scan_all(const std::vector<File>& files) override;
  std::vector<std::string> take_notices() override { return engine_->take_notices(); }
  void finish() override;
  // Waits until the looker's thread is done (started or failed).
  void join_looker();

 private:
  // scan_all() with the look service: each file looked into while the
  // engine scans it.
  std::vector<FileResult> scan_all_looking_ahead(const std::vector<File>& files);
  // Looks into a file that the engine called clean; what the look unpacks
  // goes to `verdicts` (the engine's, one request at a time).
  void walk(int fd, const std::string& host_name, const std::string& display, FileResult& result,
            Verdicts& verdicts);
  // Waits for the looker's start; false when it failed (looker_error_).
  bool looker_ready();
  void start_looker();
  // A connection to the look service for one look, given back after it;
  // null when the service is not (or no longer) to be used.
  std::unique_ptr<LookClient> take_client();
  void give_back(std::unique_ptr<LookClient> client);
  bool using_service();
  // The service failed (or the scan is over): this look and every one after
  // it in process.
  void leave_service();
  // Connections to the look service until `count` are idle.
  void connect_ahead(std::size_t count);

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<LookService> service_;  // kept while the looks go to it
  LibclamavEngine looker_;
  std::thread looker_start_;
  bool looker_started_ = false;
  bool looker_in_line_ = false;  // no thread for it: started when first needed
  std::string looker_error_;
  std::mutex looker_lock_;
  bool using_service_ = false;  // looks go to the look service
  std::mutex clients_lock_;
  std::vector<std::unique_ptr<LookClient>> clients_;  // idle connections to it
};

}  // namespace scan
