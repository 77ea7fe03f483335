// Changes held in memory: the byte runs, and the reads and writes of a file
// that has a stage.
#include "recfile/stage.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"

namespace zunk {

namespace {

// The first run that ends after at: where the runs that reach at or beyond
// it begin. The first run is asked about first: it holds the file header,
// which a posting reads and writes around every allocation; then a plain
// halving search, the lists being short.
inline std::size_t FirstEndingAfter(const ByteRuns& runs, int64_t at) {
  const ByteRun* list = runs.Runs.data();
  std::size_t low = 0;
  std::size_t high = runs.Runs.size();
  if (high == 0 || list[0].End() > at) return 0;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (list[mid].End() <= at) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// The run that starts at or before at and starts last; nullptr when none.
// The first run first, as above.
inline const ByteRun* LastStartingBy(const ByteRuns& runs, int64_t at) {
  const ByteRun* list = runs.Runs.data();
  std::size_t low = 0;
  std::size_t high = runs.Runs.size();
  if (high == 0 || list[0].Offset > at) return nullptr;
  if (high == 1 || list[1].Offset > at) return list;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (list[mid].Offset <= at) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return list + (low - 1);
}

}  // namespace

uint8_t* ByteRuns::Grow(std::size_t count) {
  const std::size_t grown = std::max({Capacity * 2, Used + count, std::size_t{16384}});
  auto pool = std::make_unique_for_overwrite<uint8_t[]>(grown);
  if (Used != 0) std::memcpy(pool.get(), Pool.get(), Used);
  Pool = std::move(pool);
  Capacity = grown;
  return Pool.get() + Used;
}

void PutBytes(ByteRuns& runs, int64_t offset, const uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  int64_t start = offset;
  int64_t end = offset + static_cast<int64_t>(count);
  // Runs that overlap [start, end) are folded into one. Runs that only
  // touch stay apart, so that reading a long file record by record never
  // copies what it has read again; StagedRuns joins them for writing.
  std::vector<ByteRun>& list = runs.Runs;
  // Past every run (a new record, a growth): a run of its own at the end.
  if (list.empty() || list.back().End() <= start) {
    uint8_t* to = runs.Reserve(count);
    std::memcpy(to, bytes, count);
    list.push_back(ByteRun{offset, static_cast<uint32_t>(count), static_cast<uint32_t>(runs.Used)});
    runs.Used += count;
    return;
  }
  // The first run that ends after start exists (the last one does); when
  // it starts at or after end, no run overlaps.
  const std::size_t first = FirstEndingAfter(runs, start);
  if (list[first].Offset >= end) {   // nothing there yet
    uint8_t* to = runs.Reserve(count);
    std::memcpy(to, bytes, count);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(first),
                ByteRun{offset, static_cast<uint32_t>(count), static_cast<uint32_t>(runs.Used)});
    runs.Used += count;
    return;
  }
  if (list[first].Offset <= start && list[first].End() >= end) {   // inside one run
    std::memcpy(runs.BytesOf(list[first]) + (start - list[first].Offset), bytes, count);
    return;
  }
  std::size_t last = first + 1;
  while (last < list.size() && list[last].Offset < end) ++last;
  // The runs folded in leave no gap that the new bytes do not fill: each of
  // them overlaps [start, end).
  start = std::min(start, list[first].Offset);
  end = std::max(end, list[last - 1].End());
  const std::size_t size = static_cast<std::size_t>(end - start);
  uint8_t* merged = runs.Reserve(size);
  for (std::size_t i = first; i < last; ++i) {
    std::memcpy(merged + (list[i].Offset - start), runs.BytesOf(list[i]), list[i].Size);
  }
  std::memcpy(merged + (offset - start), bytes, count);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(first + 1), list.begin() + static_cast<std::ptrdiff_t>(last));
  list[first] = ByteRun{start, static_cast<uint32_t>(size), static_cast<uint32_t>(runs.Used)};
  runs.Used += size;
}

void MissingBytes(const ByteRuns& runs, int64_t offset, int64_t count,
                  std::vector<std::pair<int64_t, int64_t>>& gaps) {
  gaps.clear();
  int64_t at = offset;
  const int64_t end = offset + count;
  for (std::size_t i = FirstEndingAfter(runs, at); i < runs.Runs.size() && at < end; ++i) {
    const ByteRun& run = runs.Runs[i];
    if (run.Offset >= end) break;
    if (run.Offset > at) gaps.emplace_back(at, run.Offset - at);
    at = std::max(at, run.End());
  }
  if (at < end) gaps.emplace_back(at, end - at);
}

