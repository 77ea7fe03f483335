// One libFuzzer program: the target named at build time.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

#ifndef ZUNK_FUZZ_TARGET
#error "ZUNK_FUZZ_TARGET names the target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const zunk::fuzz::FuzzEntry entry = zunk::fuzz::FindFuzzEntry(ZUNK_FUZZ_TARGET);
  entry(data, size);
  return 0;
}
