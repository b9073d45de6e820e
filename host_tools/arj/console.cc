// ARJ.EXE's console: what the user is shown, arj's lines and the
// adapter's own, always through the filter (console_filter.h), with arj's
// names for the members and the archive turned back into theirs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host_tools/host_calls.h"
#include "host_tools/arj/adapter.h"
#include "host_tools/arj/console_filter.h"

namespace arj_adapter {

void console_raw(const std::string& bytes) {
  sys::write_all(g.console_fd, bytes.data(), bytes.size());  // a console that is gone takes nothing more
}

// A member's path as the console shows it.
std::string member_path(std::size_t index) { return g.files[index].path(); }

// The directory part of the archive's name as TELMOX gave it (up to its
// last "\", "/" or ":").
std::string archive_dos_dir() {
  std::size_t cut = g.archive_dos.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : g.archive_dos.substr(0, cut + 1);
}

// A volume as the console shows it: the first as TELMOX named it, every
// other by its name in the same directory.
std::string volume_shown(std::size_t v) {
  return v == 0 ? g.archive_dos : archive_dos_dir() + g.volumes[v].name;
}

// arj's lines name the members by number and the archive by its
// descriptor (or a set's volumes by their copies' names): the user is
// shown the members' paths and the archive's (or volumes') names.
void rewrite_arj_line(std::string& line) {
  std::string out;
  std::size_t i = 0, n = line.size();
  const std::size_t token = 1 + arj_headers::kNumberDigits;
  const std::string fd_name(kArchiveArg, sizeof kArchiveArg - 2);  // without the dot
  const std::string copy_dir = std::string(kVolumeCopyDir) + "/";
  auto word_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  while (i < n) {
    if (line.compare(i, fd_name.size(), fd_name) == 0) {
      out += g.archive_dos;
      i += fd_name.size();
      if (i < n && line[i] == '.') ++i;
      continue;
    }
    if (g.is_set && line.compare(i, copy_dir.size(), copy_dir) == 0 && (i == 0 || !word_char(line[i - 1]))) {
      std::size_t end = i + copy_dir.size();
      while (end < n && (word_char(line[end]) || line[end] == '.')) ++end;
      std::string copy = line.substr(i + copy_dir.size(), end - i - copy_dir.size());
      std::size_t v = 0;
      while (v < g.volumes.size() && g.volumes[v].copy_name != copy) ++v;
      if (v < g.volumes.size()) {
        out += volume_shown(v);
        i = end;
        continue;
      }
    }
    if (line[i] == 'M' && i + token <= n && (i == 0 || !word_char(line[i - 1])) &&
        (i + token == n || !word_char(line[i + token]))) {
      long k = arj_headers::number_of(line.data() + i, token);
      if (k >= 0 && static_cast<std::size_t>(k) < g.files.size()) {
        out += member_path(static_cast<std::size_t>(k));
        i += token;
        continue;
      }
    }
    out += line[i++];
  }
  line.swap(out);
}

console_filter::Filter g_arj_output(rewrite_arj_line);

// Shows arj's output: always through the filter.
void show(const char* data, std::size_t n) {
  std::string out;
  g_arj_output.feed(data, n, out);
  // A write a line: as many writes at every run, in however many pieces
  // arj's output came.
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    console_raw(out.substr(at, end - at));
    at = end;
  }
}

void show_end() {
  std::string out;
  g_arj_output.finish(out);
  console_raw(out);
}

// One line of the adapter's own, "ARJ.EXE: ..." and a line end; names in
// it may come from the archive, so it is filtered as well.
void say(const std::string& text) {
  show_end();
  console_raw(console_filter::show_line("ARJ.EXE: " + text) + "\n");
}

void open_console() {
  int fd = sys::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) g.console_fd = fd;
}

}  // namespace arj_adapter