bool CoversAll(const ByteRuns& runs, int64_t offset, int64_t count) {
  int64_t at = offset;
  const int64_t end = offset + count;
  for (std::size_t i = FirstEndingAfter(runs, at); i < runs.Runs.size() && at < end; ++i) {
    const ByteRun& run = runs.Runs[i];
    if (run.Offset > at) return false;
    at = run.End();
  }
  return at >= end;
}

bool Covers(const ByteRuns& runs, int64_t offset, int64_t count) {
  const ByteRun* run = LastStartingBy(runs, offset);
  return run != nullptr && run->End() >= offset + count;
}

void CopyBytes(const ByteRuns& runs, int64_t offset, int64_t count, uint8_t* out) {
  const int64_t end = offset + count;
  for (std::size_t i = FirstEndingAfter(runs, offset); i < runs.Runs.size() && runs.Runs[i].Offset < end; ++i) {
    const ByteRun& run = runs.Runs[i];
    const int64_t from = std::max(offset, run.Offset);
    const int64_t to = std::min(end, run.End());
    if (from >= to) continue;
    std::memcpy(out + (from - offset), runs.BytesOf(run) + (from - run.Offset), static_cast<std::size_t>(to - from));
  }
}

void BeginStage(SharedFile& shared, FileStage& stage) {
  // The lists and pools of the last stage are kept for this one.
  stage.OriginalSize = -1;
  stage.Known.Clear();
  stage.Changed.Clear();
  stage.CommitAfterGrowth = false;
  shared.Stage = &stage;
  // What was known of the header came from the file, or from a stage before.
  shared.HeaderKnown = false;
}

// A stage ended unwritten takes back what it was told of the header.
void EndStage(SharedFile& shared) {
  shared.Stage = nullptr;
  shared.HeaderKnown = false;
}

bool HasChanges(const FileStage& stage) { return !stage.Changed.Empty(); }

namespace {

int64_t OriginalSizeOf(SharedFile& shared) {
  FileStage& stage = *shared.Stage;
  if (stage.OriginalSize < 0) stage.OriginalSize = OnDiskSize(shared);
  return stage.OriginalSize;
}

// Reads ask for more than they need: a posting reads records near each
// other (the new header beside the last one, a run of free blocks), and one
// read of the stretch around a record serves them all.
constexpr int64_t kReadBehind = 512;
constexpr int64_t kReadAhead = 4096;
constexpr int64_t kPage = 4096;

// Reads [from, to) in one call as far as the file reaches, keeping the
// bytes the stage did not know; where the file ends inside it, its size is
// learnt. False when the read failed or did not reach `needed`.
bool ReadAround(SharedFile& shared, int64_t from, int64_t to, int64_t needed) {
  FileStage& stage = *shared.Stage;
  ByteRuns& known = stage.Known;
  if (stage.OriginalSize >= 0) {
    to = std::min(to, std::max(stage.OriginalSize, needed));
    // A read costs by the pages it touches more than by its bytes: with the
    // file's end known, the window stops at the last page boundary that
    // still leaves it the stretch asked for.
    const int64_t page = to / kPage * kPage;
    if (page >= needed && page > from) to = page;
  }
  const std::size_t want = static_cast<std::size_t>(to - from);
  // A stretch the stage knows nothing of is read straight into its pool;
  // one that overlaps what it knows goes through one buffer kept for every
  // read, so that no read clears memory it then fills.
  const std::size_t place = FirstEndingAfter(known, from);
  const bool fresh = place == known.Runs.size() || known.Runs[place].Offset >= to;
  static std::vector<uint8_t> scratch;
  uint8_t* bytes = nullptr;
  if (fresh) {
    bytes = known.Reserve(want);
  } else {
    if (scratch.size() < want) scratch.resize(want);
    bytes = scratch.data();
  }
  uint32_t got = 0;
  if (Platform().ReadFilePart(shared.Handle, from, bytes, static_cast<uint32_t>(want), &got) != StatusOk)
    return false;
  if (got < want && stage.OriginalSize < 0) stage.OriginalSize = from + got;
  if (from + static_cast<int64_t>(got) < needed) return false;
  if (fresh) {
    if (got != 0) {
      known.Runs.insert(known.Runs.begin() + static_cast<std::ptrdiff_t>(place),
                        ByteRun{from, got, static_cast<uint32_t>(known.Used)});
      known.Used += got;
    }
    return true;
  }
  static std::vector<std::pair<int64_t, int64_t>> gaps;
  MissingBytes(known, from, got, gaps);
  for (const auto& gap : gaps)
    PutBytes(known, gap.first, bytes + (gap.first - from), static_cast<std::size_t>(gap.second));
  return true;
}

// Reads a stretch the stage knows nothing of, with the stretch around it;
// a read that fails or comes up short is made again exactly as asked.
void ReadGap(SharedFile& shared, int64_t from, int64_t count) {
  const int64_t end = from + count;
  if (ReadAround(shared, std::max<int64_t>(0, from - kReadBehind), end + kReadAhead, end)) return;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  ReadAtOnDisk(shared, bytes.data(), static_cast<int32_t>(from), static_cast<uint16_t>(count));
  PutBytes(shared.Stage->Known, from, bytes.data(), bytes.size());
}

// Whether no run holds any byte of [offset, end).
bool NothingOf(const ByteRuns& runs, int64_t offset, int64_t end) {
  const std::size_t i = FirstEndingAfter(runs, offset);
  return i == runs.Runs.size() || runs.Runs[i].Offset >= end;
}

// Reads the bytes of [offset, offset + count) that the stage does not know
// yet (nor holds changed, when also_known is the changes), and keeps them as
// the file holds them. A read that fails or comes up short is made again
// exactly as asked, with the retries and the report of every read.
void FetchMissing(SharedFile& shared, const ByteRuns& also_known, int32_t offset, uint16_t count) {
  FileStage& stage = *shared.Stage;
  // Most often nothing of it is known or held yet: one read.
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (NothingOf(stage.Known, offset, end) && NothingOf(also_known, offset, end)) {
    ReadGap(shared, offset, count);
    return;
  }
  static std::vector<std::pair<int64_t, int64_t>> unknown;
  static std::vector<std::pair<int64_t, int64_t>> unheld;
  MissingBytes(stage.Known, offset, count, unknown);
  for (const auto& gap : unknown) {
    MissingBytes(also_known, gap.first, gap.second, unheld);
    for (const auto& still : unheld) {
      // A read around an earlier gap may have reached this one.
      if (!CoversAll(stage.Known, still.first, still.second)) ReadGap(shared, still.first, still.second);
    }
  }
}

}  // namespace

