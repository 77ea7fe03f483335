// The rollback journal: its layout, the commit of a posting's staged
// changes, and the roll-back of one cut short (see journal.h).
#include "msgbase/journal.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstring>

#include "msgbase/base.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"
#include "recfile/locking.h"
#include "recfile/netmode.h"
#include "recfile/recfile.h"
#include "recfile/stage.h"

namespace zunk {
namespace {

constexpr char kMagic[8] = {'Z', 'U', 'N', 'K', 'J', 'N', 'L', '1'};
constexpr std::size_t kLengthAt = 8;
constexpr std::size_t kChecksumAt = 12;
constexpr std::size_t kRunCountAt = 16;
constexpr std::size_t kSizesAt = 20;
constexpr std::size_t kRunsAt = 44;
constexpr std::size_t kRunHeadSize = 13;
// Every transfer carries a 16-bit length.
constexpr std::size_t kLargestPiece = 0x8000;
// Changed stretches of a file at most this far apart go out as one write.
constexpr int64_t kLongestJoin = 8192;

// Eight bytes as a little-endian number, whatever the machine's order.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// A Fletcher-style sum of 64-bit little-endian words, in two lanes, folded
// to 32 bits: a journal cut short, or a stretch of it holding other bytes,
// changes it. The fold shifts out the top three bits of the second lane's
// sums, so a change confined to those bits of its words goes unseen; every
// build's journals carry this sum and every build on every node must read
// each other's, so it stays as it is.
//
// Lane 0 takes the words at 0, 16, 32 ..., lane 1 those at 8, 24, 40 ...;
// each step adds its word to a and then a to b. Four steps at once leave a
// grown by the four words and b by four times a and the four running sums
// of the words: the same sums, in fewer additions, both lanes in one vector.
uint32_t Checksum(const uint8_t* p, std::size_t n) {
  uint64_t a0 = 1, b0 = 0, a1 = 7, b1 = 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Lanes = uint64_t __attribute__((vector_size(16)));
    Lanes a = {a0, a1};
    Lanes b = {b0, b1};
    for (; i + 64 <= n; i += 64) {
      Lanes w0, w1, w2, w3;
      std::memcpy(&w0, p + i, sizeof w0);
      std::memcpy(&w1, p + i + 16, sizeof w1);
      std::memcpy(&w2, p + i + 32, sizeof w2);
      std::memcpy(&w3, p + i + 48, sizeof w3);
      const Lanes s1 = w0;
      const Lanes s2 = s1 + w1;
      const Lanes s3 = s2 + w2;
      const Lanes s4 = s3 + w3;
      b += (a << 2) + ((s1 + s2) + (s3 + s4));
      a += s4;
    }
    a0 = a[0];
    a1 = a[1];
    b0 = b[0];
    b1 = b[1];
  }
  for (; i + 16 <= n; i += 16) {
    a0 += Load64(p + i);
    b0 += a0;
    a1 += Load64(p + i + 8);
    b1 += a1;
  }
  for (; i < n; ++i) {
    a0 += p[i];
    b0 += a0;
  }
  uint64_t h = (a0 ^ (b0 << 1) ^ (a1 << 3) ^ (b1 << 5) ^ n) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

uint32_t JournalChecksum(const uint8_t* bytes, std::size_t count) { return Checksum(bytes, count); }

namespace {

RecordFile& FileOfIndex(int index) {
  if (index == 0) return Base.HeaderFile;
  if (index == 1) return Base.TextFile;
  return Base.MemberFile;
}

struct JournalState {
  SharedFile File;
  FileStage Stages[BaseFileCount];
  CommitState State = CommitState::Idle;
  // The journal of the commit in progress, as written; it and the lists
  // below are kept from one posting to the next.
  // Both buffers only grow, so that no posting clears memory it then fills.
  std::vector<uint8_t> Image;
  std::size_t ImageLength = 0;
  std::vector<StagedRun> JournalRuns[BaseFileCount];
  std::vector<StagedRun> WriteRuns[BaseFileCount];
  std::vector<uint8_t> Joined;   // a write's bytes, where it joins changes
  std::vector<uint8_t> Found;    // the journal's file as the last look found it
  int8_t FullSync = -1;          // ZUNK_SYNC=full: 1 yes, 0 no, -1 not asked yet
};
JournalState state;

bool SyncFull() {
  // ZUNK_SYNC is asked once for each opening of a base (CloseJournal, which
  // every closing and opening passes through, forgets it), not for every
  // posting.
  if (state.FullSync < 0) {
    std::string value;
    state.FullSync = Platform().GetEnv("ZUNK_SYNC", &value) && value == "full" ? 1 : 0;
  }
  if (state.FullSync > 0) return true;
  // On a network file system the server may receive the writes of different
  // files in any order unless each is synced: the journal must be there
  // before the first change of the base, and the changes before the journal
  // is dropped, or a machine cut off in between leaves a change without its
  // journal.
  return Base.HeaderFile.IsOpen && Base.HeaderFile.File.Network;
}

// Opens the journal's file, making it when there is none. A journal that
// cannot be had stops the posting before it has written anything.
void OpenJournal() {
  if (state.File.Handle >= 0) return;
  state.File.Name = JournalNameFor(Base.HeaderFile.File.Name);
  int handle = -1;
  Status status = Platform().OpenOwnFile(state.File.Name.c_str(), &handle);
  bool made = false;
  if (status == StatusFileNotFound) {
    status = Platform().CreateNewFile(state.File.Name.c_str(), &handle);
    made = status == StatusOk;
    if (status == StatusFileExists) status = Platform().OpenOwnFile(state.File.Name.c_str(), &handle);
  }
  if (status != StatusOk) ReportFileError(state.File, ReportKind::Write, status);
  state.File.Handle = handle;
  // A journal whose name a power cut takes away would leave a half-written
  // base with nothing to roll it back: the folder keeps the name first.
  if (made && SyncFull()) {
    status = Platform().SyncFolderOf(state.File.Name.c_str());
    if (status != StatusOk) ReportFileError(state.File, ReportKind::Write, status);
  }
}

// The journal's file when one exists, without making it.
bool JournalFileExists() {
  if (state.File.Handle >= 0) return true;
  state.File.Name = JournalNameFor(Base.HeaderFile.File.Name);
  int64_t size = 0;
  if (Platform().FindFile(state.File.Name.c_str(), &size) != StatusOk) return false;
  int handle = -1;
  Status status = Platform().OpenOwnFile(state.File.Name.c_str(), &handle);
  if (status != StatusOk) ReportFileError(state.File, ReportKind::Read, status);
  state.File.Handle = handle;
  return true;
}

// The journal as its file holds it, as far as its header says it reaches,
// into bytes; nothing when the header is not that of a journal (a journal
// marked empty). The buffer is the caller's to keep: a posting looks at the
// journal's header every time, and allocates nothing for it.
void ReadJournalFile(std::vector<uint8_t>& bytes) {
  bytes.resize(kRunsAt);
  uint32_t got = 0;
  Status status = Platform().ReadFilePart(state.File.Handle, 0, bytes.data(), kRunsAt, &got);
  if (status != StatusOk) ReportFileError(state.File, ReportKind::Read, status);
  if (got < kRunsAt || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    bytes.clear();
    return;
  }
  const uint32_t length = GetLE32u(bytes.data() + kLengthAt);
  if (length <= kRunsAt) return;
  bytes.resize(length);
  status = Platform().ReadFilePart(state.File.Handle, 0, bytes.data(), length, &got);
  if (status != StatusOk) ReportFileError(state.File, ReportKind::Read, status);
  bytes.resize(got);
}

// Raw transfers for the roll-back: no retries and no stop, so that the
// end-of-program handler can always go on to close the base.
Status ReadRaw(RecordFile& file, int64_t offset, uint8_t* out, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min(count - done, kLargestPiece);
    Status s = Platform().ReadFile(file.File.Handle, offset + static_cast<int64_t>(done), out + done,
                                   static_cast<uint32_t>(piece));
    if (s != StatusOk) return s;
    done += piece;
  }
  return StatusOk;
}

Status WriteRaw(RecordFile& file, int64_t offset, const uint8_t* bytes, std::size_t count) {
  // A header put back is read again by whoever holds the lock next.
  if (offset < FileHeaderSize) file.File.HeaderKnown = false;
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min(count - done, kLargestPiece);
    Status s = Platform().WriteFile(file.File.Handle, offset + static_cast<int64_t>(done), bytes + done,
                                    static_cast<uint32_t>(piece));
    if (s != StatusOk) return s;
    done += piece;
  }
  return StatusOk;
}

enum class RunState : uint8_t { AsBefore, AsAfter, Changed };

struct Review {
  std::vector<RunState> Runs;
  bool Conflict = false;
  // Every run holds the bytes the posting wrote and every file has the
  // length it gave it: the posting is whole.
  bool Whole = true;
  Status Failed = StatusOk;   // a read that failed
  RecordFile* FailedFile = nullptr;
};

// Compares every run with what its file holds now: each byte must be the
// byte before or the byte being written, and each changed file's length the
// one before or one the posting could have reached.
Review ReviewJournal(const Journal& journal) {
  Review review;
  int64_t sizes[BaseFileCount] = {-1, -1, -1};
  for (int f = 0; f < BaseFileCount; ++f) {
    if (journal.OriginalSize[f] < 0) continue;
    RecordFile& file = FileOfIndex(f);
    if (!file.IsOpen) {
      review.Conflict = true;
      continue;
    }
    Status s = Platform().FileSize(file.File.Handle, &sizes[f]);
    if (s != StatusOk) {
      review.Failed = s;
      review.FailedFile = &file;
      return review;
    }
    const int64_t low = std::min(journal.OriginalSize[f], journal.NewSize[f]);
    const int64_t high = std::max(journal.OriginalSize[f], journal.NewSize[f]);
    if (sizes[f] < low || sizes[f] > high) review.Conflict = true;
    if (sizes[f] != journal.NewSize[f]) review.Whole = false;
  }
  for (const JournalRun& run : journal.Runs) {
    RunState st = RunState::AsBefore;
    if (run.File >= BaseFileCount || journal.OriginalSize[run.File] < 0) {
      review.Conflict = true;
      review.Runs.push_back(RunState::Changed);
      continue;
    }
    RecordFile& file = FileOfIndex(run.File);
    const int64_t size = sizes[run.File];
    const int64_t present = std::clamp<int64_t>(size - run.Offset, 0, static_cast<int64_t>(run.After.size()));
    if (present < static_cast<int64_t>(run.Before.size())) st = RunState::Changed;
    std::vector<uint8_t> now(static_cast<std::size_t>(present));
    if (st != RunState::Changed && present > 0) {
      Status s = ReadRaw(file, run.Offset, now.data(), now.size());
      if (s != StatusOk) {
        review.Failed = s;
        review.FailedFile = &file;
        return review;
      }
    }
    if (present < static_cast<int64_t>(run.After.size())) review.Whole = false;
    for (std::size_t i = 0; st != RunState::Changed && i < now.size(); ++i) {
      const bool inside = i < run.Before.size();
      if (now[i] != run.After[i]) review.Whole = false;
      if (inside && now[i] == run.Before[i]) continue;
      if (now[i] == run.After[i]) {
        if (inside) st = RunState::AsAfter;
        continue;
      }
      // Past the file's old end a power cut can keep the new length without
      // the bytes: a page the disk never wrote reads as zeros. Those bytes
      // are the posting's own and are cut away with the growth. Anything
      // else there was written by someone else.
      if (!inside && now[i] == 0) continue;
      st = RunState::Changed;
    }
    if (st == RunState::Changed) review.Conflict = true;
    review.Runs.push_back(st);
  }
  return review;
}

// Flushes the files the journal names, all at once.
Status SyncChangedFiles(const Journal& journal, RecordFile** failed) {
  int handles[BaseFileCount];
  int files[BaseFileCount];
  int count = 0;
  for (int f = 0; f < BaseFileCount; ++f) {
    if (journal.OriginalSize[f] < 0) continue;
    handles[count] = FileOfIndex(f).File.Handle;
    files[count++] = f;
  }
  if (count == 0) return StatusOk;
  int at = 0;
  const Status s = Platform().CommitFiles(handles, count, &at);
  if (s != StatusOk) *failed = &FileOfIndex(files[at]);
  return s;
}

// Puts the runs that hold bytes of the posting back as they were and cuts
// the grown files back. Returns the first failure, with its file.
// touched, when given, tells whether anything of the base may have changed
// before a failure.
Status ApplyJournal(const Journal& journal, const Review& review, RecordFile** failed, bool* touched = nullptr) {
  for (std::size_t i = 0; i < journal.Runs.size(); ++i) {
    if (review.Runs[i] != RunState::AsAfter) continue;
    const JournalRun& run = journal.Runs[i];
    RecordFile& file = FileOfIndex(run.File);
    Status s = WriteRaw(file, run.Offset, run.Before.data(), run.Before.size());
    if (touched != nullptr && (s == StatusOk || s == StatusShortWrite)) *touched = true;
    if (s != StatusOk) {
      *failed = &file;
      return s;
    }
  }
  if (touched != nullptr) *touched = true;
  for (int f = 0; f < BaseFileCount; ++f) {
    if (journal.OriginalSize[f] < 0) continue;
    RecordFile& file = FileOfIndex(f);
    int64_t size = 0;
    Status s = Platform().FileSize(file.File.Handle, &size);
    if (s == StatusOk && size > journal.OriginalSize[f]) {
      s = Platform().TruncateFile(file.File.Handle, journal.OriginalSize[f]);
    }
    if (s != StatusOk) {
      *failed = &file;
      return s;
    }
  }
  // The journal may go only once what it put back is on the disk.
  return SyncFull() ? SyncChangedFiles(journal, failed) : StatusOk;
}

// A journal is dropped by zeroing its first bytes on a local disk: cheaper
// than cutting the file, and no longer a journal to any reader. On a network
// file system the drop must be on the server before the lock is given up,
// or it could arrive after another machine's next journal and erase it; a
// write may wait in the client's cache until a sync, which costs a sync of
// the server's disk too. There the file is cut instead, which the client
// does not answer until the server has done it, to its first byte: shorter
// than a journal's header it is no journal, and a file left empty would
// cost the next machine's refresh a sync of its own.
constexpr int64_t kDroppedLength = 1;

Status DropJournal() {
  assert(state.State != CommitState::Staged && state.State != CommitState::JournalWriting);
  if (Base.HeaderFile.IsOpen && Base.HeaderFile.File.Network)
    return Platform().TruncateFile(state.File.Handle, kDroppedLength);
  static const uint8_t kEmpty[sizeof kMagic] = {};
  return Platform().WriteFile(state.File.Handle, 0, kEmpty, sizeof kEmpty);
}

// Which bytes of a file's changes a pass writes: what grows the file (past
// its length before the posting), what lies inside that length, or both,
// each stretch in one write whichever side of the old end it lies.
enum class Pass : uint8_t { Growths, Insides, Whole };

void WriteStagedPass(RecordFile& file, FileStage& stage, const std::vector<StagedRun>& runs, Pass pass) {
  assert(state.State == CommitState::BaseWriting);
  for (const StagedRun& run : runs) {
    const int64_t split = run.Offset + std::clamp<int64_t>(stage.OriginalSize - run.Offset, 0, run.End - run.Offset);
    const int64_t from = pass == Pass::Growths ? split : run.Offset;
    const int64_t to = pass == Pass::Insides ? split : run.End;
    if (from >= to) continue;
    const uint8_t* bytes = WrittenBytes(stage, run, state.Joined);
    for (int64_t at = from; at < to;) {
      const int64_t piece = std::min<int64_t>(to - at, static_cast<int64_t>(kLargestPiece));
      WriteAtOnDisk(file.File, bytes + (at - run.Offset), static_cast<int32_t>(at), static_cast<uint16_t>(piece));
      at += piece;
    }
  }
}

// The journal of the staged changes, into the image: the stretches that
// touch joined, each with the bytes it replaces.
void EncodeStagedJournal(const int32_t* originalSize, const int32_t* newSize) {
  std::size_t length = kRunsAt;
  uint32_t count = 0;
  for (int f = 0; f < BaseFileCount; ++f) {
    for (const StagedRun& run : state.JournalRuns[f]) {
      length += kRunHeadSize + static_cast<std::size_t>(run.Inside + (run.End - run.Offset));
      ++count;
    }
  }
  if (state.Image.size() < length) state.Image.resize(length);
  state.ImageLength = length;
  uint8_t* bytes = state.Image.data();
  std::memcpy(bytes, kMagic, sizeof kMagic);
  PutLE32(bytes + kLengthAt, static_cast<uint32_t>(length));
  PutLE32(bytes + kRunCountAt, count);
  for (int f = 0; f < BaseFileCount; ++f) {
    PutLE32(bytes + kSizesAt + 8 * static_cast<std::size_t>(f), originalSize[f]);
    PutLE32(bytes + kSizesAt + 8 * static_cast<std::size_t>(f) + 4, newSize[f]);
  }
  uint8_t* p = bytes + kRunsAt;
  for (int f = 0; f < BaseFileCount; ++f) {
    const FileStage& stage = state.Stages[f];
    for (const StagedRun& run : state.JournalRuns[f]) {
      const std::size_t after = static_cast<std::size_t>(run.End - run.Offset);
      const std::size_t before = static_cast<std::size_t>(run.Inside);
      p[0] = static_cast<uint8_t>(f);
      PutLE32(p + 1, static_cast<int32_t>(run.Offset));
      PutLE32(p + 5, static_cast<uint32_t>(after));
      PutLE32(p + 9, static_cast<uint32_t>(before));
      p += kRunHeadSize;
      CopyBefore(stage, run, p);
      p += before;
      CopyAfter(stage, run, p);
      p += after;
    }
  }
  PutLE32(bytes + kChecksumAt, Checksum(bytes + kRunCountAt, length - kRunCountAt));
}

}  // namespace

