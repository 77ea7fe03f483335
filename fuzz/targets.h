// The fuzz targets' entry functions, shared by the libFuzzer programs and by
// the test that replays every kept reproducer through them. Each takes one
// input and returns normally, or aborts the process when a property of the
// system does not hold; a stop of the library (a READ report, a runtime
// error) is a clean failure of the run, caught inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zunk::fuzz {

// The parts of one input are separated by this token.
inline constexpr const char* PartSeparator = "|ZUNK|";

using FuzzEntry = void (*)(const uint8_t* data, std::size_t size);

struct FuzzTarget {
  const char* Name;
  FuzzEntry Entry;
  const char* What;
};

// Every target, by name: encode, keys, base_check, base_post, config,
// subboard, cmdline, import.
const std::vector<FuzzTarget>& FuzzTargets();
FuzzEntry FindFuzzEntry(const std::string& name);

// Seed inputs for a target's corpus, made from a host installation of the
// system's own making.
std::vector<std::vector<uint8_t>> SeedInputs(const std::string& name);

}  // namespace zunk::fuzz
