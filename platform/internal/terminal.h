// The console's terminal, shared inside the platform layer by the start-up,
// signal and process code.
#pragma once

namespace dos::terminal {

// Opens the console: the controlling terminal (/dev/tty) when the process
// has one, else standard output and standard input.
void open();

// Leaves raw mode if a key read is under way. Safe in a signal handler.
void restore();

}  // namespace dos::terminal
