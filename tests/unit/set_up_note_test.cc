// SCAN.EXE's note on its set-up: the test signatures first, else a load
// slower than a second, with the system's clamd named when it was refused.
#include "host_tools/scan/set_up_note.h"

#include <gtest/gtest.h>

namespace {

TEST(SetUpNote, TestSignaturesFirstThenASlowLoadAndTheRefusedClamd) {
  const std::string test_only =
      "only the test signatures are loaded: no real virus will be found; install clamav-freshclam or set "
      "SCAN_EXE_DATABASE";
  const std::string slow = "loading the signatures took 1.5 s at this launch, as at every one: ";
  struct Case {
    bool bundled;
    double seconds;
    std::string refused;
    std::string note;
  } cases[] = {
      {true, 0.012, "", test_only},
      {true, 3.0, "", test_only},
      {false, 0.9, "", ""},
      {false, 1.0, "unix:/run/clamav/clamd.ctl", ""},
      {false, 1.5, "",
       slow + "a clamd would spare that; install clamav-daemon and set it up as the README's \"SCAN.EXE over "
              "clamd\" says"},
      {false, 1.5, "unix:/run/clamav/clamd.ctl",
       slow + "the clamd at unix:/run/clamav/clamd.ctl would spare that, but it is refused: set its clamd.conf "
              "as the README's \"SCAN.EXE over clamd\" says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " " + c.refused);
    EXPECT_EQ(scan::set_up_note(c.bundled, c.seconds, c.refused), c.note);
    // TELMOX takes a report line of 255 characters; "Note: " comes first.
    EXPECT_LE(c.note.size() + 6, 255u);
  }
}

}  // namespace