bool DecodeJournal(const std::vector<uint8_t>& bytes, Journal& journal) {
  journal = Journal{};
  if (bytes.size() < kRunsAt || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const std::size_t length = GetLE32u(bytes.data() + kLengthAt);
  if (length < kRunsAt || length > bytes.size()) return false;
  if (GetLE32u(bytes.data() + kChecksumAt) != Checksum(bytes.data() + kRunCountAt, length - kRunCountAt))
    return false;
  for (int f = 0; f < BaseFileCount; ++f) {
    journal.OriginalSize[f] = GetLE32(bytes.data() + kSizesAt + 8 * static_cast<std::size_t>(f));
    journal.NewSize[f] = GetLE32(bytes.data() + kSizesAt + 8 * static_cast<std::size_t>(f) + 4);
  }
  const uint32_t count = GetLE32u(bytes.data() + kRunCountAt);
  std::size_t at = kRunsAt;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < kRunHeadSize) return false;
    JournalRun run;
    run.File = bytes[at];
    run.Offset = GetLE32(bytes.data() + at + 1);
    const std::size_t after = GetLE32u(bytes.data() + at + 5);
    const std::size_t before = GetLE32u(bytes.data() + at + 9);
    at += kRunHeadSize;
    if (before > after || run.Offset < 0 || length - at < before + after) return false;
    run.Before.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + before));
    at += before;
    run.After.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + after));
    at += after;
    journal.Runs.push_back(std::move(run));
  }
  return at == length;
}

