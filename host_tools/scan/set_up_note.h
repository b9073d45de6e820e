// The note on SCAN.EXE's set-up that its report's sixth line carries
// ("Note: TEXT") when it concerns every scan of a run, and that TELMOX says
// once per run on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace scan {

// A load of the signatures that takes longer makes the note say what a
// clamd would spare every launch.
constexpr double kSlowLoadSeconds = 1.0;

// The in-process engine's note: "" when there is none. `bundled_only`: the
// signatures are the bundled test ones; `load_seconds`: how long their load
// took; `refused_clamd`: the system's clamd that answered but failed the
// probes, as "unix:PATH" ("" for none).
inline std::string set_up_note(bool bundled_only, double load_seconds, const std::string& refused_clamd) {
  if (bundled_only)
    return "only the test signatures are loaded: no real virus will be found; install "
           "clamav-freshclam or set SCAN_EXE_DATABASE";
  if (!(load_seconds > kSlowLoadSeconds)) return "";
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", load_seconds);
  std::string note = std::string("loading the signatures took ") + took + " s at this launch, as at every one: ";
  if (!refused_clamd.empty())
    return note + "the clamd at " + refused_clamd +
           " would spare that, but it is refused: set its clamd.conf as the README's \"SCAN.EXE over "
           "clamd\" says";
  return note + "a clamd would spare that; install clamav-daemon and set it up as the README's "
                "\"SCAN.EXE over clamd\" says";
}

}  // namespace scan
