// The memory platform of the fuzz targets.
#include "fuzz/memfs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace zunk::fuzz {
namespace {

struct OpenHandle {
  bool Open = false;
  std::string Name;
  std::vector<uint8_t>* Bytes = nullptr;   // the file's entry (map entries stay put)
  bool Claimed = false;                    // the whole file claimed through it
};

FileImages files;
std::vector<OpenHandle> handles;
std::vector<std::unique_ptr<std::vector<uint8_t>>> orphans;   // deleted while open
// Region locks as open file descriptions hold them: a lock of one handle
// keeps the others of the same file out of its bytes.
struct HeldLock {
  int Handle;
  uint32_t Offset, Length;
};
std::vector<HeldLock> locks;
std::vector<uint8_t> term_input;
std::size_t term_at = 0;
uint32_t ticks = 0;
uint64_t now_ms = 0;
uint32_t random_state = 1;

std::vector<uint8_t>* FileOf(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles.size() || !handles[handle].Open)
    return nullptr;
  return handles[handle].Bytes;
}

// Folders are not kept: every name that ends in a separator or names a file
// is taken for a folder that exists.
Status OpenNamed(const char* name, int* handle, bool create, bool truncate, bool exclusive) {
  const std::string key = MemoryName(name);
  if (key.empty() || key.back() == '/') return StatusPathNotFound;
  auto it = files.find(key);
  if (it == files.end()) {
    if (!create) return StatusFileNotFound;
    it = files.emplace(key, std::vector<uint8_t>()).first;
  } else if (exclusive) {
    return StatusFileExists;
  } else if (truncate) {
    it->second.clear();
  }
  for (std::size_t h = 0; h < handles.size(); ++h)
    if (!handles[h].Open) {
      handles[h] = {true, key, &it->second, false};
      *handle = static_cast<int>(h + 3);   // as small numbers after the standard three
      return StatusOk;
    }
  if (handles.size() >= 64) return StatusTooManyOpenFiles;
  handles.push_back({true, key, &it->second, false});
  *handle = static_cast<int>(handles.size() - 1 + 3);
  return StatusOk;
}

int Index(int handle) { return handle - 3; }

Status Open(const char* name, int* handle) { return OpenNamed(name, handle, false, false, false); }
Status Create(const char* name, int* handle) { return OpenNamed(name, handle, true, true, false); }
Status CreateNew(const char* name, int* handle) { return OpenNamed(name, handle, true, false, true); }

Status Read(int handle, int64_t offset, void* buffer, uint32_t count) {
  std::vector<uint8_t>* f = FileOf(Index(handle));
  if (f == nullptr) return StatusInvalidHandle;
  if (offset < 0) return StatusInvalidData;
  if (static_cast<uint64_t>(offset) + count > f->size()) {
    // As a short read leaves it: what there is, then the report.
    if (static_cast<uint64_t>(offset) < f->size())
      std::memcpy(buffer, f->data() + offset, f->size() - static_cast<std::size_t>(offset));
    return count == 0 ? StatusOk : StatusShortRead;
  }
  if (count > 0) std::memcpy(buffer, f->data() + offset, count);
  return StatusOk;
}
Status ReadPart(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  std::vector<uint8_t>* f = FileOf(Index(handle));
  if (f == nullptr) return StatusInvalidHandle;
  if (offset < 0) return StatusInvalidData;
  if (static_cast<uint64_t>(offset) >= f->size()) return StatusOk;
  *got = static_cast<uint32_t>(std::min<uint64_t>(count, f->size() - static_cast<uint64_t>(offset)));
  if (*got > 0) std::memcpy(buffer, f->data() + offset, *got);
  return StatusOk;
}

Status Write(int handle, int64_t offset, const void* buffer, uint32_t count) {
  std::vector<uint8_t>* f = FileOf(Index(handle));
  if (f == nullptr) return StatusInvalidHandle;
  if (offset < 0) return StatusInvalidData;
  if (offset + static_cast<int64_t>(count) > MemoryFileLimit) return StatusShortWrite;
  if (count == 0) return StatusOk;
  const std::size_t end = static_cast<std::size_t>(offset) + count;
  if (f->size() < end) f->resize(end);
  std::memcpy(f->data() + offset, buffer, count);
  return StatusOk;
}

Status Size(int handle, int64_t* size) {
  std::vector<uint8_t>* f = FileOf(Index(handle));
  if (f == nullptr) return StatusInvalidHandle;
  *size = static_cast<int64_t>(f->size());
  return StatusOk;
}

Status Truncate(int handle, int64_t size) {
  std::vector<uint8_t>* f = FileOf(Index(handle));
  if (f == nullptr) return StatusInvalidHandle;
  if (size < 0) return StatusInvalidData;
  if (size > MemoryFileLimit) return StatusShortWrite;
  f->resize(static_cast<std::size_t>(size));
  return StatusOk;
}

