// clamd addresses as the settings name them (clamd_address.h).
#include "host_tools/scan/clamd_address.h"

#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "host_tools/scan/text.h"

namespace scan {
namespace {

bool starts_with(const std::string& s, const char* prefix) {
  // compare() clamps the count to the length of `s`, so a string shorter than the prefix is simply
  // unequal and needs no check of its own.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Digits are checked before strtol, which would otherwise take a sign or leading blanks; the cap
// of five characters keeps the value far from overflow. "65535" passes, "0" and "65536" do not.
bool valid_port(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(port.c_str(), nullptr, 10);
  return v >= 1 && v <= 65535;
}

}  // namespace

// On false, `out` still holds the addresses read before the bad one.
bool parse_clamd_addresses(const std::string& list, std::vector<ClamdAddress>& out, std::string& error) {
  out.clear();
  std::size_t pos = 0;
  // `<=` gives the end of the list a turn too: "unix:/a," has 8 characters, so pos becomes 8 and
  // an empty item is read and refused, as is an empty list.
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    std::string item = trim(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    ClamdAddress a;
    a.text = item;
    std::string shown = "\"" + display_message(item) + "\"";
    if (starts_with(item, "unix:")) {
      a.local = true;
      a.path = item.substr(5);
      // One byte of sun_path stays free for the closing NUL; connect_to copies the path without
      // checking its length again.
      if (a.path.empty() || a.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = shown + " is not a clamd address: a local socket's path must have 1 to " +
                std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
        return false;
      }
    } else if (starts_with(item, "tcp:")) {
      std::string rest = item.substr(4);
      // The last colon splits, so those within an IPv6 host stay with it: "[::1]:3310" gives
      // "[::1]" and "3310".
      std::size_t colon = rest.rfind(':');
      if (colon == std::string::npos) {
        error = shown + " is not a clamd address: tcp:HOST:PORT needs a port";
        return false;
      }
      a.host = rest.substr(0, colon);
      a.port = rest.substr(colon + 1);
      if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
      else if (a.host.find(':') != std::string::npos) {
        error = shown + " is not a clamd address: write an IPv6 host in brackets, tcp:[::1]:PORT";
        return false;
      }
      // Tested after the brackets are gone, so "tcp:[]:3310" is refused here as well.
      if (a.host.empty()) {
        error = shown + " is not a clamd address: tcp:HOST:PORT needs a host";
        return false;
      }
      if (!valid_port(a.port)) {
        error = shown + " is not a clamd address: the port must be a number from 1 to 65535";
        return false;
      }
    } else {
      error = item.empty() ? std::string("an empty clamd address (addresses are separated by single commas)")
                           : shown + " is not a clamd address: it must begin with unix: or tcp:";
      return false;
    }
    out.push_back(std::move(a));
  }
  return true;
}

}  // namespace scan
