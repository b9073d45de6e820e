// The path a fatal I/O error takes, below everything that can meet one:
// its stamp in the log, the reason of a verdict it cuts short, the files
// of the user's put back under the report's name. Nothing here calls back
// into the operations that check their results (check() ends here), so
// the verifier's files depend on this one and it on none of theirs.
#pragma once

#include "verifier/run_state.h"

// "hh:mm:ss  On: mm/dd/yyyy", the clock read before the calendar.
void append_time_and_date(Text<512>& out);