Status Close(int handle) {
  const int i = Index(handle);
  if (i < 0 || static_cast<std::size_t>(i) >= handles.size() || !handles[i].Open) return StatusInvalidHandle;
  handles[i].Open = false;
  std::erase_if(locks, [&](const HeldLock& l) { return l.Handle == handle; });
  return StatusOk;
}

Status Find(const char* name, int64_t* size) {
  auto it = files.find(MemoryName(name));
  if (it == files.end()) return StatusFileNotFound;
  *size = static_cast<int64_t>(it->second.size());
  return StatusOk;
}

// As on Linux, a handle still open keeps the bytes it has; the name is gone.
Status Delete(const char* name) {
  auto it = files.find(MemoryName(name));
  if (it == files.end()) return StatusFileNotFound;
  for (OpenHandle& h : handles)
    if (h.Open && h.Bytes == &it->second) {
      orphans.push_back(std::make_unique<std::vector<uint8_t>>(std::move(it->second)));
      h.Bytes = orphans.back().get();
    }
  files.erase(it);
  return StatusOk;
}

Status Append(const char* name, const void* data, uint32_t count) {
  std::vector<uint8_t>& f = files[MemoryName(name)];
  if (static_cast<int64_t>(f.size()) + count > MemoryFileLimit) return StatusShortWrite;
  const auto* p = static_cast<const uint8_t*>(data);
  f.insert(f.end(), p, p + count);
  return StatusOk;
}

