// The default PlatformOps table, built on the Linux services, the table in
// force and the guard that swaps it in tests.
#include "platform/platform.h"

#include <malloc.h>

#include <cstdlib>

#include "platform/os/linux.h"

namespace zunk {
namespace {

int LinuxCurrentDrive() { return 3; }   // there are no drive letters: report C

bool LinuxGetEnv(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

// DoubleDOS and DESQview do not exist here: both detection calls answer absent.
uint8_t NoDoubleDos() { return 0; }
void NoDoubleDosCall(uint8_t, uint8_t) {}
uint8_t NoDesqview() { return 0xFF; }
void NoDesqviewRelease() {}

// A small linear congruential generator is all the message ids need.
uint32_t random_state = 1;
void LinuxSeedRandom(uint32_t seed) { random_state = seed ? seed : 1; }
uint8_t LinuxRandom128() {
  random_state = random_state * 1103515245u + 12345u;
  return static_cast<uint8_t>((random_state >> 16) & 0x7F);
}

const PlatformOps kLinux = {
    // Files by name: DOS-style names translated to host paths.
    .OpenFile = linux_impl::OpenFile,
    .CreateFile = linux_impl::CreateFile,
    .CreateNewFile = linux_impl::CreateNewFile,
    .OpenOwnFile = linux_impl::OpenOwnFile,
    .FindFile = linux_impl::FindFile,
    .DeleteFile = linux_impl::DeleteFile,
    .MakeFolder = linux_impl::MakeFolder,
    .FullPath = linux_impl::FullPath,
    .ListFolder = linux_impl::ListFolder,
    .FileSystemOf = linux_impl::FileSystemOf,
    .SyncFolderOf = linux_impl::SyncFolderOf,
    .OpenForReading = linux_impl::OpenForReading,
    .RenameFile = linux_impl::RenameFile,
    .LinkTarget = linux_impl::LinkTarget,
    // Files through a handle: a file descriptor.
    .ReadFile = linux_impl::ReadFile,
    .ReadFilePart = linux_impl::ReadFilePart,
    .WriteFile = linux_impl::WriteFile,
    .FileSize = linux_impl::FileSize,
    .TruncateFile = linux_impl::TruncateFile,
    .CommitFile = linux_impl::CommitFile,
    .CommitFiles = linux_impl::CommitFiles,
    .RefreshFile = linux_impl::RefreshFile,
    .FileSystemOfHandle = linux_impl::FileSystemOfHandle,
    .DuplicateHandle = linux_impl::DuplicateHandle,
    .CloseFile = linux_impl::CloseFile,
    // Region locks: open-file-description locks, which belong to the handle.
    .LockRegion = linux_impl::LockRegion,
    .LockRegionWithin = linux_impl::LockRegionWithin,
    .LockWholeFile = linux_impl::LockWholeFile,
    .QueryRegionLock = linux_impl::QueryRegionLock,
    .QueryRegionHeld = linux_impl::QueryRegionHeld,
    .QueryRegionLocks = linux_impl::QueryRegionLocks,
    .ClaimFile = linux_impl::ClaimFile,
    // Whole small files: the sysop's log, drop files, kept feedback.
    .AppendFile = linux_impl::AppendFile,
    .AppendExistingFile = linux_impl::AppendExistingFile,
    .ReadWholeFile = linux_impl::ReadWholeFile,
    // The system: DOS 5.0 on drive C, the process's environment.
    .DosMajor = 5,
    .DosMinor = 0,
    .CurrentDrive = LinuxCurrentDrive,
    .GetEnv = LinuxGetEnv,
    // Clocks from the local time of day, and sleeps.
    .BiosTicks = linux_impl::BiosTicks,
    .GetTime = linux_impl::GetTime,
    .GetDate = linux_impl::GetDate,
    .GetDateTime = linux_impl::GetDateTime,
    .SetDate = linux_impl::SetDate,
    .TickByte = linux_impl::TickByte,
    .SleepUntilClockChange = linux_impl::SleepUntilClockChange,
    .MicrosToClockChange = linux_impl::MicrosToClockChange,
    .SleepMs = linux_impl::SleepMs,
    .MonotonicMs = linux_impl::MonotonicMs,
    .UtcOffsetMinutes = linux_impl::UtcOffsetMinutes,
    // Multitaskers: none here.
    .DoubleDosStatus = NoDoubleDos,
    .DoubleDosCall = NoDoubleDosCall,
    .DesqviewCheck = NoDesqview,
    .DesqviewRelease = NoDesqviewRelease,
    // The message ids' random numbers.
    .SeedRandom = LinuxSeedRandom,
    .Random128 = LinuxRandom128,
    // The caller's terminal and the sysop's tool's streams.
    .TermWrite = linux_impl::TermWrite,
    .TermRead = linux_impl::TermRead,
    .TermEnterRaw = linux_impl::TermEnterRaw,
    .TermRestore = linux_impl::TermRestore,
    .TermSignalled = linux_impl::TermSignalled,
    .InputRead = linux_impl::InputRead,
    .ErrorWrite = linux_impl::ErrorWrite,
    .IsTerminal = linux_impl::IsTerminal,
    // Programs the sysop names: a watcher process of their own.
    .StartProgram = linux_impl::StartProgram,
    .FinishProgram = linux_impl::FinishProgram,
};

PlatformOps current = kLinux;

}  // namespace

PlatformOps& Platform() { return current; }

// A run of either program lives a few milliseconds to a few minutes and
// uses well under a megabyte: giving freed memory back to the system only
// to take it again costs a brk each way and a fault for every page. Blocks
// of 128 KiB and more are still mapped on their own and go back at once.
void KeepRunMemory() {
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_TOP_PAD, 256 << 10);
}
const PlatformOps& DefaultPlatform() { return kLinux; }

ScopedPlatform::ScopedPlatform(const PlatformOps& ops) : saved_(current) { current = ops; }
ScopedPlatform::~ScopedPlatform() { current = saved_; }

}  // namespace zunk
