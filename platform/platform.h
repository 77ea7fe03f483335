// The one seam between the program and the operating system: every file,
// lock, clock, sleep, environment and terminal call goes through the table
// returned by Platform(). A test copies the table, replaces one entry and
// installs the copy with a ScopedPlatform; the guard puts the old table back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace zunk {

struct ClockDate {
  uint16_t Year = 0;   // full year, e.g. 2026
  uint8_t Month = 0;   // 1..12
  uint8_t Day = 0;     // 1..31
};

struct ClockTime {
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  uint8_t Hundredths = 0;
};

// Result of TermRead.
inline constexpr int TermTimeout = 0;    // no byte within the time limit
inline constexpr int TermHangUp = -1;    // end of input, read error or hang-up signal

// The file system that holds a file, as the system describes it.
struct FileSystemInfo {
  std::string Type;      // as the mount table names it: "ext4", "fuse.glusterfs", "nfs4"
  std::string Source;    // what is mounted there: "/dev/sda1", "server:/volume"
  std::string Options;   // the mount's options, then the file system's own
  uint64_t Magic = 0;    // the statfs type number
  // Files that other machines may change under this one's caches: network
  // and cluster file systems, and every FUSE file system.
  bool Network = false;
  // A file system kept wholly by this kernel (a local disk's, or tmpfs),
  // whose region locks live in this kernel's own lock table: a lock granted
  // there stays until the open file description that took it gives it up
  // or is closed. No other program can take it away, and the clients of a
  // server that exports the folder lock in that same table.
  bool OwnLockTable = false;
  // Set by the caller: false asks for Magic and Network alone, which the
  // file system answers without the mount table (Type, Source and Options
  // stay empty). Reading the table costs a posting process more than its
  // locks do.
  bool MountDetails = true;
};

// How a program started with StartProgram ended.
enum class ProgramEndKind : int32_t {
  Exited = 0,       // Value: its exit code
  Signalled = 1,    // Value: the signal
  TimedOut = 2,     // killed at the time limit; Value: the limit in ms
  NotStarted = 3,   // Value: the errno of the failed start
  NoReport = 4,     // its watcher said nothing in the time given
};

struct ProgramEnd {
  ProgramEndKind Kind = ProgramEndKind::NoReport;
  int32_t Value = 0;
  std::string Said;   // the first bytes it wrote to standard error
};

// The entries by purpose, one group after another; the Linux table fills
// them by name (platform_linux.cpp), and the build refuses a table that
// leaves one out.
struct PlatformOps {
  // --- Files by name. Names are DOS-style ("C:\BBS\DATA\MAIL.HDR") or POSIX;
  // they are translated here and nowhere else. Handles are small non-negative
  // numbers.
  Status (*OpenFile)(const char* name, int* handle);       // existing file, read/write, shared
  Status (*CreateFile)(const char* name, int* handle);     // create or truncate, read/write
  Status (*CreateNewFile)(const char* name, int* handle);  // create, StatusFileExists if present
  // An existing file of the program's own making (a posting's journal),
  // read/write, shared: never through a symbolic link in the last component
  // of its name.
  Status (*OpenOwnFile)(const char* name, int* handle);
  Status (*FindFile)(const char* name, int64_t* size);     // regular files only
  Status (*DeleteFile)(const char* name);
  // Makes the folder and any missing folders above it (the sysop's tool
  // builds host installations; the door never makes a folder).
  Status (*MakeFolder)(const char* name);
  // The absolute host path of a name, "." and ".." taken out; the name need
  // not exist yet.
  Status (*FullPath)(const char* name, std::string* path);
  // The names in a folder in byte order, "." and ".." left out, each
  // folder's name with a '/' behind it (the sysop's tool looks for bases).
  Status (*ListFolder)(const char* name, std::vector<std::string>* entries);
  // The file system of the named file, or of its folder when the file does
  // not exist yet.
  Status (*FileSystemOf)(const char* name, FileSystemInfo* info);
  // Makes the folder that holds the named file keep its names through a
  // power cut: a file just made is there after the restart, not only its
  // data. The named file need not exist.
  Status (*SyncFolderOf)(const char* name);
  // A file of others, opened to be read and never written: read-only, never
  // through a symbolic link in the last component (StatusAccessDenied) and
  // never waiting on a FIFO or a device; only a regular file opens (anything
  // else: StatusAccessDenied, and no handle is given).
  Status (*OpenForReading)(const char* name, int* handle);
  // Renames a file within its file system, never replacing one there:
  // StatusFileExists when the new name is taken, StatusFileNotFound when the
  // old one is gone (another program had it first).
  Status (*RenameFile)(const char* from, const char* to);
  // Whether the name is a symbolic link, and when it is, the absolute path
  // of the file it finally leads to (*target empty when it leads nowhere).
  Status (*LinkTarget)(const char* name, bool* link, std::string* target);

