// KALVORIN's main sequence, its title screen, the free-space check and the
// three questions.
#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "settings_maker/disk_space.h"
#include "settings_maker/setup_state.h"

namespace kalvorin {

// Runs the settings maker from start to finish: it checks that the disk and directory can take the
// file, asks the questions, then has the tools located and the settings written. Answers travel
// through this one record: run_dialogue fills the key fields and memory_answer, locate_tools adds
// the two path lines, and write_settings reads them back, so those calls must keep that order.
// Console failures end the run at the point of output or input, so callers get no error to check.
SetupState g_setup;

namespace {

// The title line is 78 characters: the name at its start, the date as its
// last ten.
constexpr char kTitleLine[] =
    "TELMOX KALVORIN"
    "                                                     "
    "1994-02-24";
// sizeof counts the terminating NUL, hence the 1 taken off: 15 characters of name, 53 blanks and
// 10 of date make 78.
static_assert(sizeof(kTitleLine) - 1 == 78, "the title line is 78 characters");
constexpr char kOwnershipLine[] = "Copyright (C) 1994 The TELMOX developers";

constexpr char kYesNo[] = "yYnN";
constexpr char kDigits[] = "0123456789";

// The dialogue's texts.
constexpr char kMemoryQuestion1[] =
    "Would you like to extend the verification to your computer's memory";
constexpr char kMemoryQuestion2[] = "when using TELMOX [Y/N]: ";
constexpr char kYesNoError[] = "Out of range. Choice is limited to 'Y' or 'N'";
constexpr char kPauseQuestion1[] =
    "TELMOX can put a short pause after each important information screen";
constexpr char kPauseQuestion2[] =
    "when a problem is encountered. Do you wish to put such a pause ?";
constexpr char kPauseQuestion3[] = "Enter your choice now [0..9 sec.]: ";
constexpr char kPauseError[] = "Out of range. Choice must be within 0 to 9 seconds :";
constexpr char kSummaryHeading[] = "Here are your choices";
constexpr char kSummaryMemory[] = "Verification of the computer's memory upon use of TELMOX: ";
constexpr char kSummaryPause[] = " seconds pause between each info screen by TELMOX";
constexpr char kConfirmQuestion[] = "Continue with these values ? [Y/N]: ";

constexpr char kLineEnd[] = "\r\n";

bool is_yes(char key) { return key == 'y' || key == 'Y'; }

}  // namespace

void say(const char* text) {
  dos::Error e = dos::console_write(text);
  if (e != dos::kOk) dos::fatal_io_error(e, "console output");
}

void say_line(const char* text) {
  say(text);
  say(kLineEnd);
}

void show_title_screen() {
  dos::Error e = dos::console_clear();
  if (e != dos::kOk) dos::fatal_io_error(e, "console clear");
  say_line(kTitleLine);
  say_line(kOwnershipLine);
  say_line("");
}

// 51200 free bytes give 50 kilobytes and pass; 51199 truncate to 49, which prints the error line
// and ends the run with code 1.
void check_disk_space() {
  std::int64_t kilobytes = free_kilobytes(dos::free_disk_space());
  if (space_enough(kilobytes)) return;
  say_line(space_error_line(kilobytes).c_str());
  dos::terminate(1);
}

char read_choice(const char* accepted, const char* error_text) {
  for (;;) {
    std::uint8_t code = 0;
    dos::Error e = dos::read_key(code);
    if (e != dos::kOk) dos::fatal_io_error(e, "key input");
    // The echo: a blank, the key as it came, a line end.
    const char echo[4] = {' ', char(code), '\r', '\n'};
    // The length is passed because echo has no terminating NUL.
    e = dos::console_write(echo, sizeof echo);
    if (e != dos::kOk) dos::fatal_io_error(e, "console output");
    // strchr also finds the string's terminating NUL, so without the first test a code of 0 would
    // pass as an accepted key.
    if (code != 0 && std::strchr(accepted, char(code)) != nullptr) return char(code);
    // No line end follows, so the echo of the next key lands on the same line as this text.
    say(error_text);
  }
}

void run_dialogue() {
  for (;;) {
    // Reset on each round: after a "Y" here and a refusal at the confirmation, a later "N" would
    // otherwise still show and save "YES".
    g_setup.memory_answer = "NO";

    show_title_screen();
    say_line(kMemoryQuestion1);
    say(kMemoryQuestion2);
    g_setup.memory_key = read_choice(kYesNo, kYesNoError);

    show_title_screen();
    say_line(kPauseQuestion1);
    say_line(kPauseQuestion2);
    say(kPauseQuestion3);
    g_setup.pause_digit = read_choice(kDigits, kPauseError);

    show_title_screen();
    if (is_yes(g_setup.memory_key)) g_setup.memory_answer = "YES";
    say_line(kSummaryHeading);
    say_line("");
    say(kSummaryMemory);
    say_line(g_setup.memory_answer.c_str());
    const char digit[2] = {g_setup.pause_digit, '\0'};
    say(digit);
    say_line(kSummaryPause);
    say_line("");
    say(kConfirmQuestion);
    g_setup.confirm_key = read_choice(kYesNo, kYesNoError);
    if (is_yes(g_setup.confirm_key)) return;
  }
}

}  // namespace kalvorin

int main(int argc, char** argv) {
  dos::init(argc, argv, dos::InterruptMode::kIgnore);
  dos::set_break_check(false);
  kalvorin::check_disk_space();
  kalvorin::check_settings_writable();
  kalvorin::run_dialogue();
  // Fills scanner_line and archiver_line, which write_settings puts out as the first two lines.
  kalvorin::locate_tools();
  kalvorin::write_settings();
  kalvorin::say_settings_written();
  dos::set_break_check(true);
  dos::terminate(0);
}