std::string JournalNameFor(const std::string& hdrName) {
  std::string stem = hdrName;
  const std::size_t dot = stem.find_last_of('.');
  const std::size_t slash = stem.find_last_of("/\\:");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  return stem + ".JNL";
}

void StageBaseChanges() {
  assert(state.State == CommitState::Idle);
  for (int f = 0; f < BaseFileCount; ++f) {
    RecordFile& file = FileOfIndex(f);
    if (file.IsOpen) BeginStage(file.File, state.Stages[f]);
  }
  state.State = CommitState::Staged;
}

void DiscardBaseChanges() {
  assert(state.State == CommitState::Staged || state.State == CommitState::Idle);
  for (int f = 0; f < BaseFileCount; ++f) EndStage(FileOfIndex(f).File);
  state.State = CommitState::Idle;
}

CommitState CurrentCommitState() { return state.State; }

namespace {

// The posting whose files' flush failed is rolled back from the journal's
// image while this program still can. True when the base is no longer the
// whole posting (rolled back, or changed part-way), so that the posting
// fails; false when nothing of it could be changed: on a local disk the
// posting then stays, as written, and the next opener on this machine will
// find it whole and keep it, so it counts as made.
bool TakeBackPosting() {
  Journal pending;
  if (!DecodeJournal(state.Image, pending)) return true;
  const Review review = ReviewJournal(pending);
  // Every write reached the kernel before the flush: unread, the base is
  // the whole posting still.
  if (review.Failed != StatusOk || review.Conflict) return false;
  RecordFile* failed = nullptr;
  bool touched = false;
  if (ApplyJournal(pending, review, &failed, &touched) != StatusOk && !touched) return false;
  if (DropJournal() == StatusOk) state.State = CommitState::Idle;
  return true;
}

// Flushes changed files of the posting being written. One that fails rolls
// the posting back and fails it, wherever that can be told (see
// TakeBackPosting).
void CommitChangedFiles(const int* handles, const int* changed, int count) {
  int failed = 0;
  const Status s = Platform().CommitFiles(handles, count, &failed);
  if (s == StatusOk) return;
  const bool undone = TakeBackPosting();
  // Other machines see what reached the server, which this one cannot
  // tell: there the posting fails whatever the roll-back managed.
  if (undone || Base.HeaderFile.File.Network) ReportFileError(FileOfIndex(changed[failed]).File, ReportKind::Write, s);
}

}  // namespace

