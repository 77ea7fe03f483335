// A file's changes held back in memory until they are written in one go.
//
// While a SharedFile has a stage, ReadAt and WriteAt do not write to the
// file: a read is served from the bytes this stage already knows (read once,
// or to be written), fetching only what it does not know yet; a write is kept
// with the bytes it replaces. Everything that reads or writes through
// ReadAt/WriteAt (records, the file header, allocation, growth, the search
// tree) therefore sees its own changes as if they had been made, and the file
// stays untouched until the owner writes the stage out. A posting uses this
// to read and decide everything before its first write.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/types.h"

namespace zunk {

struct SharedFile;

// Disjoint stretches of bytes by their file offset; stretches that touch are
// kept as one.
using ByteRuns = std::map<int64_t, std::vector<uint8_t>>;

struct FileStage {
  int64_t OriginalSize = -1;   // the file's size when the stage first needed it
  ByteRuns Known;              // bytes as the file holds them
  ByteRuns Changed;            // bytes to be written
  bool CommitAfterGrowth = false;   // a flush was asked for once the file grew
};

// One stretch to be written: Before holds the bytes it replaces that lie
// inside the original size (the rest of the stretch grows the file).
struct StagedRun {
  int64_t Offset = 0;
  std::vector<uint8_t> After;
  std::vector<uint8_t> Before;
};

void BeginStage(SharedFile& shared, FileStage& stage);
// Detaches the stage; nothing is written.
void EndStage(SharedFile& shared);
bool HasChanges(const FileStage& stage);
// The size the file has with its changes.
int64_t StagedSize(SharedFile& shared);
// The stretches to write, in file order. Stretches whose gap the stage knows
// and that lie at most longestJoin bytes apart come as one, the gap holding
// the bytes it holds now; with 0 only stretches that touch are joined.
// Before is filled only when withBefore is true.
std::vector<StagedRun> StagedRuns(const FileStage& stage, int64_t longestJoin, bool withBefore);

// Reads a stretch the caller will need piece by piece in one go (as far as
// the file reaches); nothing when it is known already or the read fails.
void PrefetchStaged(SharedFile& shared, int32_t offset, uint16_t count);
// The file's size before the changes, asked of the system if the stage has
// not learnt it.
int64_t StagedOriginalSize(SharedFile& shared);

// Called by ReadAt and WriteAt for a file that has a stage.
void StagedRead(SharedFile& shared, void* buffer, int32_t offset, uint16_t count);
void StagedWrite(SharedFile& shared, const void* buffer, int32_t offset, uint16_t count);
// Called by CommitFile for a file that has a stage.
void StagedCommit(SharedFile& shared);

// Puts bytes into runs, replacing what they cover.
void PutBytes(ByteRuns& runs, int64_t offset, const uint8_t* bytes, std::size_t count);
// The parts of [offset, offset + count) that runs do not cover.
std::vector<std::pair<int64_t, int64_t>> MissingBytes(const ByteRuns& runs, int64_t offset,
                                                      int64_t count);
// Whether one run holds all of [offset, offset + count).
bool Covers(const ByteRuns& runs, int64_t offset, int64_t count);
// Copies the covered bytes of [offset, offset + count) into out.
void CopyBytes(const ByteRuns& runs, int64_t offset, int64_t count, uint8_t* out);

}  // namespace zunk
