// The test suite's temporary folders and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunk::test {

// A folder made with mkdtemp under /tmp, removed with everything in it when
// the object goes.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return Path + "/" + name; }

  std::string Path;
};

// The bytes of a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// The same bytes as a byte vector.
std::vector<uint8_t> ReadWholeFileBytes(const std::string& path);

// Makes or replaces the file with exactly these bytes; the test fails when
// it cannot.
void WriteWholeFile(const std::string& path, std::string_view bytes);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace zunk::test
