// A fresh world for one TELMOX run: a home directory holding a copy of the
// program and its TELMOX.INI, a start directory, and the fake ARJ.EXE and
// SCAN.EXE in a tools directory; plus the expected screens and log entries.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "tests/support/harness.h"

namespace telmox_test {

inline const std::string kCrLf = "\r\n";

// Each text followed by a line end.
inline std::string lines(std::initializer_list<std::string> texts) {
  std::string s;
  for (const std::string& t : texts) s += t + kCrLf;
  return s;
}

// The work directory's name as the host spells it.
inline const std::string kWorkDir = "\u2551\u2502\u2502\u2551\u2551\u2551\u2502\u2551.\u2591\u2592\u2593";

inline const std::string kNoMemoryOptions = " . /a/nobreak/nomem/nopause/noexpire/report ..\\report.vir";
inline const std::string kMemoryOptions = " . /a/m/chkhi/nobreak/nopause/noexpire/report ..\\report.vir";

// ---------------------------------------------------------------- screens

inline const std::string kBanner = lines({
    "",
    "TELMOX 2.21          The virus detector for ARJed files             94-02-24",
    "Copyright (C) 1994 The TELMOX developers",
    "",
});

// The free memory figure of two screens is masked as "N".
inline const std::string kFreeMemoryLine = "     Free memory: N bytes.";

inline const std::string kNoVirusesScreen = lines({
    "", "", "   - No viruses we're encountered in the archive.", "", "Verification done.", ""});

inline std::string viruses_found_screen(const std::string& home_dos) {
  return lines({"", "", "   - One or many virii we're discovered in the archive.",
                "     Consult at once the file TELMOX.LOG", "     in the directory " + home_dos, ""});
}

inline const std::string kScanAbortedScreen = lines({
    "", "", "   - There was an abnormal termination of SCAN.EXE.",
    "     Verify the integrity of your copy of SCAN.EXE.", "",
    "     It is also possible that you do not have enough free",
    "     memory left to execute SCAN.EXE \"Not enough Memory\".", "", kFreeMemoryLine, ""});

inline const std::string kNoFileGivenScreen = lines({
    "    - ERROR(4) : No file specified            For help type [TELMOX /?]", ""});

inline const std::string kUsageScreen =
    lines({"Usage: TELMOX [filename.ext]", "Default extension: .ARJ", "", "", ""});

inline const std::string kArchiveNotFoundScreen = lines({
    "", "", "    - ERROR(1):ARJ.EXE was not able to find the specified archive.",
    "               Verify if the filename entered is correctly spelled.", "",
    "               It is also possible that the archive is protected",
    "               by a password \"File is password encrypted\".", ""});

inline const std::string kArchiverFatalScreen = lines({
    "", "", "    - ERROR(2):ARJ.EXE has encountered a fatal error.",
    "               Verify that your copy of ARJ.EXE is",
    "               not corrupted or damaged in any way.", "",
    "               It is also possible that the treated archive",
    "               is corrupted or damaged (\"Bad header\").", ""});

inline const std::string kCrcScreen = lines({
    "", "", "   - One or many files failed ARJ' CRC test.", "     Those files are probably unusable.",
    "", "   - Also verify your copy of ARJ.EXE if this type of",
    "     error happens BEFORE the opening of the archive.", ""});

inline const std::string kDiskFullScreen = lines({
    "", "", "   - ERROR(5):The disk is full or write protected.",
    "              You need at least two times the size of the archive treated",
    "              in free space on your disk to proceed with the verification.", ""});

inline const std::string kCannotOpenScreen =
    lines({"", "", "   - ERROR(6):ARJ could not open the specified file.", ""});

inline const std::string kArchiverMemoryScreen = lines({
    "", "", "   - ERROR(8):Not enough free memory to process the archive.", "", kFreeMemoryLine, ""});

inline const std::string kNotArjScreen =
    lines({"", "", "   - ERROR(9):The archive is not of the type ARJ.", ""});

// missing: the text between the blanks, e.g. "ARJ.EXE".
inline std::string not_found_screen(const std::string& missing) {
  const std::string item = " " + missing + " ";
  return lines({"", "", "   - ERROR(10): " + item + " not found. Verify the path leading to",
                "                " + item + " or if the name is correctly typed.", "",
                "                 In the case of SCAN.EXE or ARJ.EXE verify that",
                "                 their path is correct in the TELMOX.INI file.", "",
                "                 It's also possible that the file is password encrypted"});
}

inline std::string bad_path_screen(const std::string& missing) {
  return lines({"", "", "   - ERROR(11):The access path to  " + missing + " is not valid.",
                "               Verify your TELMOX.INI file."});
}

inline std::string no_settings_screen(const std::string& home_dos) {
  return lines({"   - ERROR(12):the file TELMOX.INI could not be found.",
                "     Verify that TELMOX.INI is found within the directory", "     " + home_dos});
}

// Replaces the figure of every "Free memory: " line by "N" (after checking
// that it is a plain decimal number).
inline std::string mask_free_memory(const std::string& console) {
  static const std::regex figure("     Free memory: ([0-9]+) bytes\\.");
  std::string s = console;
  std::smatch m;
  std::string out;
  while (std::regex_search(s, m, figure)) {
    EXPECT_TRUE(m[1].str().size() == 1 || m[1].str()[0] != '0') << "padded figure " << m[1];
    out += m.prefix().str() + kFreeMemoryLine;
    s = m.suffix().str();
  }
  return out + s;
}

// ---------------------------------------------------------------- log

// Stamps are masked to this form once their format has been checked.
inline const std::string kStamp = "hh:mm:ss  On: mm/dd/yyyy";

inline std::string session_header() { return kCrLf + "Session start: " + kStamp + kCrLf; }
inline std::string parameter_line(const std::string& spec) {
  return "Verification parameter : " + spec + kCrLf;
}
inline std::string heading(const std::string& name) {
  return kCrLf + "]] Verification of file: " + name;
}
inline std::string extracted(const std::string& name) {
  size_t dots = name.size() < 12 ? 13 - name.size() : 1;
  return std::string(dots, '.') + "........[\xFB]" + kCrLf;
}
inline std::string failure_block(const std::string& reason) {
  return kCrLf + "Error encountered at: " + kStamp + kCrLf + reason + kCrLf;
}
inline const std::string kFailedResult = kCrLf;
inline const std::string kEndBlock = kCrLf + "[End of report]" + kCrLf + kCrLf;

// Masks every time and date stamp of a log to kStamp. Each must be a real
// time and date, from 1980 on (the first year DOS knows, and the date a
// clock that cannot be read gives); `bad` gets what is wrong with the first
// one that is not, or with a stamp keyword not followed by a whole stamp.
inline std::string mask_stamps(const std::string& log, std::string& bad) {
  static const std::regex stamp(
      "(Session start: |Error encountered at: )"
      "([0-9]{2}):([0-9]{2}):([0-9]{2})  On: ([0-9]{2})/([0-9]{2})/([0-9]{4})");
  bad.clear();
  std::string s = log, out;
  std::smatch m;
  while (std::regex_search(s, m, stamp)) {
    auto field = [&](int i) { return std::stoi(m[i]); };
    if (bad.empty() && (field(2) > 23 || field(3) > 59 || field(4) > 60 || field(5) < 1 || field(5) > 12 ||
                        field(6) < 1 || field(6) > 31 || field(7) < 1980))
      bad = "impossible stamp " + m.str();
    out += m.prefix().str() + m[1].str() + kStamp;
    s = m.suffix().str();
  }
  out += s;
  for (const char* key : {"Session start: ", "Error encountered at: "}) {
    for (size_t at = 0; bad.empty() && (at = out.find(key, at)) != std::string::npos;) {
      at += std::string(key).size();
      if (out.compare(at, kStamp.size(), kStamp) != 0) bad = "malformed stamp in " + harness::escape(log);
    }
  }
  return out;
}

// The same, a stamp that is wrong failing the test.
inline std::string mask_stamps(const std::string& log) {
  std::string bad;
  std::string out = mask_stamps(log, bad);
  EXPECT_EQ(bad, "");
  return out;
}

// ---------------------------------------------------------------- world

inline void make_dir(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// Makes every missing directory of a path below an existing one.
inline void make_dirs(const std::string& path) {
  for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
    std::string part = path.substr(0, at);
    if (!harness::exists(part)) make_dir(part);
    if (at == std::string::npos) return;
  }
}

struct World {
  harness::TempDir tmp;
  std::string home, start = tmp / "start", tools = tmp / "tools", program;

