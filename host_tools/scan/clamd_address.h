// The addresses of clamd engines as the settings name them: "unix:PATH"
// for a local socket, "tcp:HOST:PORT" for TCP, separated by commas.
#pragma once

#include <string>
#include <vector>

namespace scan {

struct ClamdAddress {
  bool local = false;  // unix:PATH; else tcp:HOST:PORT
  std::string text;    // as written
  std::string path;    // local socket
  std::string host;    // TCP: a name or an address ("[...]" removed)
  std::string port;
};

// Reads a list of addresses separated by commas (blanks around them
// allowed). False with `error` naming the first address that is not one.
bool parse_clamd_addresses(const std::string& list, std::vector<ClamdAddress>& out, std::string& error);

}  // namespace scan
