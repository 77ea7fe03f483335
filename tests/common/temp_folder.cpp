/*
 * Makes and removes scratch folders, and moves whole files between disk and memory in binary mode,
 * so that line ends stay as they are. The byte-vector forms go through the string forms.
 */
#include "common/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zunk::test {

TempFolder::TempFolder() {
  // mkdtemp writes the real name over the X's, so this must be a writable array, and Path can be
  // set only after the call.
  char pattern[] = "/tmp/zunk-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(Path, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<uint8_t> ReadWholeFileBytes(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows only then still reaches the check.
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zunk::test
