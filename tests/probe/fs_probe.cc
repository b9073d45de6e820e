// Runs the file-system services of the platform layer in a loop, in its
// current directory, for the check that they allocate no heap memory after
// init():  fs_probe ROUNDS
// Prints "ok" or the first failure.
#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/host_paths.h"

namespace {

bool check(dos::Error e, const char* what) {
  if (e == dos::kOk) return true;
  std::printf("%s failed: %u\n", what, unsigned(e));
  return false;
}

bool round_trip() {
  const char* work = "\xBA\xB3\xB3\xBA\xBA\xBA\xB3\xBA.\xB0\xB1\xB2";
  if (!check(dos::make_directory(work), "make_directory")) return false;
  if (!check(dos::change_directory(work), "change_directory")) return false;
  const char* names[] = {"a long file name.text", "Another Long Name.txt", "SHORT.TXT"};
  for (const char* name : names) {
    dos::TextFile f;
    if (!check(dos::create(f, name), "create")) return false;
    if (!check(dos::write(f, "line one\r\nline two\r\n\x1A", 21), "write")) return false;
    if (!check(dos::close(f), "close")) return false;
  }
  dos::TextFile f;
  if (!check(dos::open_append(f, "SHORT.TXT"), "open_append")) return false;
  if (!check(dos::lock_exclusive(f), "lock_exclusive")) return false;
  if (!check(dos::write(f, "more\r\n", 6), "write")) return false;
  if (!check(dos::close(f), "close")) return false;
  if (!check(dos::open_read(f, "short.txt"), "open_read")) return false;
  Text<80> line;
  bool eof = false;
  while (check(dos::at_eof(f, eof), "at_eof") && !eof)
    if (!check(dos::read_line(f, line), "read_line")) return false;
  char c;
  if (!check(dos::read_char(f, c), "read_char") || !check(dos::close(f), "close")) return false;

  Text<255> text;
  if (!check(dos::current_directory(text), "current_directory")) return false;
  if (!check(dos::program_directory(text), "program_directory")) return false;
  dos::environment("PATH", text);
  dos::environment("HOME", text);
  if (dos::free_disk_space() < 0) return check(dos::kHardwareFailure, "free_disk_space");
  char host[4096];
  if (!check(dos::host_path("ANOTHE~1.TXT", host, sizeof host), "host_path")) return false;
  if (!check(dos::dos_path_of_host(host, text), "dos_path_of_host")) return false;

  // Two searches at once, then the emptying one.
  dos::SearchRec outer, inner;
  dos::Error e = dos::find_first("*.T*", dos::kAttrArchive, outer);
  for (; e == dos::kOk; e = dos::find_next(outer)) {
    dos::Error i = dos::find_first("..\\*.*", dos::kAttrDirectory, inner);
    while (i == dos::kOk) i = dos::find_next(inner);
  }
  for (e = dos::find_first("*.*", dos::kAttrArchive, outer); e == dos::kOk; e = dos::find_next(outer))
    if (!check(dos::delete_file(outer.name), "delete_file")) return false;
  if (!check(dos::change_directory(".."), "change_directory ..")) return false;
  return check(dos::remove_directory(work), "remove_directory");
}

}  // namespace

int main(int argc, char** argv) {
  dos::init(argc, argv, dos::InterruptMode::kIgnore);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  for (int i = 0; i < rounds; ++i)
    if (!round_trip()) dos::terminate(1);
  std::printf("ok");
  std::fflush(stdout);
  dos::terminate(0);
}
