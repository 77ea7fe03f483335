// The tap on the platform table's file calls: a wrapped set of the file
// entries for each level of nesting, over the table the level was put on.
#include "common/call_tap.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace zunk::test {
namespace {

// The table's entries are plain function pointers, so each level of nesting
// has a set of its own, made from one template, over the state of its level.
constexpr int kLevels = 4;

struct Level {
  PlatformOps Beneath{};
  CallTap Tap;
  int Counts[FileCallKinds] = {};
};
Level levels[kLevels];
int depth = 0;

// The call through level L: counted, shown to Before, made by make(beneath)
// unless Before failed it (a call marked always is made all the same), then
// shown to After with the status its caller gets.
template <int L, typename Make>
Status Through(TappedCall call, bool always, Make make) {
  Level& level = levels[L];
  ++level.Counts[static_cast<int>(call.Kind)];
  Status status = level.Tap.Before ? level.Tap.Before(call) : StatusOk;
  if (status == StatusOk) {
    status = make(level.Beneath, call);
  } else if (always) {
    make(level.Beneath, call);
  }
  if (level.Tap.After) level.Tap.After(call, status);
  return status;
}

// An opening by name: once it has succeeded, the record holds the handle it
// gave.
template <int L>
Status Opening(FileCall kind, Status (*PlatformOps::*entry)(const char*, int*), const char* name,
               int* handle) {
  return Through<L>({.Kind = kind, .Name = name}, false, [&](const PlatformOps& beneath, TappedCall& call) {
    const Status s = (beneath.*entry)(name, handle);
    if (s == StatusOk) call.Handle = *handle;
    return s;
  });
}

template <int L>
void Wrap(PlatformOps& ops) {
  using C = TappedCall;
  using P = const PlatformOps&;
  ops.OpenFile = [](const char* name, int* handle) {
    return Opening<L>(FileCall::Open, &PlatformOps::OpenFile, name, handle);
  };
  ops.OpenOwnFile = [](const char* name, int* handle) {
    return Opening<L>(FileCall::OpenOwn, &PlatformOps::OpenOwnFile, name, handle);
  };
  ops.CreateFile = [](const char* name, int* handle) {
    return Opening<L>(FileCall::Create, &PlatformOps::CreateFile, name, handle);
  };
  ops.CreateNewFile = [](const char* name, int* handle) {
    return Opening<L>(FileCall::CreateNew, &PlatformOps::CreateNewFile, name, handle);
  };
  ops.ReadFile = [](int h, int64_t offset, void* buffer, uint32_t count) {
    return Through<L>({.Kind = FileCall::Read, .Handle = h, .Offset = offset, .Count = count}, false,
                      [&](P b, C&) { return b.ReadFile(h, offset, buffer, count); });
  };
  ops.ReadFilePart = [](int h, int64_t offset, void* buffer, uint32_t count, uint32_t* got) {
    *got = 0;   // a failed read read nothing
    return Through<L>({.Kind = FileCall::ReadPart, .Handle = h, .Offset = offset, .Count = count}, false,
                      [&](P b, C&) { return b.ReadFilePart(h, offset, buffer, count, got); });
  };
  ops.WriteFile = [](int h, int64_t offset, const void* buffer, uint32_t count) {
    return Through<L>({.Kind = FileCall::Write, .Handle = h, .Offset = offset, .Count = count}, false,
                      [&](P b, C&) { return b.WriteFile(h, offset, buffer, count); });
  };
  ops.FileSize = [](int h, int64_t* size) {
    return Through<L>({.Kind = FileCall::Size, .Handle = h}, false, [&](P b, C&) { return b.FileSize(h, size); });
  };
  ops.TruncateFile = [](int h, int64_t size) {
    return Through<L>({.Kind = FileCall::Truncate, .Handle = h, .Offset = size}, false,
                      [&](P b, C&) { return b.TruncateFile(h, size); });
  };
  ops.CloseFile = [](int h) {
    return Through<L>({.Kind = FileCall::Close, .Handle = h}, true, [&](P b, C&) { return b.CloseFile(h); });
  };
  ops.FindFile = [](const char* name, int64_t* size) {
    return Through<L>({.Kind = FileCall::Find, .Name = name}, false, [&](P b, C&) { return b.FindFile(name, size); });
  };
  ops.DeleteFile = [](const char* name) {
    return Through<L>({.Kind = FileCall::Delete, .Name = name}, false, [&](P b, C&) { return b.DeleteFile(name); });
  };
  ops.MakeFolder = [](const char* name) {
    return Through<L>({.Kind = FileCall::MakeFolder, .Name = name}, false,
                      [&](P b, C&) { return b.MakeFolder(name); });
  };
  ops.FullPath = [](const char* name, std::string* path) {
    return Through<L>({.Kind = FileCall::FullPath, .Name = name}, false,
                      [&](P b, C&) { return b.FullPath(name, path); });
  };
  ops.LockRegion = [](int h, bool lock, uint32_t offset, uint32_t length) {
    return Through<L>({.Kind = FileCall::Lock, .Handle = h, .Offset = offset, .Count = length, .Locking = lock},
                      false, [&](P b, C&) { return b.LockRegion(h, lock, offset, length); });
  };
  ops.LockRegionWithin = [](int h, uint32_t offset, uint32_t length, int64_t micros) {
    return Through<L>({.Kind = FileCall::LockWithin, .Handle = h, .Offset = offset, .Count = length, .Locking = true},
                      false, [&](P b, C&) { return b.LockRegionWithin(h, offset, length, micros); });
  };
  ops.LockWholeFile = [](int h, bool lock) {
    return Through<L>({.Kind = FileCall::LockWhole, .Handle = h, .Locking = lock}, false,
                      [&](P b, C&) { return b.LockWholeFile(h, lock); });
  };
  ops.QueryRegionHeld = [](int h, uint32_t offset, uint32_t length, bool* held) {
    return Through<L>({.Kind = FileCall::QueryHeld, .Handle = h, .Offset = offset, .Count = length}, false,
                      [&](P b, C&) { return b.QueryRegionHeld(h, offset, length, held); });
  };
  ops.QueryRegionLock = [](int h, uint32_t offset, uint32_t length, bool* locked) {
    return Through<L>({.Kind = FileCall::QueryLock, .Handle = h, .Offset = offset, .Count = length}, false,
                      [&](P b, C&) { return b.QueryRegionLock(h, offset, length, locked); });
  };
  ops.QueryRegionLocks = [](const int* handles, int count, uint32_t offset, uint32_t length, bool* locked,
                            int* failed) {
    *failed = 0;   // a refused call is the first handle's failure
    return Through<L>({.Kind = FileCall::QueryMany,
                       .Handle = count > 0 ? handles[0] : -1,
                       .Offset = offset,
                       .Count = static_cast<uint32_t>(count),
                       .Handles = handles},
                      false, [&](P b, C&) { return b.QueryRegionLocks(handles, count, offset, length, locked, failed); });
  };
  ops.CommitFile = [](int h) {
    return Through<L>({.Kind = FileCall::Commit, .Handle = h}, false, [&](P b, C&) { return b.CommitFile(h); });
  };
  ops.CommitFiles = [](const int* handles, int count, int* failed) {
    *failed = 0;   // a refused call is the first handle's failure
    return Through<L>({.Kind = FileCall::CommitMany,
                       .Handle = count > 0 ? handles[0] : -1,
                       .Count = static_cast<uint32_t>(count),
                       .Handles = handles},
                      false, [&](P b, C&) { return b.CommitFiles(handles, count, failed); });
  };
  ops.SyncFolderOf = [](const char* name) {
    return Through<L>({.Kind = FileCall::SyncFolder, .Name = name}, false,
                      [&](P b, C&) { return b.SyncFolderOf(name); });
  };
  ops.DuplicateHandle = [](int h, int* duplicate) {
    return Through<L>({.Kind = FileCall::Duplicate, .Handle = h}, false,
                      [&](P b, C&) { return b.DuplicateHandle(h, duplicate); });
  };
  ops.FileSystemOf = [](const char* name, FileSystemInfo* info) {
    return Through<L>({.Kind = FileCall::FileSystem, .Name = name}, false,
                      [&](P b, C&) { return b.FileSystemOf(name, info); });
  };
  ops.FileSystemOfHandle = [](int h, FileSystemInfo* info) {
    return Through<L>({.Kind = FileCall::FileSystemOfHandle, .Handle = h}, false,
                      [&](P b, C&) { return b.FileSystemOfHandle(h, info); });
  };
  ops.RefreshFile = [](int h) {
    return Through<L>({.Kind = FileCall::Refresh, .Handle = h}, false, [&](P b, C&) { return b.RefreshFile(h); });
  };
  ops.ListFolder = [](const char* name, std::vector<std::string>* entries) {
    return Through<L>({.Kind = FileCall::ListFolder, .Name = name}, false,
                      [&](P b, C&) { return b.ListFolder(name, entries); });
  };
  ops.AppendFile = [](const char* name, const void* data, uint32_t count) {
    return Through<L>({.Kind = FileCall::Append, .Count = count, .Name = name}, false,
                      [&](P b, C&) { return b.AppendFile(name, data, count); });
  };
  ops.AppendExistingFile = [](const char* name, std::string (*make)(void* context), void* context) {
    return Through<L>({.Kind = FileCall::AppendExisting, .Name = name}, false,
                      [&](P b, C&) { return b.AppendExistingFile(name, make, context); });
  };
  ops.ReadWholeFile = [](const char* name, std::string* data, uint32_t limit) {
    return Through<L>({.Kind = FileCall::ReadWhole, .Count = limit, .Name = name}, false,
                      [&](P b, C&) { return b.ReadWholeFile(name, data, limit); });
  };
  ops.OpenForReading = [](const char* name, int* handle) {
    return Opening<L>(FileCall::OpenReading, &PlatformOps::OpenForReading, name, handle);
  };
  ops.ClaimFile = [](int h, bool claim) {
    return Through<L>({.Kind = FileCall::Claim, .Handle = h, .Locking = claim}, false,
                      [&](P b, C&) { return b.ClaimFile(h, claim); });
  };
  ops.RenameFile = [](const char* from, const char* to) {
    return Through<L>({.Kind = FileCall::Rename, .Name = from}, false,
                      [&](P b, C&) { return b.RenameFile(from, to); });
  };
  ops.LinkTarget = [](const char* name, bool* link, std::string* target) {
    return Through<L>({.Kind = FileCall::LinkTarget, .Name = name}, false,
                      [&](P b, C&) { return b.LinkTarget(name, link, target); });
  };
}

using Wrapper = void (*)(PlatformOps&);
constexpr Wrapper kWrappers[kLevels] = {Wrap<0>, Wrap<1>, Wrap<2>, Wrap<3>};

int Claim(CallTap tap) {
  if (depth == kLevels) std::abort();   // more taps nested than there are levels
  Level& level = levels[depth];
  level = Level{};
  level.Beneath = Platform();
  level.Tap = std::move(tap);
  return depth++;
}

PlatformOps Tapped(int at) {
  PlatformOps ops = levels[at].Beneath;
  kWrappers[at](ops);
  return ops;
}

}  // namespace

ScopedCallTap::ScopedCallTap(CallTap tap) : level_(Claim(std::move(tap))), guard_(Tapped(level_)) {}

ScopedCallTap::~ScopedCallTap() {
  levels[level_].Tap = CallTap{};
  depth = level_;
}

int ScopedCallTap::Count(FileCall kind) const { return levels[level_].Counts[static_cast<int>(kind)]; }

int ScopedCallTap::Total() const {
  int total = 0;
  for (int count : levels[level_].Counts) total += count;
  return total;
}

void ScopedCallTap::ClearCounts() {
  for (int& count : levels[level_].Counts) count = 0;
}

const PlatformOps& ScopedCallTap::Beneath() const { return levels[level_].Beneath; }

}  // namespace zunk::test
