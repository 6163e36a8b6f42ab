// Runs the sentence path once over every line of the files named on the command line (the line
// feed removed, as the receiver's worker hands lines over) and prints how many lines and how
// many of them updated the fix. tools/instructions runs it under callgrind, collecting only
// nmea_path_line.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/nmea_path.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RECORDING...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> lines;
  for (int k = 1; k < argc; ++k) {
    std::ifstream in(argv[k], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", argv[k]);
      return 1;
    }
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  nmea_path_fix fix{};
  unsigned updates = 0;
  for (const std::string& line : lines) updates += nmea_path_line(line.c_str(), &fix) ? 1 : 0;
  std::printf("lines %zu updates %u\n", lines.size(), updates);
  return 0;
}
