// Changes held in memory: the byte runs, and the reads and writes of a file
// that has a stage.
#include "recfile/stage.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"

namespace zunk {

void PutBytes(ByteRuns& runs, int64_t offset, const uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  int64_t start = offset;
  int64_t end = offset + static_cast<int64_t>(count);
  // Runs that overlap [start, end) are folded into one. Runs that only
  // touch stay apart, so that reading a long file record by record never
  // copies what it has read again; StagedRuns joins them for writing.
  auto first = runs.upper_bound(start);
  if (first != runs.begin()) {
    auto before = std::prev(first);
    if (before->first + static_cast<int64_t>(before->second.size()) > start) first = before;
  }
  auto last = first;
  while (last != runs.end() && last->first < end) ++last;
  if (first == last) {   // nothing there yet
    runs.emplace_hint(last, offset, std::vector<uint8_t>(bytes, bytes + count));
    return;
  }
  if (std::next(first) == last && first->first <= start &&
      first->first + static_cast<int64_t>(first->second.size()) >= end) {   // inside one run
    std::memcpy(first->second.data() + (start - first->first), bytes, count);
    return;
  }
  start = std::min(start, first->first);
  auto back = std::prev(last);
  end = std::max(end, back->first + static_cast<int64_t>(back->second.size()));
  std::vector<uint8_t> merged(static_cast<std::size_t>(end - start));
  for (auto it = first; it != last; ++it) {
    std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
  }
  std::memcpy(merged.data() + (offset - start), bytes, count);
  runs.erase(first, last);
  runs.emplace(start, std::move(merged));
}

std::vector<std::pair<int64_t, int64_t>> MissingBytes(const ByteRuns& runs, int64_t offset,
                                                      int64_t count) {
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int64_t at = offset;
  const int64_t end = offset + count;
  auto it = runs.upper_bound(at);
  if (it != runs.begin()) --it;
  for (; it != runs.end() && at < end; ++it) {
    const int64_t run_end = it->first + static_cast<int64_t>(it->second.size());
    if (run_end <= at) continue;
    if (it->first >= end) break;
    if (it->first > at) gaps.emplace_back(at, it->first - at);
    at = std::max(at, run_end);
  }
  if (at < end) gaps.emplace_back(at, end - at);
  return gaps;
}

bool Covers(const ByteRuns& runs, int64_t offset, int64_t count) {
  auto it = runs.upper_bound(offset);
  if (it == runs.begin()) return false;
  --it;
  return it->first + static_cast<int64_t>(it->second.size()) >= offset + count;
}

void CopyBytes(const ByteRuns& runs, int64_t offset, int64_t count, uint8_t* out) {
  const int64_t end = offset + count;
  auto it = runs.upper_bound(offset);
  if (it != runs.begin()) --it;
  for (; it != runs.end() && it->first < end; ++it) {
    const int64_t from = std::max(offset, it->first);
    const int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (from >= to) continue;
    std::memcpy(out + (from - offset), it->second.data() + (from - it->first),
                static_cast<std::size_t>(to - from));
  }
}

void BeginStage(SharedFile& shared, FileStage& stage) {
  stage = FileStage{};
  shared.Stage = &stage;
}

void EndStage(SharedFile& shared) { shared.Stage = nullptr; }

bool HasChanges(const FileStage& stage) { return !stage.Changed.empty(); }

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

// Reads [from, to) in one call as far as the file reaches, keeping the
// bytes the stage did not know; where the file ends inside it, its size is
// learnt. False when the read failed or did not reach `needed`.
bool ReadAround(SharedFile& shared, int64_t from, int64_t to, int64_t needed) {
  FileStage& stage = *shared.Stage;
  if (stage.OriginalSize >= 0) to = std::min(to, std::max(stage.OriginalSize, needed));
  // One buffer for every read, so that no read clears memory it then fills.
  static std::vector<uint8_t> scratch;
  const std::size_t want = static_cast<std::size_t>(to - from);
  if (scratch.size() < want) scratch.resize(want);
  uint8_t* bytes = scratch.data();
  uint32_t got = 0;
  if (Platform().ReadFilePart(shared.Handle, from, bytes, static_cast<uint32_t>(want), &got) != StatusOk)
    return false;
  if (got < want && stage.OriginalSize < 0) stage.OriginalSize = from + got;
  if (from + static_cast<int64_t>(got) < needed) return false;
  for (const auto& gap : MissingBytes(stage.Known, from, got))
    PutBytes(stage.Known, gap.first, bytes + (gap.first - from), static_cast<std::size_t>(gap.second));
  return true;
}

// Reads the bytes of [offset, offset + count) that the stage does not know
// yet (nor holds changed, when also_known is the changes), and keeps them as
// the file holds them. A read that fails or comes up short is made again
// exactly as asked, with the retries and the report of every read.
void FetchMissing(SharedFile& shared, const ByteRuns& also_known, int32_t offset, uint16_t count) {
  FileStage& stage = *shared.Stage;
  for (const auto& gap : MissingBytes(stage.Known, offset, count)) {
    for (const auto& still : MissingBytes(also_known, gap.first, gap.second)) {
      const int64_t end = still.first + still.second;
      if (!MissingBytes(stage.Known, still.first, still.second).empty() &&
          !ReadAround(shared, std::max<int64_t>(0, still.first - kReadBehind), end + kReadAhead, end)) {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(still.second));
        ReadAtOnDisk(shared, bytes.data(), static_cast<int32_t>(still.first), static_cast<uint16_t>(still.second));
        PutBytes(stage.Known, still.first, bytes.data(), bytes.size());
      }
    }
  }
}

}  // namespace

