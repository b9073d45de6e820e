// Runs a fuzz target once over each seed file, for the normal test run
// (no libFuzzer). Arguments: seed files or directories of them. Fails when
// an argument is missing or no seed was found, so an empty corpus cannot
// pass unnoticed; a broken invariant aborts the process. The paths are
// made absolute first: a target may change the current directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    fs::path p = fs::absolute(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) seeds.push_back(e.path());
    } else if (fs::is_regular_file(p, ec)) {
      seeds.push_back(p);
    } else {
      std::fprintf(stderr, "no such seed file or directory: %s\n", argv[i]);
      return 2;
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds given\n");
    return 2;
  }
  std::sort(seeds.begin(), seeds.end());
  for (const fs::path& p : seeds) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "seed %s (%zu bytes)\n", p.filename().c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu seeds passed\n", seeds.size());
  return 0;
}
