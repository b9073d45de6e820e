// A small program on the platform layer for the tests that need one in a
// process of its own (the console, keys, signals, the end of the program).
//   dos_probe args ...            prints argument_count and each argument's bytes in hex
//   dos_probe write HEX           console_write of the bytes, then console_clear
//   dos_probe keys                reads keys until "q" or the end of input; shows each code
//   dos_probe fatal ERROR PLACE   fatal_io_error
//   dos_probe wait end|ignore MS  "ready", then delay(MS) under that Ctrl-C mode
//   dos_probe run end|ignore PATH WORDS...  exec_program; prints launch error and status word
//                                 (then stays DOS_PROBE_LINGER_MS, as a caller that goes on)
// Results go to standard output, markers to the console.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos.h"

namespace {

std::string from_hex(const char* hex) {
  std::string bytes;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    bytes += char(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16));
  return bytes;
}

void say(const std::string& s) { std::fputs(s.c_str(), stdout); std::fflush(stdout); }

dos::InterruptMode mode_of(const char* word) {
  return std::strcmp(word, "end") == 0 ? dos::InterruptMode::kEndProgram
                                       : dos::InterruptMode::kIgnore;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "wait" || cmd == "run") {
    if (argc < 4) return 64;
    dos::init(argc, argv, mode_of(argv[2]));
  } else {
    dos::init(argc, argv, dos::InterruptMode::kIgnore);
  }
  dos::set_break_check(false);

  if (cmd == "args") {
    std::string line = std::to_string(dos::argument_count());
    for (int n = 1; n <= dos::argument_count() + 1; ++n) {
      Text<255> a;
      dos::argument(n, a);
      line += " [";
      char hex[4];
      for (std::size_t i = 0; i < a.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", unsigned(static_cast<unsigned char>(a[i])));
        line += hex;
      }
      line += "]";
    }
    say(line);
  } else if (cmd == "write" && argc > 2) {
    std::string bytes = from_hex(argv[2]);
    say("write=" + std::to_string(dos::console_write(bytes.data(), bytes.size())));
    say(" clear=" + std::to_string(dos::console_clear()));
  } else if (cmd == "keys") {
    std::string ready = "pid=" + std::to_string(getpid()) + " ready\r\n";
    dos::console_write(ready.c_str());
    for (;;) {
      std::uint8_t code = 0;
      dos::Error e = dos::read_key(code);
      if (e) {
        say("end=" + std::to_string(e) + "\n");
        break;
      }
      std::string shown = "[" + std::to_string(code) + "]";
      dos::console_write(shown.c_str());
      if (code == 'q') break;
    }
    termios t;
    if (tcgetattr(0, &t) == 0)
      say(std::string("icanon=") + ((t.c_lflag & ICANON) ? "1" : "0") +
          " echo=" + ((t.c_lflag & ECHO) ? "1" : "0") + " isig=" + ((t.c_lflag & ISIG) ? "1" : "0"));
  } else if (cmd == "fatal" && argc > 3) {
    dos::fatal_io_error(dos::Error(std::atoi(argv[2])), argv[3]);
  } else if (cmd == "wait") {
    dos::console_write("ready\r\n");
    dos::delay(std::uint32_t(std::atoi(argv[3])));
    dos::console_write("done\r\n");
  } else if (cmd == "run" && argc > 3) {
    dos::Error e = dos::exec_program(argv[3], argv + 4, std::size_t(argc - 4));
    say("launch=" + std::to_string(e) + " word=" + std::to_string(dos::exit_status()));
    dos::console_write("after\r\n");
    if (const char* linger = std::getenv("DOS_PROBE_LINGER_MS")) dos::delay(std::uint32_t(std::atoi(linger)));
  } else {
    return 64;
  }
  dos::set_break_check(true);
  dos::terminate(0);
}