void CommitBaseChanges() {
  assert(state.State == CommitState::Staged);
  int32_t originalSize[BaseFileCount] = {-1, -1, -1};
  int32_t newSize[BaseFileCount] = {-1, -1, -1};
  bool any = false;
  for (int f = 0; f < BaseFileCount; ++f) {
    RecordFile& file = FileOfIndex(f);
    const FileStage& stage = state.Stages[f];
    state.JournalRuns[f].clear();
    state.WriteRuns[f].clear();
    if (file.File.Stage == nullptr || !HasChanges(stage)) continue;
    originalSize[f] = static_cast<int32_t>(StagedOriginalSize(file.File));
    newSize[f] = static_cast<int32_t>(StagedSize(file.File));
    // The journal holds the changed stretches alone; the files get them in
    // fewer writes, each with the unchanged bytes between them.
    StagedRuns(stage, 0, state.JournalRuns[f]);
    StagedRuns(stage, kLongestJoin, state.WriteRuns[f]);
    any = true;
  }
  if (!any) {
    DiscardBaseChanges();
    return;
  }
  const bool full = SyncFull();
  OpenJournal();
  EncodeStagedJournal(originalSize, newSize);
  state.State = CommitState::JournalWriting;
  Status s = Platform().WriteFile(state.File.Handle, 0, state.Image.data(), static_cast<uint32_t>(state.ImageLength));
  // Flush one: the journal is on the disk before the base changes.
  if (s == StatusOk && full) s = Platform().CommitFile(state.File.Handle);
  if (s != StatusOk) ReportFileError(state.File, ReportKind::Write, s);
  state.State = CommitState::BaseWriting;
  for (int f = 0; f < BaseFileCount; ++f) EndStage(FileOfIndex(f).File);
  // Where a growth asked for it and the posting is made to outlast a power
  // cut or to reach a network server in order, the growths of all files are
  // written and flushed together before anything inside the files' old
  // lengths, so that no header names new records, and no record of one file
  // those of another, before they are on the disk. On a local disk without
  // that, every process sees the new length and records as soon as they are
  // written, and a process that dies part-way leaves the complete journal,
  // whichever bytes it reached: no order buys anything there, and each
  // stretch goes out in one write, the new records that grow a file with
  // the records beside them.
  bool flush_growth = false;
  for (int f = 0; f < BaseFileCount; ++f)
    flush_growth = flush_growth || (full && !state.WriteRuns[f].empty() && state.Stages[f].CommitAfterGrowth);
  int handles[BaseFileCount];
  int changed[BaseFileCount];
  int count = 0;
  // One pass over every changed file, listing the files it leaves to flush:
  // those it wrote, or of them only the ones whose growth asked for a flush.
  const auto write_pass = [&](Pass pass, bool grown_only) {
    count = 0;
    for (int f = 0; f < BaseFileCount; ++f) {
      if (state.WriteRuns[f].empty()) continue;
      WriteStagedPass(FileOfIndex(f), state.Stages[f], state.WriteRuns[f], pass);
      if (grown_only && !state.Stages[f].CommitAfterGrowth) continue;
      handles[count] = FileOfIndex(f).File.Handle;
      changed[count++] = f;
    }
  };
  if (flush_growth) {
    write_pass(Pass::Growths, true);
    CommitChangedFiles(handles, changed, count);
    write_pass(Pass::Insides, false);
  } else {
    write_pass(Pass::Whole, false);
  }
  // Flush two: every changed file at once, before the journal is dropped.
  if (full) {
    CommitChangedFiles(handles, changed, count);
    // Synced: the unlock has nothing left to send to a network server.
    for (int i = 0; i < count; ++i) FileOfIndex(changed[i]).File.Unsynced = false;
  }
  // The posting is made: every change is written (and flushed, where that
  // is asked for). A drop that fails leaves a complete journal whose every
  // stretch holds what the posting wrote, which the next opener keeps.
  // The drop needs no flush: lost in a power cut, it leaves such a journal
  // too, and the next opener keeps the posting and only drops the journal.
  state.State = CommitState::BaseWritten;
  DropJournal();
  state.State = CommitState::Idle;
}

