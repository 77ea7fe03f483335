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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace zunk {

struct SharedFile;

// Disjoint stretches of bytes by their file offset, kept in one sorted list
// whose bytes lie in one pool. Both live as long as the stage and are
// emptied, not freed, when it begins again, so that a posting after the
// first allocates nothing. A stretch that a later one overlaps is copied
// whole to the pool's end; the pool only grows while the stage lasts.
struct ByteRun {
  int64_t Offset = 0;
  uint32_t Size = 0;
  uint32_t At = 0;   // where its bytes start in the pool
  int64_t End() const { return Offset + Size; }
};

struct ByteRuns {
  std::vector<ByteRun> Runs;
  std::unique_ptr<uint8_t[]> Pool;
  std::size_t Used = 0;
  std::size_t Capacity = 0;
  bool Empty() const { return Runs.empty(); }
  const uint8_t* BytesOf(const ByteRun& run) const { return Pool.get() + run.At; }
  uint8_t* BytesOf(const ByteRun& run) { return Pool.get() + run.At; }
  void Clear() {
    Runs.clear();
    Used = 0;
  }
  // Room for count more bytes at the pool's end; where they start.
  uint8_t* Reserve(std::size_t count) {
    return Used + count <= Capacity ? Pool.get() + Used : Grow(count);
  }
  // Reserve's when the pool is full: a pool twice as large, the bytes moved.
  uint8_t* Grow(std::size_t count);
};

struct FileStage {
  int64_t OriginalSize = -1;   // the file's size when the stage first needed it
  ByteRuns Known;              // bytes as the file holds them
  ByteRuns Changed;            // bytes to be written
  bool CommitAfterGrowth = false;   // a flush was asked for once the file grew
};

// One stretch to be written: the Changed runs First to Last (indexes,
// inclusive) and, between them, bytes the stage knows. Inside is how many of
// its bytes lie inside the original size (the rest grows the file).
struct StagedRun {
  int64_t Offset = 0;
  int64_t End = 0;
  std::size_t First = 0;
  std::size_t Last = 0;
  int64_t Inside = 0;
};

void BeginStage(SharedFile& shared, FileStage& stage);
// Detaches the stage; nothing is written.
void EndStage(SharedFile& shared);
bool HasChanges(const FileStage& stage);
// The size the file has with its changes.
int64_t StagedSize(SharedFile& shared);
// The stretches to write, in file order, into runs (emptied first).
// Stretches whose gap the stage knows and that lie at most longestJoin bytes
// apart come as one, the gap holding the bytes it holds now; with 0 only
// stretches that touch are joined.
void StagedRuns(const FileStage& stage, int64_t longestJoin, std::vector<StagedRun>& runs);
// Copies the bytes a stretch writes (out holds End - Offset bytes), or the
// bytes it replaces (its first Inside bytes as the file holds them now).
void CopyAfter(const FileStage& stage, const StagedRun& run, uint8_t* out);
void CopyBefore(const FileStage& stage, const StagedRun& run, uint8_t* out);
// The bytes a stretch writes, for the commit once the bytes it replaces are
// no longer needed (the journal is made): a single change's own bytes; joined
// changes laid over the stretch read that holds them all, where one does, so
// that only the changed bytes are copied and the write goes out from there;
// otherwise put together in joined. Afterwards the stage's known bytes there
// are the ones written, not the file's before the commit.
const uint8_t* WrittenBytes(FileStage& stage, const StagedRun& run, std::vector<uint8_t>& joined);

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
// The parts of [offset, offset + count) that runs do not cover, into gaps
// (emptied first), as offset and length.
void MissingBytes(const ByteRuns& runs, int64_t offset, int64_t count,
                  std::vector<std::pair<int64_t, int64_t>>& gaps);
// Whether runs cover all of [offset, offset + count), in one run or several.
bool CoversAll(const ByteRuns& runs, int64_t offset, int64_t count);
// Whether one run holds all of [offset, offset + count).
bool Covers(const ByteRuns& runs, int64_t offset, int64_t count);
// Copies the covered bytes of [offset, offset + count) into out.
void CopyBytes(const ByteRuns& runs, int64_t offset, int64_t count, uint8_t* out);

}  // namespace zunk
