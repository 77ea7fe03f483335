// The open message base: opening and closing its three files together, and
// the accessors of the information block, the index buckets and the mailbox
// records (all under the caller's header lock).
#include "msgbase/base.h"

#include "msgbase/idsearch.h"

#include <string>

#include "hostcfg/subboard.h"
#include "msgbase/journal.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/recfile.h"

namespace zunk {

MessageBase Base;

namespace {

bool Chosen(BaseFileSet files, BaseFile file) { return (files & FileSetOf(file)) != 0; }

// Records are read into buffers of fixed sizes, and the .HDR records must not
// reach into the indexes: a file whose header says otherwise is foreign or
// damaged, and is never written.
bool OpenBaseFile(RecordFile& file, const std::string& name, uint16_t recordSize, int32_t minDataOffset) {
  // A file opened again would lose its handle, and with it any lock held.
  CloseRecordFile(file);
  file = ClosedRecordFile();
  file.File.Name = name;
  if (!OpenRecordFile(file)) return false;
  if (file.RecordSize != recordSize || file.DataOffset < minDataOffset) {
    CloseRecordFile(file);
    return false;
  }
  return true;
}

}  // namespace

void InitMessageBase() {
  Base.HeaderFile = ClosedRecordFile();
  Base.TextFile = ClosedRecordFile();
  Base.MemberFile = ClosedRecordFile();
  Base.Info = SubboardInfo{};
  ClockTime now;
  Platform().GetTime(&now);
  const uint32_t seed = ((static_cast<uint32_t>(now.Hour) * 60u + now.Minute) * 60u + now.Second) * 100u +
                        now.Hundredths;
  Platform().SeedRandom(seed);
  RegisterExitHandler(CloseBase);
}

bool OpenBase(std::string_view name, BaseFileSet files) {
  const SubboardEntry* entry = FindSubboard(name);
  if (entry == nullptr) return false;
  // Directory as stored, the name as passed, the extension: nothing between.
  const std::string stem = entry->Directory.Str() + std::string(name);
  bool failed = false;
  if (Chosen(files, BaseFile::HeaderFile)) {
    CloseBase();
    failed = !OpenBaseFile(Base.HeaderFile, stem + ".HDR", MessageHeaderSize, HeaderDataOffset);
    if (!failed) {
      ReadSubboardInfo();
      const SubboardInfo& info = Base.Info;
      RefreshSubboardEntry(name,
                           CarriedInfo{info.InfoWord, info.InfoSet, info.InfoText, info.InfoName, info.InfoByte,
                                       info.InfoSet2, info.InfoFlag},
                           std::string_view());
    }
  }
  if (Chosen(files, BaseFile::TextFile)) {
    if (!failed) {
      failed = !OpenBaseFile(Base.TextFile, stem + ".MSG", TextBlockSize, FileHeaderSize);
    } else {
      CloseRecordFile(Base.TextFile);
      Base.TextFile.File.Name = stem + ".MSG";
    }
  }
  if (Chosen(files, BaseFile::MemberFile)) {
    if (!failed) {
      failed = !OpenBaseFile(Base.MemberFile, stem + ".MBR", MemberRecordSize, MemberDataOffsetMin);
    } else {
      CloseRecordFile(Base.MemberFile);
      Base.MemberFile.File.Name = stem + ".MBR";
    }
  }
  return !failed;
}

void CloseBase() {
  // A posting cut short is undone while its locks are still held.
  FinishInterruptedCommit();
  ForgetTakenIds();   // what the id search knows holds for this base only
  if (Base.HeaderFile.IsOpen) CloseRecordFile(Base.HeaderFile);
  if (Base.TextFile.IsOpen) CloseRecordFile(Base.TextFile);
  if (Base.MemberFile.IsOpen) CloseRecordFile(Base.MemberFile);
  CloseJournal();
}

void ReadSubboardInfo() {
  uint8_t bytes[SubboardInfoSize];
  ReadAt(Base.HeaderFile.File, bytes, SubboardInfoOffset, SubboardInfoSize);
  DecodeSubboardInfo(bytes, Base.Info);
}

void WriteSubboardInfo() {
  uint8_t bytes[SubboardInfoSize];
  EncodeSubboardInfo(Base.Info, bytes);
  WriteAt(Base.HeaderFile.File, bytes, SubboardInfoOffset, SubboardInfoSize);
}

int32_t BucketOf(int32_t key) { return ((key % BucketCount) + BucketCount) % BucketCount; }

namespace {

int32_t BucketOffset(int index, int32_t b) {
  return (index == NumberIndex ? NumberIndexOffset : IdIndexOffset) + BucketSize * BucketOf(b);
}

}  // namespace

int32_t ReadBucket(int index, int32_t b) {
  uint8_t bytes[BucketSize];
  ReadAt(Base.HeaderFile.File, bytes, BucketOffset(index, b), BucketSize);
  return GetLE32(bytes);
}

void WriteBucket(int index, int32_t b, int32_t n) {
  uint8_t bytes[BucketSize];
  PutLE32(bytes, n);
  WriteAt(Base.HeaderFile.File, bytes, BucketOffset(index, b), BucketSize);
}

void ReadIndexTable(int index, int32_t* buckets) {
  uint8_t bytes[BucketCount * BucketSize];
  ReadAt(Base.HeaderFile.File, bytes, BucketOffset(index, 0), sizeof bytes);
  for (int32_t b = 0; b < BucketCount; ++b) buckets[b] = GetLE32(bytes + b * BucketSize);
}

void ReadMember(int32_t n, MemberRecord& record) {
  if (n <= 0) return;
  uint8_t bytes[MemberRecordSize];
  ReadRecord(Base.MemberFile, n, bytes);
  DecodeMemberRecord(bytes, record);
}

void WriteMember(int32_t n, const MemberRecord& record) {
  if (n <= 0) return;
  uint8_t bytes[MemberRecordSize];
  EncodeMemberRecord(record, bytes);
  WriteRecord(Base.MemberFile, n, bytes);
}

}  // namespace zunk