void FinishInterruptedCommit() {
  if (state.State == CommitState::Staged) DiscardBaseChanges();
  if (state.State == CommitState::Idle) return;
  // A stop between the journal's first byte and the last change of the base
  // (nothing after that stops the program): the posting was not reported
  // saved, so it is rolled back even where it is whole.
  state.State = CommitState::Idle;
  for (int f = 0; f < BaseFileCount; ++f) EndStage(FileOfIndex(f).File);
  // The journal being written is read back from its image (the buffer may
  // reach past it; its Length says where it ends).
  Journal pending;
  if (!DecodeJournal(state.Image, pending)) return;
  const Review review = ReviewJournal(pending);
  if (review.Failed != StatusOk || review.Conflict) return;
  RecordFile* failed = nullptr;
  if (ApplyJournal(pending, review, &failed) != StatusOk) return;
  DropJournal();
}

void OpenJournalIfThere() {
  if (state.File.Handle >= 0 || !Base.HeaderFile.IsOpen) return;
  state.File.Name = JournalNameFor(Base.HeaderFile.File.Name);
  int handle = -1;
  if (Platform().OpenOwnFile(state.File.Name.c_str(), &handle) == StatusOk) state.File.Handle = handle;
}

void CloseJournal() {
  if (state.File.Handle >= 0) Platform().CloseFile(state.File.Handle);
  state.File.Handle = -1;
  state.FullSync = -1;
}