int64_t StagedOriginalSize(SharedFile& shared) { return OriginalSizeOf(shared); }

int64_t StagedSize(SharedFile& shared) {
  FileStage& stage = *shared.Stage;
  int64_t size = OriginalSizeOf(shared);
  if (!stage.Changed.empty()) {
    const auto& last = *stage.Changed.rbegin();
    size = std::max(size, last.first + static_cast<int64_t>(last.second.size()));
  }
  return size;
}

namespace {

// Appends the bytes of [offset, offset + count), which runs must cover.
void AppendBytes(const ByteRuns& runs, int64_t offset, int64_t count, std::vector<uint8_t>& out) {
  const int64_t end = offset + count;
  auto it = runs.upper_bound(offset);
  if (it != runs.begin()) --it;
  for (; it != runs.end() && it->first < end && offset < end; ++it) {
    const int64_t run_end = it->first + static_cast<int64_t>(it->second.size());
    if (run_end <= offset) continue;
    const int64_t to = std::min(end, run_end);
    out.insert(out.end(), it->second.begin() + (offset - it->first), it->second.begin() + (to - it->first));
    offset = to;
  }
}

}  // namespace

std::vector<StagedRun> StagedRuns(const FileStage& stage, int64_t longestJoin, bool withBefore) {
  std::vector<StagedRun> runs;
  for (const auto& [offset, bytes] : stage.Changed) {
    if (!runs.empty()) {
      StagedRun& last = runs.back();
      const int64_t end = last.Offset + static_cast<int64_t>(last.After.size());
      const int64_t gap = offset - end;
      if (gap == 0 || (gap <= longestJoin && MissingBytes(stage.Known, end, gap).empty())) {
        AppendBytes(stage.Known, end, gap, last.After);
        last.After.insert(last.After.end(), bytes.begin(), bytes.end());
        continue;
      }
    }
    StagedRun run;
    run.Offset = offset;
    run.After = bytes;
    runs.push_back(std::move(run));
  }
  if (!withBefore) return runs;
  for (StagedRun& run : runs) {
    // Without a known size every change lies inside the file (StagedWrite).
    const int64_t size = stage.OriginalSize >= 0 ? stage.OriginalSize : INT64_MAX;
    const int64_t inside =
        std::clamp<int64_t>(size - run.Offset, 0, static_cast<int64_t>(run.After.size()));
    run.Before.reserve(static_cast<std::size_t>(inside));
    AppendBytes(stage.Known, run.Offset, inside, run.Before);
  }
  return runs;
}

void PrefetchStaged(SharedFile& shared, int32_t offset, uint16_t count) {
  FileStage& stage = *shared.Stage;
  if (offset < 0 || MissingBytes(stage.Known, offset, count).empty()) return;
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
  // Most reads fall inside one stretch already read: one look-up, one copy.
  auto known = stage.Known.upper_bound(offset);
  if (known != stage.Known.begin() && (--known)->first + static_cast<int64_t>(known->second.size()) >= offset + count) {
    std::memcpy(out, known->second.data() + (offset - known->first), count);
  } else {
    if (!Covers(stage.Changed, offset, count)) FetchMissing(shared, stage.Changed, offset, count);
    CopyBytes(stage.Known, offset, count, out);
  }
  if (!stage.Changed.empty()) CopyBytes(stage.Changed, offset, count, out);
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
  // already read lies inside the file, and needs no size to tell.
  if (!Covers(stage.Known, offset, count) && !MissingBytes(stage.Known, offset, count).empty()) {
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
