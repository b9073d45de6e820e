// How SCAN.EXE chooses its engine. The settings come from SCAN.CFG beside
// the program, with the environment in front of it; then the engines of
// SCAN_ENGINES are offered in their order, and the first offer that gives
// an engine, or finds the settings wrong, decides.
//
// A further engine is one more file, which implements Engine (engine.h)
// and defines its offer, `Offer offer_NAME(Choosing&)`, and one more line
// ENGINE(NAME) below, in the place of its turn.
#pragma once

#include <string>

#include "host_tools/scan/engine.h"

namespace scan {

// SCAN.CFG beside the program: lines "NAME=VALUE" (CLAMD, TIMEOUT), blank
// lines and lines beginning with "#" or ";"; SCAN_EXE_CLAMD and
// SCAN_EXE_CLAMD_TIMEOUT stand in front of its lines.
struct EngineSettings {
  std::string clamd;    // clamd addresses, "unix:PATH" or "tcp:HOST:PORT", separated by commas
  std::string timeout;  // seconds an engine may keep silent before it is left out
};

// What an offer is given, and what it leaves for the offers after it.
struct Choosing {
  EngineSettings settings;
  std::string refused_clamd;  // the system's clamd that answered but failed the probes ("unix:PATH")
};

struct Offer {
  Engine* engine = nullptr;  // the engine offered; null: none from this offer
  std::string error;         // the settings are wrong: no engine is used at all
  // The longest the engine may keep silent, and the look after it (the
  // look service) with it.
  int silence_ms = 0;
};

// The engines in the order they are offered.
#define SCAN_ENGINES(ENGINE)                                                                 \
  ENGINE(named_clamd)  /* clamd_engine.cc: the clamd engines the settings name */           \
  ENGINE(system_clamd) /* clamd_engine.cc: the system's clamd, answering and probed */      \
  ENGINE(in_process)   /* libclamav_engine.cc: the engine library, in this process */

#define SCAN_ENGINE_OFFER(name) Offer offer_##name(Choosing& choosing);
SCAN_ENGINES(SCAN_ENGINE_OFFER)
#undef SCAN_ENGINE_OFFER

// The engine the settings choose, not started yet (an offer may have
// started it to see whether it can be used); its error when none can be.
Offer choose_engine();

// The directory of SCAN.EXE's program file.
std::string program_dir();

// The time-out setting in seconds, `seconds` left as it is when there is
// none; false with `error` set when it is not a number of seconds.
bool read_timeout(const EngineSettings& settings, int& seconds, std::string& error);

}  // namespace scan
