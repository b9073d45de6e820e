// The fault hook of the fault-injecting build (internal/host_calls.h), for
// a table of host calls outside the layer: the tool adapters' own
// (host_tools/host_calls.h). Their calls are counted with the layer's, in
// one sequence, so that DOS_FAULT's call N is the Nth host call of the
// program, whoever makes it; a row named as one of the layer's counts as
// that row (":open" reaches every open), and DOS_FAULT_TRACE names each.
// Only in the fault-injecting build (dosplatform_faults).
#pragma once

#ifdef DOS_FAULT_INJECTION

namespace dos::fault_hook {

// Adds the rows of such a table, by their names (kept, not copied; at most
// 128), before init() arms the plan, so that DOS_FAULT may name them.
void add_rows(const char* const* names, unsigned count);

// Counts one call of row `row` of that table; true when it is to fail
// (errno is set then).
bool inject(unsigned row);

}  // namespace dos::fault_hook

#endif
