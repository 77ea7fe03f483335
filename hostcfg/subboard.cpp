// The subboard and file-area directories: the tree of SUBBOARD.SL2 or
// FILEDIR.SL2 walked in order into SubboardList, the two lookup passes, and
// the refresh of an entry from its base's information block.
#include "hostcfg/subboard.h"

#include <algorithm>
#include <string>
#include <vector>

#include "hostcfg/config.h"
#include "platform/platform.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace zunk {

SubboardEntry* SubboardList = nullptr;
int32_t SubboardCount = 0;

namespace {

// Closed except during a load.
RecordFile directory_file;

template <std::size_t N>
CountedString<N> TextAt(const uint8_t* bytes, int offset) {
  CountedString<N> text;
  text.Load(bytes + offset);
  return text;
}

template <std::size_t To, std::size_t From>
void CopyText(CountedString<To>& to, const CountedString<From>& from) {
  to.Assign(from.View());
}

void CompleteDrive(SubboardEntry& entry) {
  const std::string_view path = entry.FilePath.View();
  const std::size_t colon = path.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    uint8_t letter = static_cast<uint8_t>(path[colon - 1]);
    if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 32);
    entry.Drive = static_cast<int16_t>(letter - 64);
    return;
  }
  entry.Drive = CurrentDrive();
  std::string completed;
  completed += static_cast<char>(entry.Drive + 64);
  completed += ':';
  completed += path;
  entry.FilePath.Assign(completed);   // cut to 38
}

void FillEntry(SubboardEntry& entry, const uint8_t* buffer, DirectoryKind kind, int32_t n) {
  DirectoryRecord record;
  DecodeDirectoryRecord(buffer, kind, record);
  entry.Name = record.Name;
  CopyText(entry.Directory, record.Directory);
  entry.InfoText = record.InfoText;
  entry.InfoWord = record.InfoWord;
  entry.InfoSet = record.InfoSet;
  entry.InfoFlag = record.InfoFlag;
  entry.RecordNumber = n;
  entry.Next = nullptr;
  if (kind == DirectoryKind::Subboards) {
    entry.InfoSet2 = record.InfoSet2;
    entry.InfoName = record.InfoName;
    entry.InfoByte = record.InfoByte;
    return;
  }
  entry.FilePath = record.FilePath;
  AddDirectorySeparator(entry.FilePath);   // not when the field is full
  entry.AreaByte1 = record.AreaByte1;
  entry.AreaByte2 = record.AreaByte2;
  entry.AreaWord1 = record.AreaWord1;
  entry.AreaWord2 = record.AreaWord2;
  entry.PathDiffers = !(entry.FilePath == entry.Directory);
  CompleteDrive(entry);
}

struct ListTail {
  SubboardEntry* Last = nullptr;
};

void Append(ListTail& tail, const uint8_t* buffer, DirectoryKind kind, int32_t n) {
  SubboardEntry* entry = new SubboardEntry;
  FillEntry(*entry, buffer, kind, n);
  if (tail.Last == nullptr) {
    SubboardList = entry;
  } else {
    tail.Last->Next = entry;
  }
  tail.Last = entry;
  ++SubboardCount;
}

// The in-order walk with one record buffer: a node whose left subtree has
// been walked is read again, since the walk overwrote the buffer. The stack
// holds the nodes waiting for their turn; a tree cannot have more nodes than
// the file has records, so once that many nodes were visited the links loop
// and the walk ends with what it has listed.
void WalkTree(int32_t root, DirectoryKind kind) {
  const int32_t bound = directory_file.RecordSize == 0 ? 0 : RecordCount(directory_file);
  // Every field offset lies inside the buffer, whatever the file's record size.
  std::vector<uint8_t> buffer(std::max<std::size_t>(directory_file.RecordSize, DirectoryRecordMax), 0);
  std::vector<int32_t> waiting;
  ListTail tail;
  int32_t visits = 0;
  int32_t n = root;
  for (;;) {
    while (n != 0) {
      if (visits >= bound) {
        // A link past the end of the file is still the read failure it is
        // anywhere else.
        if (n < 1 || n > bound) ReadRecord(directory_file, n, buffer.data());
        return;
      }
      ++visits;
      ReadRecord(directory_file, n, buffer.data());
      const int32_t left = GetLE32(buffer.data() + DirLeftAt);
      if (left != 0) {
        waiting.push_back(n);
        n = left;
        continue;
      }
      Append(tail, buffer.data(), kind, n);
      n = GetLE32(buffer.data() + DirRightAt);
    }
    if (waiting.empty()) return;
    n = waiting.back();
    waiting.pop_back();
    ReadRecord(directory_file, n, buffer.data());
    Append(tail, buffer.data(), kind, n);
    n = GetLE32(buffer.data() + DirRightAt);
  }
}

}  // namespace

