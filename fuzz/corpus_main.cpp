// Writes the seed inputs of every target into fuzz/corpus/<target>/ (the
// folder given as the one argument), as seed-N files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/targets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_corpus FOLDER\n");
    return 64;
  }
  for (const zunk::fuzz::FuzzTarget& t : zunk::fuzz::FuzzTargets()) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / t.Name;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const auto& seed : zunk::fuzz::SeedInputs(t.Name)) {
      std::ofstream out(dir / ("seed-" + std::to_string(++n)), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
  }
  return 0;
}