  // home_rel: the home directory below the temporary directory.
  explicit World(const std::string& home_rel = "home") : home(tmp / home_rel), program(home + "/telmox") {
    make_dirs(home);
    make_dir(start);
    make_dir(tools);
    harness::copy_file(harness::bin_dir() + "/telmox", program);
    harness::install_fake_tool(tools, "ARJ.EXE");
    harness::install_fake_tool(tools, "SCAN.EXE");
    settings("MEMCHECK:NO", "0");
  }

  std::string scanner() const { return tools + "/SCAN.EXE"; }
  std::string archiver() const { return tools + "/ARJ.EXE"; }

  // TELMOX.INI as KALVORIN writes it, naming the fakes.
  void settings(const std::string& memory, const std::string& pause) const {
    settings_lines(scanner(), archiver(), memory, pause);
  }
  void settings_lines(const std::string& scan, const std::string& arj, const std::string& memory,
                      const std::string& pause) const {
    harness::write_file(home + "/TELMOX.INI", scan + kCrLf + arj + kCrLf + memory + kCrLf + pause + kCrLf);
  }

  void arj(const std::vector<std::string>& plan) const { harness::set_fake_plan(tools, "ARJ.EXE", plan); }
  void scan(const std::vector<std::string>& plan) const { harness::set_fake_plan(tools, "SCAN.EXE", plan); }
  std::vector<harness::FakeCall> arj_calls() const { return harness::fake_calls(tools, "ARJ.EXE"); }
  std::vector<harness::FakeCall> scan_calls() const { return harness::fake_calls(tools, "SCAN.EXE"); }

