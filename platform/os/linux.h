// The Linux implementations behind the default PlatformOps table; only
// platform/ includes this header.
#pragma once

#include <fcntl.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zunk::linux_impl {

// files_linux.cpp
// A DOS-style name with its backslashes and drive letter translated, before
// any look at the disk; and the path of a name whose components are matched
// on disk without regard to case where no entry of exactly that name exists.
Status ExpandName(const std::string& name, std::string* path);
std::string MatchComponents(const std::string& path);
Status OpenFile(const char* name, int* handle);
Status CreateFile(const char* name, int* handle);
Status CreateNewFile(const char* name, int* handle);
Status ReadFile(int handle, int64_t offset, void* buffer, uint32_t count);
Status ReadFilePart(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* got);
Status WriteFile(int handle, int64_t offset, const void* buffer, uint32_t count);
Status FileSize(int handle, int64_t* size);
Status TruncateFile(int handle, int64_t size);
Status CloseFile(int handle);
Status FindFile(const char* name, int64_t* size);
Status DeleteFile(const char* name);
Status MakeFolder(const char* name);
Status FullPath(const char* name, std::string* path);
Status LockRegion(int handle, bool lock, uint32_t offset, uint32_t length);
Status LockWholeFile(int handle, bool lock);
Status QueryRegionLock(int handle, uint32_t offset, uint32_t length, bool* locked);
Status QueryRegionHeld(int handle, uint32_t offset, uint32_t length, bool* held);
Status QueryRegionLocks(const int* handles, int count, uint32_t offset, uint32_t length, bool* locked,
                        int* failed);
// The request of an open-file-description lock of the type (F_WRLCK to take,
// F_UNLCK to release) on [offset, offset + length), a length of 0 reaching to
// the end of the file and beyond: the one place that fills it in.
struct flock LockRequest(short type, uint32_t offset, off_t length);
// lockwait_linux.cpp
Status LockRegionWithin(int handle, uint32_t offset, uint32_t length, int64_t micros);
Status CommitFile(int handle);
Status SyncFolderOf(const char* name);
Status CommitFiles(const int* handles, int count, int* failed);
Status DuplicateHandle(int handle, int* duplicate);
Status AppendFile(const char* name, const void* data, uint32_t count);
Status AppendExistingFile(const char* name, std::string (*make)(void* context), void* context);
Status ReadWholeFile(const char* name, std::string* data, uint32_t limit);
Status OpenOwnFile(const char* name, int* handle);
Status OpenForReading(const char* name, int* handle);
Status ClaimFile(int handle, bool claim);
Status RenameFile(const char* from, const char* to);
Status LinkTarget(const char* name, bool* link, std::string* target);
// filesystem_linux.cpp
Status FileSystemOf(const char* name, FileSystemInfo* info);
Status FileSystemOfHandle(int handle, FileSystemInfo* info);
Status RefreshFile(int handle);
Status ListFolder(const char* name, std::vector<std::string>* entries);
// Whether files of the statfs type number may be changed by other machines.
bool NetworkFileSystemType(uint64_t magic);
// Whether the statfs type number is of a file system kept wholly by this
// kernel: a local disk's (ext2/3/4, XFS, Btrfs) or tmpfs.
bool KernelFileSystemType(uint64_t magic);
// errno to DOS status, the one mapping of the program.
Status StatusFromErrno(int error);
// errno of a failed region lock to DOS status: another node's lock (and a
// wait that ran out) is 33, a kernel without these locks 1.
Status LockStatusFromErrno(int error);

// spawn_linux.cpp
Status StartProgram(const std::vector<std::string>& words, const std::string& input, int64_t limitMs,
                    int* run);
Status FinishProgram(int run, int64_t waitMs, ProgramEnd* end);

// clock_linux.cpp
int UtcOffsetMinutes();
uint32_t BiosTicks(bool* midnight);
void GetTime(ClockTime* time);
void GetDate(ClockDate* date);
void GetDateTime(ClockDate* date, ClockTime* time);
void SetDate(const ClockDate& date);
uint8_t TickByte();
void SleepUntilClockChange(int method);
int64_t MicrosToClockChange(int method);
void SleepMs(uint32_t ms);
uint64_t MonotonicMs();
// The arithmetic of the clocks, apart from the readings so that tests can
// feed it fixed times. Times are microseconds since local midnight.
uint32_t TicksAt(int64_t micros);
// Microseconds from micros until the clock of the wait method shows its next
// value; -1 for a method without a clock.
int64_t MicrosToNextValue(int method, int64_t micros);
// The midnight flag: true when day (any number that grows with the date)
// is later than *lastDay, the day of the reading before; *lastDay becomes
// day. kNoDay in *lastDay stands for no reading yet and gives false.
inline constexpr int64_t kNoDay = INT64_MIN;
bool MidnightPassed(int64_t* lastDay, int64_t day);

// zone_linux.cpp
// The local time of t as the C library gives it: from /etc/localtime, read
// once by this code, when TZ is not set; otherwise, or for a zone file this
// code does not read exactly, by the C library's localtime_r.
// (The reading of the file itself: zone.h.)
void LocalTime(time_t t, struct tm* out);

// terminal_linux.cpp
// Once a hang-up signal has come, TermWrite no longer waits on the line: it
// writes what the output queue takes at once (the modes reset at the end).
bool TermWrite(const void* data, std::size_t size);
int TermRead(uint8_t* buffer, std::size_t size, int timeoutMs);
void TermEnterRaw();
void TermRestore();
void ErrorWrite(const void* data, std::size_t size);
bool IsTerminal(int stream);
bool TermSignalled();
long InputRead(void* buffer, std::size_t size);

}  // namespace zunk::linux_impl
