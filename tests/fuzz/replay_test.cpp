// Every kept input of the fuzz targets, replayed through the targets' own
// entry functions: the seeds of fuzz/corpus/<target>/ and each reproducer of
// a fault found, fuzz/regressions/<target>/. An input that breaks a property
// aborts the run, naming the property; the input is named before it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "fuzz/targets.h"
#include "platform/platform.h"

namespace zunk::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& dir) {
  std::vector<fs::path> inputs;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

void Replay(const FuzzTarget& target, const fs::path& input) {
  const std::string bytes = test::ReadWholeFile(input.string());
  std::fprintf(stderr, "replaying %s\n", input.string().c_str());
  target.Entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzInputs, EveryTargetHasSeedsAndEveryKeptInputPasses) {
  const fs::path root = fs::path(ZUNK_SOURCE_DIR) / "fuzz";
  ScopedPlatform restore(Platform());   // the targets install their memory platform
  for (const FuzzTarget& target : FuzzTargets()) {
    SCOPED_TRACE(target.Name);
    const auto seeds = InputsIn(root / "corpus" / target.Name);
    EXPECT_FALSE(seeds.empty()) << "no seed inputs for " << target.Name;
    for (const fs::path& p : seeds) Replay(target, p);
    for (const fs::path& p : InputsIn(root / "regressions" / target.Name)) Replay(target, p);
  }
}

}  // namespace
}  // namespace zunk::fuzz
