// telmox --version (or -V): TELMOX's version, then, for ARJ.EXE and SCAN.EXE
// as TELMOX.INI names them, what each says of itself and of its own tools
// when started with --version, on standard output:
//
//   TELMOX 2.21
//   ARJ.EXE: C:\USR\LIB\TELMOX\ARJ.EXE
//     ARJ.EXE 1.0, archiver adapter over arj
//     arj: ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.
//   SCAN.EXE: C:\USR\LIB\TELMOX\SCAN.EXE
//     SCAN.EXE 1.0, virus scanner adapter over libclamav
//     libclamav 1.4.6
//
// A tool that cannot be started or tells nothing is said so in its place.
// Nothing is written to the log and no work directory is made; the run
// ends with exit code 0.

#include "platform/base/decimal.h"
#include "verifier/run_state.h"
#include "verifier/settings_reader.h"

namespace {

constexpr char kVersionLine[] = "TELMOX 2.21";

// What a tool writes on standard output for its version.
char g_said[4096];

void say(const Text<512>& line) {
  // Standard output that takes nothing more leaves nothing to tell.
  if (dos::output_write(line) != dos::kOk) dos::terminate(0);
}

Text<512> indented(const char* text) {
  Text<512> line = "  ";
  line.append(text);
  line.append('\n');
  return line;
}

const char* launch_failure(dos::Error e) {
  switch (e) {
    case dos::kFileNotFound: return "not found";
    case dos::kPathNotFound: return "the path to it is not found";
    default: return nullptr;
  }
}

// The tool's lines, indented; control bytes other than line ends are shown
// as "?", so nothing it says acts on the terminal.
void say_lines(const char* text, std::size_t n) {
  Text<512> line;
  for (std::size_t i = 0; i <= n; ++i) {
    char c = i < n ? text[i] : '\n';
    if (c == '\n') {
      if (!line.empty()) say(indented(line.c_str()));
      line.clear();
    } else if (c != '\r') {
      auto byte = static_cast<unsigned char>(c);
      line.append(byte < 0x20 || byte == 0x7F ? '?' : c);
    }
  }
}

void show_tool(const char* name, const Text<255>& path) {
  Text<512> heading = name;
  heading.append(": ");
  heading.append(path);
  heading.append('\n');
  say(heading);
  const char* words[] = {"--version"};
  std::size_t len = 0;
  dos::Error e = dos::exec_program_output(path.c_str(), words, 1, g_said, sizeof g_said, len);
  if (e != dos::kOk) {
    Text<512> why;
    if (const char* text = launch_failure(e)) {
      why = text;
    } else {
      why = "cannot be started (DOS error ";
      append_decimal(why, e);
      why.append(')');
    }
    say(indented(why.c_str()));
    return;
  }
  std::uint16_t status = dos::exit_status();
  say_lines(g_said, len);
  if (status == 0 && len > 0) return;
  Text<512> end;
  if (status > 0xFF) {
    end = "ended by signal ";
    append_decimal(end, status & 0xFF);
  } else {
    end = len == 0 ? "told no version (exit code " : "(exit code ";
    append_decimal(end, status);
    end.append(')');
  }
  say(indented(end.c_str()));
}

}  // namespace

void show_versions() {
  Text<512> line = kVersionLine;
  line.append('\n');
  say(line);
  Text<270> path = run.home_dir;
  path.append(settings::kFileName);
  dos::Error e = dos::open_read(run.settings_file, path.c_str());
  if (e == dos::kOk) e = settings::read(run.settings_file, ini);
  if (run.settings_file.mode != dos::FileMode::kClosed) (void)dos::close(run.settings_file);
  if (e != dos::kOk) {
    Text<512> why = settings::kFileName;
    why.append(" cannot be read in ");
    why.append(run.home_dir.empty() ? "the current directory" : run.home_dir.c_str());
    why.append(" (DOS error ");
    append_decimal(why, e);
    why.append("): the tools it names are not known\n");
    say(why);
    dos::terminate(0);
  }
  show_tool("ARJ.EXE", ini.archiver_path);
  show_tool("SCAN.EXE", ini.scanner_path);
  dos::terminate(0);
}