namespace {

Recovery RecoverOrReview(bool apply) {
  if (!JournalFileExists()) return Recovery::None;
  // Another machine may have rolled back, dropped or written the journal
  // since this one last read it; in the network mode it is refreshed under
  // the locks as the base files are, or a journal this machine's caches
  // still hold would be taken for a pending one.
  state.File.Network = Base.HeaderFile.File.Network;
  RefreshAfterLock(state.File);
  ReadJournalFile(state.Found);
  Journal journal;
  if (!DecodeJournal(state.Found, journal)) return Recovery::None;
  // Every file the journal names is put back under its own header lock.
  const bool member = Base.MemberFile.IsOpen;
  if (member && !LockHeader(Base.MemberFile)) return Recovery::Refused;
  const Review review = ReviewJournal(journal);
  if (review.Failed != StatusOk) {
    ReportFileError(review.FailedFile->File, ReportKind::Read, review.Failed);
  }
  Recovery result = Recovery::RolledBack;
  if (review.Conflict) {
    if (apply) {
      const std::string line = "Unfinished posting in " + FileNameOf(state.File) +
                               " not rolled back: the base has changed since; run zunkmb repair";
      NoteReport(line);
      ConWriteLn(line);
    }
    result = Recovery::Refused;
  } else if (review.Whole) {
    // All of the posting is there: only its journal's drop was lost (a
    // power cut after the files' flush, or a stop just before the drop).
    result = Recovery::KeptWhole;
    if (apply && SyncFull()) {
      // What this program sees may still be only in the kernel's copy.
      RecordFile* failed = nullptr;
      const Status s = SyncChangedFiles(journal, &failed);
      if (s != StatusOk) ReportFileError(failed->File, ReportKind::Write, s);
    }
  } else if (apply) {
    RecordFile* failed = nullptr;
    const Status s = ApplyJournal(journal, review, &failed);
    if (s != StatusOk) ReportFileError(failed->File, ReportKind::Write, s);
  }
  if (apply && result != Recovery::Refused) {
    const Status d = DropJournal();
    if (d != StatusOk) ReportFileError(state.File, ReportKind::Write, d);
  }
  if (member) UnlockHeader(Base.MemberFile);
  return result;
}

}  // namespace

Recovery RecoverPendingJournal() { return RecoverOrReview(true); }

Recovery ReviewPendingJournal() { return RecoverOrReview(false); }

}  // namespace zunk
