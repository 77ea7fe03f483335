// Host installations for the tools tests, made and examined by the real zunkmb.
#include "tests/tools/host_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/types.h"

namespace zunk::testing {
namespace {

std::string AfterPrefix(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = line.find(prefix);
    if (at != std::string::npos) return line.substr(at + prefix.size());
  }
  return {};
}

uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

}  // namespace

TestHost MakeTestHost(const std::vector<std::string>& options) {
  TestHost host;
  host.Dir = std::make_unique<TempFolder>();
  std::vector<std::string> args = {"init", host.Dir->Path + "/host"};
  args.insert(args.end(), options.begin(), options.end());
  RunResult r = Zunkmb(args);
  EXPECT_EQ(r.Status, 0) << r.Err;
  host.InitOut = r.Out;
  host.DriveC = AfterPrefix(r.Out, "export ZUNK_DRIVE_C=");
  host.HostDir = AfterPrefix(r.Out, "  cd ");
  host.Base = AfterPrefix(r.Out, "The MAIL base: ");
  return host;
}

RunResult Zunkmb(std::vector<std::string> args, const std::string& input, int timeout_ms) {
  args.insert(args.begin(), BinaryPath("zunkmb"));
  RunOptions options;
  options.Input = input;
  options.TimeoutMs = timeout_ms;
  return Run(args, options);
}

RunResult Post(const TestHost& host, const std::string& from, const std::string& to,
               const std::string& subject, const std::string& text,
               const std::vector<std::string>& more) {
  std::vector<std::string> args = {"post", host.Base, "--from", from, "--to", to, "--subject", subject};
  args.insert(args.end(), more.begin(), more.end());
  return Zunkmb(args, text);
}

std::vector<int32_t> ListedNumbers(const std::string& list_output) {
  std::vector<int32_t> numbers;
  std::istringstream in(list_output);
  std::string line;
  std::getline(in, line);   // the title
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int32_t n = 0;
    std::string second;
    if (words >> n >> second && second != "message" && second != "messages") numbers.push_back(n);
  }
  return numbers;
}

void PatchLE32(const std::string& path, int64_t offset, int32_t value) {
  std::string bytes = ReadWholeFile(path);
  ASSERT_LE(offset + 4, static_cast<int64_t>(bytes.size())) << path;
  PutLE32(Bytes(bytes) + offset, value);
  WriteWholeFile(path, bytes);
}

void PatchByte(const std::string& path, int64_t offset, uint8_t value) {
  std::string bytes = ReadWholeFile(path);
  ASSERT_LT(offset, static_cast<int64_t>(bytes.size())) << path;
  bytes[static_cast<std::size_t>(offset)] = static_cast<char>(value);
  WriteWholeFile(path, bytes);
}

int32_t FileLE32(const std::string& path, int64_t offset) {
  std::string bytes = ReadWholeFile(path);
  if (offset + 4 > static_cast<int64_t>(bytes.size())) return 0;
  return GetLE32(Bytes(bytes) + offset);
}

std::string Lines(int count, int width, const std::string& tag) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    std::string line = tag + " line " + std::to_string(i) + " ";
    line.resize(static_cast<std::size_t>(width), '.');
    text += line + "\n";
  }
  return text;
}

void Truncate(const std::string& path, int64_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0) << path; }

int64_t RecordAt(const std::string& path, int32_t n) {
  std::string bytes = ReadWholeFile(path);
  uint16_t size = GetLE16(Bytes(bytes) + 2);
  int32_t data = GetLE32(Bytes(bytes) + 4);
  return data + static_cast<int64_t>(n - 1) * size;
}

int32_t FindRecord(const std::string& path, int field, int32_t value) {
  std::string bytes = ReadWholeFile(path);
  uint16_t size = GetLE16(Bytes(bytes) + 2);
  int32_t data = GetLE32(Bytes(bytes) + 4);
  for (int32_t n = 1; data + static_cast<int64_t>(n) * size <= static_cast<int64_t>(bytes.size()); ++n)
    if (GetLE32(Bytes(bytes) + data + static_cast<int64_t>(n - 1) * size + field) == value) return n;
  return 0;
}

int32_t LoseFreeRecord(const std::string& path) {
  const int32_t taken = FileLE32(path, 8);
  PatchLE32(path, 8, FileLE32(path, RecordAt(path, taken) + 2));
  PatchByte(path, RecordAt(path, taken), 0);
  return taken;
}

}  // namespace zunk::testing
