// The program-wide record and the settings, alive for the whole run.

#include "verifier/run_state.h"

RunState run;
settings::Settings ini;
