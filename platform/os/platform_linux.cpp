// The default PlatformOps table, built on the Linux services, the table in
// force and the guard that swaps it in tests.
#include "platform/platform.h"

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
    linux_impl::OpenFile,
    linux_impl::CreateFile,
    linux_impl::CreateNewFile,
    linux_impl::ReadFile,
    linux_impl::WriteFile,
    linux_impl::FileSize,
    linux_impl::TruncateFile,
    linux_impl::CloseFile,
    linux_impl::FindFile,
    linux_impl::DeleteFile,
    linux_impl::MakeFolder,
    linux_impl::FullPath,
    linux_impl::LockRegion,
    linux_impl::LockRegionWithin,
    linux_impl::LockWholeFile,
    linux_impl::CommitFile,
    linux_impl::DuplicateHandle,
    linux_impl::FileSystemOf,
    linux_impl::RefreshFile,
    linux_impl::ListFolder,
    /*DosMajor=*/5,
    /*DosMinor=*/0,
    LinuxCurrentDrive,
    LinuxGetEnv,
    linux_impl::BiosTicks,
    linux_impl::GetTime,
    linux_impl::GetDate,
    linux_impl::SetDate,
    linux_impl::TickByte,
    linux_impl::SleepUntilClockChange,
    linux_impl::MicrosToClockChange,
    linux_impl::SleepMs,
    linux_impl::MonotonicMs,
    NoDoubleDos,
    NoDoubleDosCall,
    NoDesqview,
    NoDesqviewRelease,
    LinuxSeedRandom,
    LinuxRandom128,
    linux_impl::TermWrite,
    linux_impl::TermRead,
    linux_impl::TermEnterRaw,
    linux_impl::TermRestore,
    linux_impl::TermSignalled,
    linux_impl::InputRead,
    linux_impl::ErrorWrite,
    linux_impl::IsTerminal,
    linux_impl::AppendFile,
    linux_impl::ReadWholeFile,
    linux_impl::QueryRegionLock,
    linux_impl::ReadFilePart,
    linux_impl::StartProgram,
    linux_impl::FinishProgram,
    linux_impl::UtcOffsetMinutes,
};

PlatformOps current = kLinux;

}  // namespace

PlatformOps& Platform() { return current; }
const PlatformOps& DefaultPlatform() { return kLinux; }

ScopedPlatform::ScopedPlatform(const PlatformOps& ops) : saved_(current) { current = ops; }
ScopedPlatform::~ScopedPlatform() { current = saved_; }

}  // namespace zunk