void DecodeDirectoryRecord(const uint8_t* bytes, DirectoryKind kind, DirectoryRecord& record) {
  record.Left = GetLE32(bytes + DirLeftAt);
  record.Right = GetLE32(bytes + DirRightAt);
  record.Name = TextAt<8>(bytes, DirNameAt);
  record.Directory = TextAt<40>(bytes, DirDirectoryAt);
  record.InfoText = TextAt<40>(bytes, DirInfoTextAt);
  record.InfoWord = GetLE16(bytes + DirInfoWordAt);
  std::copy_n(bytes + DirInfoSetAt, 4, record.InfoSet.begin());
  if (kind == DirectoryKind::Subboards) {
    record.InfoName = TextAt<25>(bytes, DirInfoNameAt);
    record.InfoByte = bytes[DirInfoByteAt];
    std::copy_n(bytes + DirInfoSet2At, 4, record.InfoSet2.begin());
    record.InfoFlag = bytes[DirInfoFlagAt];
    return;
  }
  record.FilePath = TextAt<38>(bytes, DirFilePathAt);
  record.AreaByte1 = bytes[DirAreaByte1At];
  record.AreaByte2 = bytes[DirAreaByte2At];
  record.AreaWord1 = GetLE16(bytes + DirAreaWord1At);
  record.AreaWord2 = GetLE16(bytes + DirAreaWord2At);
  record.InfoFlag = bytes[DirAreaFlagAt] != 0 ? 1 : 0;
}

void EncodeDirectoryRecord(const DirectoryRecord& record, DirectoryKind kind, uint8_t* bytes) {
  PutLE32(bytes + DirLeftAt, record.Left);
  PutLE32(bytes + DirRightAt, record.Right);
  record.Name.Store(bytes + DirNameAt);
  record.Directory.Store(bytes + DirDirectoryAt);
  record.InfoText.Store(bytes + DirInfoTextAt);
  PutLE16(bytes + DirInfoWordAt, record.InfoWord);
  std::copy_n(record.InfoSet.begin(), 4, bytes + DirInfoSetAt);
  if (kind == DirectoryKind::Subboards) {
    record.InfoName.Store(bytes + DirInfoNameAt);
    bytes[DirInfoByteAt] = record.InfoByte;
    std::copy_n(record.InfoSet2.begin(), 4, bytes + DirInfoSet2At);
    bytes[DirInfoFlagAt] = record.InfoFlag;
    return;
  }
  record.FilePath.Store(bytes + DirFilePathAt);
  bytes[DirAreaByte1At] = record.AreaByte1;
  bytes[DirAreaByte2At] = record.AreaByte2;
  PutLE16(bytes + DirAreaWord1At, record.AreaWord1);
  PutLE16(bytes + DirAreaWord2At, record.AreaWord2);
  bytes[DirAreaFlagAt] = record.InfoFlag;
}

void InitSubboards() {
  FreeSubboardList();
  directory_file = ClosedRecordFile();
}

void LoadSubboardList(DirectoryKind kind) {
  FreeSubboardList();
  directory_file = ClosedRecordFile();
  directory_file.File.Name =
      DataDirectory().Str() + (kind == DirectoryKind::Subboards ? "SUBBOARD.SL2" : "FILEDIR.SL2");
  if (!OpenRecordFile(directory_file)) return;
  const int32_t root = TreeRoot(directory_file);
  if (root != 0) {
    try {
      WalkTree(root, kind);
    } catch (...) {
      // A READ report or exhausted memory ends the program; the file is
      // closed on the way out like every other.
      CloseRecordFile(directory_file);
      throw;
    }
  }
  CloseRecordFile(directory_file);
}

void FreeSubboardList() {
  SubboardEntry* entry = SubboardList;
  while (entry != nullptr) {
    SubboardEntry* next = entry->Next;
    delete entry;
    entry = next;
  }
  SubboardList = nullptr;
  SubboardCount = 0;
}

SubboardEntry* FindSubboard(std::string_view text) {
  SubboardEntry* candidate = nullptr;
  for (SubboardEntry* entry = SubboardList; entry != nullptr; entry = entry->Next) {
    const std::string_view name = entry->Name.View();
    if (name.size() < text.size() || name.substr(0, text.size()) != text) continue;
    // The first prefix match stands until an exact match comes.
    if (candidate == nullptr || name.size() == text.size()) candidate = entry;
  }
  if (candidate != nullptr) return candidate;
  for (SubboardEntry* entry = SubboardList; entry != nullptr; entry = entry->Next) {
    if (entry->Name.View().find(text) != std::string_view::npos) return entry;
  }
  return nullptr;
}

void RefreshSubboardEntry(std::string_view name, const CarriedInfo& info, std::string_view directory) {
  SubboardEntry* entry = FindSubboard(name);
  if (entry == nullptr) return;
  entry->InfoWord = info.InfoWord;
  entry->InfoSet = info.InfoSet;
  entry->InfoText = info.InfoText;
  entry->InfoName = info.InfoName;
  entry->InfoByte = info.InfoByte;
  entry->InfoSet2 = info.InfoSet2;
  entry->InfoFlag = info.InfoFlag;
  if (!directory.empty()) entry->Directory.Assign(directory);   // cut to 60
}

int16_t CurrentDrive() { return static_cast<int16_t>(Platform().CurrentDrive()); }

}  // namespace zunk