int64_t StagedOriginalSize(SharedFile& shared) { return OriginalSizeOf(shared); }

int64_t StagedSize(SharedFile& shared) {
  FileStage& stage = *shared.Stage;
  int64_t size = OriginalSizeOf(shared);
  if (!stage.Changed.Empty()) size = std::max(size, stage.Changed.Runs.back().End());
  return size;
}

void StagedRuns(const FileStage& stage, int64_t longestJoin, std::vector<StagedRun>& runs) {
  runs.clear();
  const std::vector<ByteRun>& changed = stage.Changed.Runs;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (!runs.empty()) {
      StagedRun& last = runs.back();
      const int64_t gap = changed[i].Offset - last.End;
      if (gap == 0 || (gap <= longestJoin && CoversAll(stage.Known, last.End, gap))) {
        last.End = changed[i].End();
        last.Last = i;
        continue;
      }
    }
    runs.push_back(StagedRun{changed[i].Offset, changed[i].End(), i, i, 0});
  }
  // Without a known size every change lies inside the file (StagedWrite).
  const int64_t size = stage.OriginalSize >= 0 ? stage.OriginalSize : INT64_MAX;
  for (StagedRun& run : runs) run.Inside = std::clamp<int64_t>(size - run.Offset, 0, run.End - run.Offset);
}

void CopyAfter(const FileStage& stage, const StagedRun& run, uint8_t* out) {
  const std::vector<ByteRun>& changed = stage.Changed.Runs;
  for (std::size_t i = run.First; i <= run.Last; ++i) {
    const ByteRun& piece = changed[i];
    std::memcpy(out + (piece.Offset - run.Offset), stage.Changed.BytesOf(piece), piece.Size);
    // The gap up to the next piece holds the bytes it holds now.
    if (i < run.Last && changed[i + 1].Offset > piece.End()) {
      CopyBytes(stage.Known, piece.End(), changed[i + 1].Offset - piece.End(), out + (piece.End() - run.Offset));
    }
  }
}

void CopyBefore(const FileStage& stage, const StagedRun& run, uint8_t* out) {
  CopyBytes(stage.Known, run.Offset, run.Inside, out);
}

