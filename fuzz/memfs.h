// A platform table for the fuzz targets: files held in memory, clocks that
// move on by one at every reading, a terminal whose input is given bytes and
// whose output goes nowhere, no environment. Nothing reaches the operating
// system, so one process runs millions of inputs without leftovers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zunk::fuzz {

using FileImages = std::map<std::string, std::vector<uint8_t>>;

// The folder that drive C: stands for, and the current folder.
inline constexpr const char* DriveFolder = "/H";
inline constexpr const char* CurrentFolder = "/H/BBS";

// The key under which a name is held: separators as '/', C: as DriveFolder,
// relative names in CurrentFolder, upper case (names match without case).
std::string MemoryName(const std::string& name);

// Installs the memory table and makes the files exactly these, every handle
// closed; the terminal reads input, then reports a hang-up, and standard
// input gives the same bytes, then its end.
void ResetMemory(const FileImages& files, const std::vector<uint8_t>& input = {});
// Gives the terminal and standard input new bytes, the files untouched.
void SetMemoryInput(const std::vector<uint8_t>& input);
// The files as they stand now.
const FileImages& MemoryFiles();
// Files grow to at most this many bytes; a write beyond is a full disk.
inline constexpr int64_t MemoryFileLimit = 8 << 20;

}  // namespace zunk::fuzz