Status AppendExisting(const char* name, std::string (*make)(void* context), void* context) {
  if (files.find(MemoryName(name)) == files.end()) return StatusFileNotFound;
  const std::string bytes = make(context);
  return Append(name, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Status ReadWhole(const char* name, std::string* data, uint32_t limit) {
  auto it = files.find(MemoryName(name));
  if (it == files.end()) return StatusFileNotFound;
  if (it->second.size() > limit) return StatusInvalidData;
  data->assign(it->second.begin(), it->second.end());
  return StatusOk;
}

Status MakeFolder(const char*) { return StatusOk; }

Status FullPath(const char* name, std::string* path) {
  *path = MemoryName(name);
  return StatusOk;
}

// No name in memory is a link.
Status LinkTarget(const char* name, bool* link, std::string* target) {
  if (files.find(MemoryName(name)) == files.end()) return StatusFileNotFound;
  *link = false;
  target->clear();
  return StatusOk;
}

// The entry keeps its bytes where they are, so the handles open on it stay.
Status Rename(const char* from, const char* to) {
  auto it = files.find(MemoryName(from));
  if (it == files.end()) return StatusFileNotFound;
  const std::string key = MemoryName(to);
  if (key.empty() || key.back() == '/') return StatusPathNotFound;
  if (files.find(key) != files.end()) return StatusFileExists;
  auto node = files.extract(it);
  node.key() = key;
  files.insert(std::move(node));
  return StatusOk;
}

// A claim keeps the file's other handles from claiming it until it is
// given up or its handle closed.
Status Claim(int handle, bool claim) {
  const std::vector<uint8_t>* file = FileOf(Index(handle));
  if (file == nullptr) return StatusInvalidHandle;
  OpenHandle& mine = handles[static_cast<std::size_t>(Index(handle))];
  if (claim) {
    for (const OpenHandle& h : handles)
      if (&h != &mine && h.Open && h.Claimed && h.Bytes == file) return StatusLockViolation;
  }
  mine.Claimed = claim;
  return StatusOk;
}

bool Overlaps(const HeldLock& l, uint32_t offset, uint32_t length) {
  return static_cast<uint64_t>(offset) < static_cast<uint64_t>(l.Offset) + l.Length &&
         static_cast<uint64_t>(l.Offset) < static_cast<uint64_t>(offset) + length;
}

bool HeldByAnother(int handle, uint32_t offset, uint32_t length) {
  const std::vector<uint8_t>* file = FileOf(Index(handle));
  for (const HeldLock& l : locks)
    if (l.Handle != handle && FileOf(Index(l.Handle)) == file && Overlaps(l, offset, length)) return true;
  return false;
}

Status Lock(int handle, bool lock, uint32_t offset, uint32_t length) {
  if (FileOf(Index(handle)) == nullptr) return StatusInvalidHandle;
  if (!lock) {
    std::erase_if(locks, [&](const HeldLock& l) { return l.Handle == handle && Overlaps(l, offset, length); });
    return StatusOk;
  }
  if (HeldByAnother(handle, offset, length)) return StatusLockViolation;
  locks.push_back({handle, offset, length});
  return StatusOk;
}

Status LockWithin(int handle, uint32_t offset, uint32_t length, int64_t) {
  ++ticks;
  return Lock(handle, true, offset, length);
}

Status QueryLock(int handle, uint32_t offset, uint32_t length, bool* locked) {
  if (FileOf(Index(handle)) == nullptr) return StatusInvalidHandle;
  *locked = HeldByAnother(handle, offset, length);
  return StatusOk;
}

Status QueryHeld(int handle, uint32_t offset, uint32_t length, bool* held) {
  const std::vector<uint8_t>* file = FileOf(Index(handle));
  if (file == nullptr) return StatusInvalidHandle;
  *held = false;
  for (const HeldLock& l : locks)
    if (FileOf(Index(l.Handle)) == file && Overlaps(l, offset, length)) *held = true;
  return StatusOk;
}

Status QueryLocks(const int* list, int count, uint32_t offset, uint32_t length, bool* locked, int* failed) {
  for (int i = 0; i < count; ++i) {
    const Status s = QueryLock(list[i], offset, length, &locked[i]);
    if (s != StatusOk) {
      *failed = i;
      return s;
    }
  }
  return StatusOk;
}

Status LockWhole(int handle, bool) { return FileOf(Index(handle)) == nullptr ? StatusInvalidHandle : StatusOk; }
Status SyncFolder(const char*) { return StatusOk; }
Status CommitAll(const int* list, int count, int* failed) {
  for (int i = 0; i < count; ++i) {
    if (FileOf(Index(list[i])) == nullptr) {
      *failed = i;
      return StatusInvalidHandle;
    }
  }
  return StatusOk;
}
Status Commit(int handle) { return FileOf(Index(handle)) == nullptr ? StatusInvalidHandle : StatusOk; }
Status Duplicate(int handle, int* duplicate) {
  std::vector<uint8_t>* f = FileOf(Index(handle));
  if (f == nullptr) return StatusInvalidHandle;
  const std::string name = handles[Index(handle)].Name;
  return OpenNamed(name.c_str(), duplicate, false, false, false);
}

int Drive() { return 3; }
bool Env(const char*, std::string*) { return false; }
// No program is ever started from memory.
Status NoProgram(const std::vector<std::string>&, const std::string&, int64_t, int* run) {
  *run = -1;
  return StatusFileNotFound;
}
Status NoProgramEnd(int, int64_t, ProgramEnd* end) {
  *end = ProgramEnd{};
  return StatusInvalidHandle;
}
int NoUtcOffset() { return 0; }

// Every reading of a clock is one step later than the one before, so a wait
// ends after as many readings as it counts.
uint32_t Ticks(bool* midnight) {
  if (midnight != nullptr) *midnight = false;
  return ++ticks % 1573040u;
}
void Time(ClockTime* time) {
  const uint32_t t = ++ticks;
  time->Hour = static_cast<uint8_t>(12 + t / 360000 % 10);
  time->Minute = static_cast<uint8_t>(t / 6000 % 60);
  time->Second = static_cast<uint8_t>(t / 100 % 60);
  time->Hundredths = static_cast<uint8_t>(t % 100);
}
void Date(ClockDate* date) { *date = {2026, 12, 24}; }
void DateTime(ClockDate* date, ClockTime* time) {
  Date(date);
  Time(time);
}
void SetDate(const ClockDate&) {}
uint8_t TickByte() { return static_cast<uint8_t>(++ticks); }
void SleepUntil(int) { ++ticks; }
void Sleep(uint32_t ms) { now_ms += ms; }
uint64_t Monotonic() { return ++now_ms; }
int64_t MicrosToChange(int) { return 1; }

uint8_t NoDoubleDos() { return 0; }
void DoubleDosCall(uint8_t, uint8_t) {}
uint8_t NoDesqview() { return 0xFF; }
void DesqviewRelease() {}

void Seed(uint32_t seed) { random_state = seed | 1; }
uint8_t Random() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<uint8_t>((random_state >> 16) & 127);
}

bool TermWrite(const void*, std::size_t) { return true; }
int TermRead(uint8_t* buffer, std::size_t size, int) {
  if (term_at >= term_input.size()) return TermHangUp;
  // One byte at a time keeps every escape sequence split as a relay may split it.
  (void)size;
  buffer[0] = term_input[term_at++];
  return 1;
}
void TermNothing() {}
bool NotSignalled() { return false; }
// The tool's standard input: the same given bytes, read as a stream.
std::size_t input_at = 0;
long InputRead(void* buffer, std::size_t size) {
  const std::size_t n = std::min(size, term_input.size() - std::min(input_at, term_input.size()));
  if (n > 0) std::memcpy(buffer, term_input.data() + input_at, n);
  input_at += n;
  return static_cast<long>(n);
}
bool NotTerminal(int) { return false; }
// The files in memory are this process's own: a local file system.
Status MemoryFileSystem(const char*, FileSystemInfo* info) {
  *info = FileSystemInfo{};
  info->Type = "memory";
  info->Source = "memory";
  return StatusOk;
}
Status MemoryFileSystemOfHandle(int handle, FileSystemInfo* info) {
  if (FileOf(Index(handle)) == nullptr) return StatusInvalidHandle;
  *info = FileSystemInfo{};
  info->MountDetails = false;
  return StatusOk;
}
Status RefreshNothing(int) { return StatusOk; }
Status NoFolderList(const char*, std::vector<std::string>*) { return StatusPathNotFound; }
void ErrorWrite(const void*, std::size_t) {}

// Every entry is set here: one left out stays empty, so a new entry of the
// table stops the targets at once instead of reaching the real system with
// a handle of this one.
PlatformOps MemoryTable() {
  PlatformOps ops{};
  ops.OpenFile = Open;
  ops.OpenOwnFile = Open;
  ops.CreateFile = Create;
  ops.CreateNewFile = CreateNew;
  ops.ReadFile = Read;
  ops.ReadFilePart = ReadPart;
  ops.WriteFile = Write;
  ops.FileSize = Size;
  ops.TruncateFile = Truncate;
  ops.CloseFile = Close;
  ops.FindFile = Find;
  ops.DeleteFile = Delete;
  ops.MakeFolder = MakeFolder;
  ops.FullPath = FullPath;
  ops.LinkTarget = LinkTarget;
  ops.OpenForReading = Open;
  ops.RenameFile = Rename;
  ops.ClaimFile = Claim;
  ops.LockRegion = Lock;
  ops.LockRegionWithin = LockWithin;
  ops.LockWholeFile = LockWhole;
  ops.QueryRegionLock = QueryLock;
  ops.QueryRegionHeld = QueryHeld;
  ops.QueryRegionLocks = QueryLocks;
  ops.CommitFile = Commit;
  ops.SyncFolderOf = SyncFolder;
  ops.CommitFiles = CommitAll;
  ops.DuplicateHandle = Duplicate;
  ops.FileSystemOf = MemoryFileSystem;
  ops.FileSystemOfHandle = MemoryFileSystemOfHandle;
  ops.RefreshFile = RefreshNothing;
  ops.ListFolder = NoFolderList;
  ops.DosMajor = 7;
  ops.DosMinor = 10;
  ops.CurrentDrive = Drive;
  ops.GetEnv = Env;
  ops.BiosTicks = Ticks;
  ops.GetTime = Time;
  ops.GetDate = Date;
  ops.GetDateTime = DateTime;
  ops.SetDate = SetDate;
  ops.TickByte = TickByte;
  ops.SleepUntilClockChange = SleepUntil;
  ops.SleepMs = Sleep;
  ops.MonotonicMs = Monotonic;
  ops.MicrosToClockChange = MicrosToChange;
  ops.DoubleDosStatus = NoDoubleDos;
  ops.DoubleDosCall = DoubleDosCall;
  ops.DesqviewCheck = NoDesqview;
  ops.DesqviewRelease = DesqviewRelease;
  ops.SeedRandom = Seed;
  ops.Random128 = Random;
  ops.TermWrite = TermWrite;
  ops.TermRead = TermRead;
  ops.TermEnterRaw = TermNothing;
  ops.TermRestore = TermNothing;
  ops.TermSignalled = NotSignalled;
  ops.InputRead = InputRead;
  ops.ErrorWrite = ErrorWrite;
  ops.IsTerminal = NotTerminal;
  ops.AppendFile = Append;
  ops.AppendExistingFile = AppendExisting;
  ops.ReadWholeFile = ReadWhole;
  ops.StartProgram = NoProgram;
  ops.FinishProgram = NoProgramEnd;
  ops.UtcOffsetMinutes = NoUtcOffset;
  return ops;
}

}  // namespace

std::string MemoryName(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.size() >= 2 && (s[0] == 'C' || s[0] == 'c') && s[1] == ':') {
    s = std::string(DriveFolder) + (s.size() > 2 && s[2] != '/' ? "/" : "") + s.substr(2);
  } else if (s.empty() || s[0] != '/') {
    s = std::string(CurrentFolder) + "/" + s;
  }
  std::string out;
  for (char c : s) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

void ResetMemory(const FileImages& images, const std::vector<uint8_t>& input) {
  Platform() = MemoryTable();
  files.clear();
  for (const auto& [name, bytes] : images) files[MemoryName(name)] = bytes;
  handles.clear();
  orphans.clear();
  locks.clear();
  term_input = input;
  term_at = 0;
  input_at = 0;
  ticks = 0;
  now_ms = 0;
  random_state = 1;
}

void SetMemoryInput(const std::vector<uint8_t>& input) {
  term_input = input;
  term_at = 0;
  input_at = 0;
}

const FileImages& MemoryFiles() { return files; }

}  // namespace zunk::fuzz
