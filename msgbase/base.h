// The open message base: its three record files opened and closed together,
// and the accessors of the information block, the index buckets and the
// mailbox records. The accessors take no lock: callers hold the header lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "msgbase/layout.h"
#include "recfile/recfile.h"

namespace zunk {

enum class BaseFile : uint8_t { HeaderFile = 0, TextFile = 1, MemberFile = 2 };

// A set of BaseFile members, one bit each.
using BaseFileSet = uint8_t;
constexpr BaseFileSet FileSetOf(BaseFile file) {
  return static_cast<BaseFileSet>(1u << static_cast<unsigned>(file));
}
inline constexpr BaseFileSet AllBaseFiles = static_cast<BaseFileSet>(
    FileSetOf(BaseFile::HeaderFile) | FileSetOf(BaseFile::TextFile) | FileSetOf(BaseFile::MemberFile));

struct MessageBase {
  RecordFile HeaderFile;   // .HDR
  RecordFile TextFile;     // .MSG
  RecordFile MemberFile;   // .MBR
  SubboardInfo Info;       // the copy last read or to be written
};

// The one open base every operation of the message base acts on.
extern MessageBase Base;

// Start-up: closed files, the id generator seeded from the time of day, and
// CloseBase registered as an end-of-program handler.
void InitMessageBase();
// Opens the chosen files of the named subboard's base (the name as looked up,
// e.g. "MAIL"). A file whose header gives another record size than the base
// is read with, or a DataOffset inside the fixed blocks before the records,
// counts as a file that cannot be opened.
bool OpenBase(std::string_view name, BaseFileSet files);
void CloseBase();

void ReadSubboardInfo();
void WriteSubboardInfo();
// The bucket of a key: the non-negative remainder, so that no key read from a
// damaged file addresses bytes outside the index.
int32_t BucketOf(int32_t key);
int32_t ReadBucket(int index, int32_t b);
void WriteBucket(int index, int32_t b, int32_t n);
// All BucketCount buckets of one index in one read, for the walks over the
// whole index that the sysop's tools make.
void ReadIndexTable(int index, int32_t* buckets);
// Record numbers of 0 or below are ignored.
void ReadMember(int32_t n, MemberRecord& record);
void WriteMember(int32_t n, const MemberRecord& record);

}  // namespace zunk