  // --- Files through a handle.
  // Read/write count bytes at a byte offset: StatusShortRead when fewer bytes
  // were read, StatusShortWrite when fewer were written.
  Status (*ReadFile)(int handle, int64_t offset, void* buffer, uint32_t count);
  // Reads up to count bytes at a byte offset, fewer where the file ends:
  // *got is the number read (a read-ahead that may run past the end).
  Status (*ReadFilePart)(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* got);
  Status (*WriteFile)(int handle, int64_t offset, const void* buffer, uint32_t count);
  Status (*FileSize)(int handle, int64_t* size);
  Status (*TruncateFile)(int handle, int64_t size);
  Status (*CommitFile)(int handle);
  // Flushes count files as CommitFile does, each with a flush of its own,
  // all at once: the writing of every file's pages is started first, then
  // the flushes are issued together, so that the disk or the server can
  // serve them in one round (a disk joins the cache flushes asked for while
  // one is under way into the next), and the call returns when every one is
  // done. The first failure in the order of the handles is the result,
  // *failed the index of its handle.
  Status (*CommitFiles)(const int* handles, int count, int* failed);
  // Makes what other machines wrote to the file visible through the handle:
  // its size asked afresh from the server and no cached page trusted. For a
  // handle whose region lock was just taken on a network file system.
  Status (*RefreshFile)(int handle);
  // The file system of an open file, as FileSystemOf answers with
  // MountDetails false (Magic and Network alone): asked of the handle, so
  // that neither the name nor another spelling of it is looked up again.
  Status (*FileSystemOfHandle)(int handle, FileSystemInfo* info);
  Status (*DuplicateHandle)(int handle, int* duplicate);
  Status (*CloseFile)(int handle);

  // --- Locks, held by the handle (its open file description).
  // Region lock of the bytes [offset, offset + length), never blocking:
  // StatusLockViolation on conflict.
  Status (*LockRegion)(int handle, bool lock, uint32_t offset, uint32_t length);
  // Waits for a region that another description holds: blocks until this
  // handle has locked [offset, offset + length) or micros have passed,
  // whichever comes first, without using the processor. StatusOk: locked;
  // StatusLockViolation: the time ran out (or a signal came) first.
  Status (*LockRegionWithin)(int handle, uint32_t offset, uint32_t length, int64_t micros);
  // Exclusive lock of the whole file for this handle, never blocking.
  Status (*LockWholeFile)(int handle, bool lock);
  // Asks through this handle whether another open file description holds a
  // lock on any byte of [offset, offset + length): *locked is set to the
  // answer. Asked through a second handle of a file, it tells whether the
  // first handle's lock is still there (a network file system can drop a
  // client's locks without a word).
  Status (*QueryRegionLock)(int handle, uint32_t offset, uint32_t length, bool* locked);
  // Whether any lock at all covers a byte of [offset, offset + length),
  // this handle's own included: what QueryRegionLock would answer through a
  // second handle of the file, asked without opening one. Answered exactly
  // where the system keeps the locks itself (a local file system); on a
  // network file system the second handle is the question that holds.
  Status (*QueryRegionHeld)(int handle, uint32_t offset, uint32_t length, bool* held);
  // QueryRegionLock through each of count handles, the questions issued
  // together so that a network file system's server answers them in one
  // round rather than one round each: locked[i] is the answer through
  // handles[i]. The first failure in the order of the handles is the
  // result, *failed the index of its handle (the answers from there on are
  // not to be trusted).
  Status (*QueryRegionLocks)(const int* handles, int count, uint32_t offset, uint32_t length, bool* locked,
                             int* failed);
  // A claim of the whole file among the programs that claim files, also
  // through a read-only handle and apart from the region locks:
  // StatusLockViolation when another open file description has claimed it.
  // Released by claim false or by the handle's close.
  Status (*ClaimFile)(int handle, bool claim);

