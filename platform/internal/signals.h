// The end signals of a program in InterruptMode::kEndProgram, shared inside
// the platform layer by the start-up and process code.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace dos::signals {

// The child that is running now: an end signal that arrives is passed on
// to it. Called with every signal blocked.
void child_started(pid_t pid);
void child_ended();
// The same for the program in a slot (programs side by side), which gets
// SIGTERM for a Ctrl-C.
void slot_started(std::size_t slot, pid_t pid);
void slot_ended(std::size_t slot);

// The signals that have a handler of this program (set through init and
// set_break_check): a child goes back to their defaults before it runs.
const sigset_t& caught();

// A Ctrl-C that ends the program: the entries set aside (set_aside in
// dos.h) go back under their own names first.
void put_back_at_interrupt();

}  // namespace dos::signals
