// A host installation made by the real "zunkmb init" in a temporary folder,
// the real zunkmb run against it, and small byte patches for damaging its
// files the way a crash or a foreign program would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/runner.h"

namespace zunk::testing {

struct TestHost {
  std::unique_ptr<TempFolder> Dir;
  std::string DriveC;    // the ZUNK_DRIVE_C setting zunkmb init printed
  std::string HostDir;   // the folder of CONFIG.SL2
  std::string Base;      // the MAIL base's files without extension
  std::string InitOut;
};

// zunkmb init DIR with extra options; the test fails when it does.
TestHost MakeTestHost(const std::vector<std::string>& options = {});

RunResult Zunkmb(std::vector<std::string> args, const std::string& input = {}, int timeout_ms = 60000);
// zunkmb post with the sender, recipient and subject given.
RunResult Post(const TestHost& host, const std::string& from, const std::string& to,
               const std::string& subject, const std::string& text,
               const std::vector<std::string>& more = {});

// A message text of count lines, each "TAG line N " padded with dots to
// width characters.
std::string Lines(int count, int width, const std::string& tag);

// The numbers in the first column of "zunkmb list" output.
std::vector<int32_t> ListedNumbers(const std::string& list_output);

// Byte patches of a file at a host path.
void PatchLE32(const std::string& path, int64_t offset, int32_t value);
void PatchByte(const std::string& path, int64_t offset, uint8_t value);
int32_t FileLE32(const std::string& path, int64_t offset);
void Truncate(const std::string& path, int64_t size);

// Where records lie in a base file: the DataOffset and RecordSize of its
// FileHeader, and the record whose long at `field` holds `value`.
int64_t RecordAt(const std::string& path, int32_t n);
int32_t FindRecord(const std::string& path, int field, int32_t value);

// What a posting cut short can leave: the first record of the file's free
// list taken off it and never written, its status byte 0. Gives its number.
int32_t LoseFreeRecord(const std::string& path);

}  // namespace zunk::testing