  // --- Whole small files, opened and closed within the call.
  // The sysop's log: appends the bytes to the end of the named file (created
  // when missing) with one write, so that lines from several nodes never
  // mix: open, one write in append mode, close.
  Status (*AppendFile)(const char* name, const void* data, uint32_t count);
  // The same to a file of the program's own that is there already, its name
  // taken as spelled (drive letters translated, no other spelling looked
  // for): StatusFileNotFound, with nothing made or noted, when no regular
  // file of that name is there (a folder, a FIFO, a device or a link that
  // leads to none of them is passed by, as a search for files passes them);
  // a link to a regular file is refused (StatusAccessDenied), never written
  // through. The bytes are asked of make (given
  // context) only once the file is open, so that a run without the file
  // never makes them; bytes it gives empty are not written.
  Status (*AppendExistingFile)(const char* name, std::string (*make)(void* context), void* context);
  // Reads a whole small file opened for reading only (a drop file the host
  // wrote, a kept feedback): StatusInvalidData when it holds more than limit
  // bytes.
  Status (*ReadWholeFile)(const char* name, std::string* data, uint32_t limit);

  // --- System.
  uint8_t DosMajor;
  uint8_t DosMinor;                 // hundredths: 3.30 is major 3, minor 30
  int (*CurrentDrive)();            // 1 = A, 3 = C
  bool (*GetEnv)(const char* name, std::string* value);

  // --- Clocks, all from the local time of day.
  // BIOS tick count since midnight (1193180/65536 per second); *midnight is
  // set on the first reading that falls on a later day than the one before.
  uint32_t (*BiosTicks)(bool* midnight);
  void (*GetTime)(ClockTime* time);
  void (*GetDate)(ClockDate* date);
  // The date and the time of day from one reading of the clock, so that a
  // stamp taken across midnight never pairs the old date with the new time.
  void (*GetDateTime)(ClockDate* date, ClockTime* time);
  void (*SetDate)(const ClockDate& date);   // the system keeps its own date here
  uint8_t (*TickByte)();                    // low byte of the tick count
  // Sleeps until the clock of the given wait method (0 ticks, 1 hundredths,
  // 2 tick byte) shows its next value.
  void (*SleepUntilClockChange)(int method);
  // Microseconds after which the clock of the wait method shows its next
  // value, as SleepUntilClockChange sleeps them; -1 for a method without one.
  int64_t (*MicrosToClockChange)(int method);
  void (*SleepMs)(uint32_t ms);
  uint64_t (*MonotonicMs)();
  // Minutes east of UTC of the local time now (the Date of a mail).
  int (*UtcOffsetMinutes)();

  // --- Multitaskers (absent on Linux; the table lets tests play them).
  uint8_t (*DoubleDosStatus)();             // INT 21h AH=E4h: AL, 0 = absent
  void (*DoubleDosCall)(uint8_t ah, uint8_t al);  // services EAh and EEh
  uint8_t (*DesqviewCheck)();               // INT 21h AX=2B01h: AL, FFh = absent
  void (*DesqviewRelease)();                // INT 15h AX=1000h