  void archive(const std::string& name) const { harness::write_file(start + "/" + name, "ARJ data"); }

  harness::Options options(const std::vector<std::string>& args) const {
    harness::Options o;
    o.argv = {program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = start;
    o.timeout_ms = 30000;
    return o;
  }
  harness::Result run(const std::vector<std::string>& args) const { return harness::run(options(args)); }

  std::string log_path() const { return home + "/TELMOX.LOG"; }
  std::string log() const { return harness::read_file(log_path()); }
  std::string masked_log() const { return mask_stamps(log()); }
  std::string work_dir() const { return start + "/" + kWorkDir; }

  // The home directory as TELMOX shows it: its DOS form with the backslash.
  std::string home_dos() const {
    Text<255> dos_path;
    EXPECT_EQ(dos::dos_path_of_host(home.c_str(), dos_path), 0);
    return std::string(dos_path.c_str()) + "\\";
  }
};

// Whether telmox and the real ARJ.EXE and SCAN.EXE are built, and the host
// has the arj that ARJ.EXE runs.
inline bool real_tools_built() {
  for (const char* p : {"telmox", "ARJ.EXE", "SCAN.EXE"})
    if (!harness::exists(harness::bin_dir() + "/" + p)) return false;
  return std::system("command -v arj >/dev/null 2>&1") == 0;
}

// A world whose TELMOX.INI names copies of the real adapters, with the
// bundled signatures beside SCAN.EXE.
struct RealWorld : World {
  std::string signatures = tools + "/signatures";
  RealWorld() {
    harness::copy_file(harness::bin_dir() + "/ARJ.EXE", archiver());
    harness::copy_file(harness::bin_dir() + "/SCAN.EXE", scanner());
    make_dir(signatures);
    for (const std::string& f : harness::entries(harness::bin_dir() + "/signatures"))
      harness::copy_file(harness::bin_dir() + "/signatures/" + f, signatures + "/" + f);
  }
};

// A report file as the fake scanner writes it: seven header lines, then the
// findings.
inline std::string report_file(const std::string& findings) {
  return lines({"SCAN header 1", "2", "3", "4", "5", "6", "7"}) + findings;
}

// A plan action with its value percent-encoded.
inline std::string act(const std::string& key, const std::string& value) {
  return key + "=" + harness::fake_encode(value);
}
inline std::string put_file(const std::string& path, const std::string& content) {
  return "file=" + harness::fake_encode(path) + ":" + harness::fake_encode(content);
}

}  // namespace telmox_test