const uint8_t* WrittenBytes(FileStage& stage, const StagedRun& run, std::vector<uint8_t>& joined) {
  const std::vector<ByteRun>& changed = stage.Changed.Runs;
  if (run.First == run.Last) return stage.Changed.BytesOf(changed[run.First]);
  // What was read lies inside the file's old length, so a stretch read that
  // holds this one holds every byte of it.
  const ByteRun* known = LastStartingBy(stage.Known, run.Offset);
  if (known != nullptr && known->End() >= run.End) {
    uint8_t* at = stage.Known.BytesOf(*known) + (run.Offset - known->Offset);
    for (std::size_t i = run.First; i <= run.Last; ++i) {
      const ByteRun& piece = changed[i];
      std::memcpy(at + (piece.Offset - run.Offset), stage.Changed.BytesOf(piece), piece.Size);
    }
    return at;
  }
  const std::size_t size = static_cast<std::size_t>(run.End - run.Offset);
  if (joined.size() < size) joined.resize(size);
  CopyAfter(stage, run, joined.data());
  return joined.data();
}

void PrefetchStaged(SharedFile& shared, int32_t offset, uint16_t count) {
  FileStage& stage = *shared.Stage;
  if (offset < 0 || CoversAll(stage.Known, offset, count)) return;
  ReadAround(shared, offset, offset + static_cast<int64_t>(count), offset);
}

void StagedRead(SharedFile& shared, void* buffer, int32_t offset, uint16_t count) {
  FileStage& stage = *shared.Stage;
  // An offset that names no place in the file fails as the read itself would.
  if (offset < 0) {
    ReadAtOnDisk(shared, buffer, offset, count);
    return;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  // A record near the end of the offsets a file can have (a damaged link)
  // ends beyond the largest 32-bit offset.
  const int64_t end = static_cast<int64_t>(offset) + count;
  // Changes over what was read: the one that starts last at or before it,
  // when it reaches into it, and the one after that, when it starts inside.
  const std::vector<ByteRun>& changed = stage.Changed.Runs;
  bool overlaps = false;
  if (!changed.empty() && end > changed.front().Offset && offset < changed.back().End()) {
    const ByteRun* mine = LastStartingBy(stage.Changed, offset);
    // A stretch one change holds whole (a file header, a record just
    // linked) is read from it alone: whatever lies beneath would be copied
    // over.
    if (mine != nullptr && mine->End() >= end) {
      std::memcpy(out, stage.Changed.BytesOf(*mine) + (offset - mine->Offset), count);
      return;
    }
    const ByteRun* next = mine != nullptr ? mine + 1 : changed.data();
    overlaps = (mine != nullptr && mine->End() > offset) ||
               (next != changed.data() + changed.size() && next->Offset < end);
  }
  // Most other reads fall inside one stretch already read: one look-up, one copy.
  const ByteRun* known = LastStartingBy(stage.Known, offset);
  if (known != nullptr && known->End() >= end) {
    std::memcpy(out, stage.Known.BytesOf(*known) + (offset - known->Offset), count);
  } else {
    if (!Covers(stage.Changed, offset, count)) FetchMissing(shared, stage.Changed, offset, count);
    CopyBytes(stage.Known, offset, count, out);
  }
  if (overlaps) CopyBytes(stage.Changed, offset, count, out);
}

void StagedWrite(SharedFile& shared, const void* buffer, int32_t offset, uint16_t count) {
  FileStage& stage = *shared.Stage;
  if (offset < 0) {
    // Refused as the system refuses a write there, before anything is written.
    ReportFileError(shared, ReportKind::Write, StatusInvalidData);
    return;
  }
  // The bytes a write replaces must be known before it, so that the change
  // can be undone; bytes past the original end replace nothing. A stretch
  // already read lies inside the file, and needs no size to tell; most
  // writes fall inside one.
  const ByteRun* known = LastStartingBy(stage.Known, offset);
  const bool inOne = known != nullptr && known->End() >= static_cast<int64_t>(offset) + count;
  if (!inOne && !CoversAll(stage.Known, offset, count)) {
    const int64_t size = OriginalSizeOf(shared);
    const int64_t inside = std::min<int64_t>(count, std::max<int64_t>(size - offset, 0));
    if (inside > 0) {
      static const ByteRuns nothing;
      FetchMissing(shared, nothing, offset, static_cast<uint16_t>(inside));
    }
  }
  PutBytes(stage.Changed, offset, static_cast<const uint8_t*>(buffer), count);
}

void StagedCommit(SharedFile& shared) { shared.Stage->CommitAfterGrowth = true; }

}  // namespace zunk