  // --- Pseudo-random numbers 0..127.
  void (*SeedRandom)(uint32_t seed);
  uint8_t (*Random128)();

  // --- The caller's terminal (standard input and output), and the sysop's
  // tool's streams.
  // Writes all bytes; false once the caller is gone.
  bool (*TermWrite)(const void* data, std::size_t size);
  // Reads up to size bytes, waiting at most timeoutMs (-1: no limit).
  // Returns the byte count, TermTimeout or TermHangUp.
  int (*TermRead)(uint8_t* buffer, std::size_t size, int timeoutMs);
  void (*TermEnterRaw)();        // raw mode when standard input is a terminal
  void (*TermRestore)();         // idempotent
  // True once a hang-up signal (SIGHUP, SIGTERM, SIGINT, SIGQUIT) has come,
  // so that a pause can end the run as a read would.
  bool (*TermSignalled)();
  // Standard input as a stream, for the sysop's tool: up to size bytes,
  // waiting as long as it takes. The byte count, 0 at the end of the input,
  // -1 on a read error.
  long (*InputRead)(void* buffer, std::size_t size);
  // Standard error, for the sysop's tool only: the door never writes to it,
  // since hosts show it on the caller's screen.
  void (*ErrorWrite)(const void* data, std::size_t size);
  // Whether standard input (0), output (1) or error (2) is a terminal: the
  // sysop's tool shows colours and progress only there.
  bool (*IsTerminal)(int stream);

  // --- A program the sysop names, run beside the door (the forwarding of a
  // saved feedback). Starts words[0] (a path, or a name looked up along
  // PATH) with the words as its arguments, without a shell, in a session of
  // its own away from the caller's terminal: standard input a pipe that is
  // fed input, standard output /dev/null, standard error kept for the
  // report. It is killed, with its process group, once limitMs have passed.
  // Returns at once: StatusFileNotFound or StatusAccessDenied when there is
  // no such program to run; *run names it for FinishProgram.
  Status (*StartProgram)(const std::vector<std::string>& words, const std::string& input,
                         int64_t limitMs, int* run);
  // Waits at most waitMs for the end of the run and says how it ended.
  Status (*FinishProgram)(int run, int64_t waitMs, ProgramEnd* end);
};

// Every file service refuses at once, without waiting, what is not a regular
// file where a file is expected (a FIFO, a device, a folder):
// StatusAccessDenied. Not one of them blocks on a FIFO that nobody opens.

// The system's own words for the last failed file call, noted by the file
// services: the operation ("open", "stat", "read"), the name as the caller
// gave it (empty for a call on a handle), the system's error text
// ("Permission denied") and the status the call returned. Kept until the
// next failure.
struct FileFailure {
  std::string Operation;
  std::string Name;
  std::string Text;
  Status Code = StatusOk;
};
void NoteFileFailure(const char* operation, const std::string& name, const std::string& text, Status code);
const FileFailure& LastFileFailure();

// The table in force.
PlatformOps& Platform();
// The Linux implementation.
const PlatformOps& DefaultPlatform();

// Installs a table for the life of the guard.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const PlatformOps& ops);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  PlatformOps saved_;
};

// Translates a DOS-style name into a host path as described in files_linux.cpp,
// matching every component without regard to case when no exact match exists.
// Returns StatusPathNotFound when a drive letter has no ZUNK_DRIVE_X setting.
Status TranslateName(const std::string& name, std::string* path);

// Gives each of standard input, output and error that the program was
// started without (a closed descriptor) the null device, opened for reading
// only: no file the program opens later can then get that number, where a
// report meant for standard output would be written into a base's file, and
// a write there still fails as on a closed stream.
void ClaimStandardStreams();

// Keeps the memory a run has taken from the system: a freed block stays
// with the program for its next allocation, and the heap grows in steps
// that leave room for more, rather than going back to the system and being
// taken again a page at a time (a fault each) by the next allocation.
void KeepRunMemory();

}  // namespace zunk
