// KALVORIN, the settings maker: its one program-wide record and the
// operations that work on it.
//
// The program checks the free disk space and that TELMOX.INI can be
// written into the current directory, asks whether TELMOX's first scan is
// to include the memory and how long TELMOX pauses after its information
// screens, looks for ARJ.EXE and SCAN.EXE along PATH and beside itself,
// and writes TELMOX.INI into the current directory.
#pragma once

#include "platform/base/fixed_text.h"

namespace kalvorin {

struct SetupState {
  Text<3> memory_answer;   // "YES" or "NO": line 3 behind the key
  char memory_key = 0;     // the key taken at the memory question
  char pause_digit = 0;    // the key taken at the pause question: line 4
  char confirm_key = 0;    // the key taken at the confirmation
  Text<255> scanner_line;  // line 1: SCAN.EXE's full path or its placeholder
  Text<255> archiver_line; // line 2: ARJ.EXE's full path or its placeholder
};

extern SetupState g_setup;

// The dialogue (setup_dialogue.cc).
void show_title_screen();
void check_disk_space();
void run_dialogue();
char read_choice(const char* accepted, const char* error_text);

// Tool location and the settings file (tool_location.cc).
// Ends the run with the fatal I/O error, saying why on standard error,
// when TELMOX.INI cannot be written in the current directory.
void check_settings_writable();
void locate_tools();
void write_settings();
// One line on standard error naming the file written.
void say_settings_written();

// Console output; a failure is the fatal I/O error.
void say(const char* text);
void say_line(const char* text);

}  // namespace kalvorin
