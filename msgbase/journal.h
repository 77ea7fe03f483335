// The rollback journal of the open base, and the changes of a posting held
// back until they are written in one go.
//
// A posting reads and decides with the three files staged (recfile/stage.h):
// nothing reaches them until CommitBaseChanges. That writes, in this order:
//   1. the journal, one file beside the base named after it (MAIL.HDR's is
//      MAIL.JNL): for every stretch of the three files that will change, its
//      bytes now and the bytes to come, and each file's length before and
//      after; it counts as complete only once its length and checksum agree,
//      so a journal cut short is never taken for one;
//   2. each file's changes, adjacent records in one write, the new records
//      that grow a file with those beside them (where the growths are
//      flushed first, see below, what grows a file goes apart and first);
//   3. the journal is dropped: marked empty by zeroing its first 8 bytes
//      (in the network mode, by cutting its file to its first byte).
//
// Flushes. By default none: the kernel's copy of what was written is what
// survives the end of the process, and every process of the machine sees it
// at once. With ZUNK_SYNC=full, and in the network mode, two: the journal
// before step 2 (with its folder, when the posting made the journal's file),
// and every changed file before step 3 (their flushes together, see
// CommitFiles in platform/platform.h); a growth is also flushed
// before the file header that names its records. The drop is not flushed
// (see KeptWhole below); in the network mode its cut is made by the server
// before the call returns, so that it cannot reach the server after another
// machine's next journal.
//
// A commit cut short by a failed write or a stop is rolled back from the
// journal by CloseBase (the end-of-program handler); one cut short by the
// death of the process or a power cut is settled by the next program that
// opens the base under its header locks (RecoverPendingJournal):
//   - every stretch holds the bytes the posting wrote and every file the
//     length it gave it: the posting is whole and stays; only the journal
//     is dropped (after a flush of the files, with ZUNK_SYNC=full);
//   - otherwise each stretch is put back and each file cut to its old
//     length, provided every byte inside the old length holds its byte
//     before or the byte being written, and every byte past it the byte
//     being written or zero (a page a power cut kept the length of but not
//     the bytes: that part is the posting's own and is cut away);
//   - if anything else has changed a stretch since (the host knows nothing
//     of the journal), nothing at all is changed, the journal stays, and
//     `zunkmb repair` is left to decide.
//
// The states of a commit (CommitState), with the locks held, what the disk
// holds, and what follows a stop (CloseBase) or the death of the process or
// a power cut (the next opener) in each:
//
//   Idle: no posting is being written. The files are as the last posting or
//     other writer left them; the journal's file is missing, marked empty,
//     or holds the complete journal of a posting cut short, which the next
//     opener settles as above before anything else is done. A stop does
//     nothing.
//   Staged: the posting holds the header locks of .HDR and .MSG (and of .MBR
//     from its mailbox step on) and reads the files; its changes are in
//     memory only. The disk holds nothing of it. A stop discards the
//     changes; a death leaves nothing to settle.
//   JournalWriting: the same locks; the journal is being written (and, when
//     synced, flushed). The files are untouched; the journal may be cut
//     short, and is then no journal. A stop finds every stretch as before
//     and only drops the journal; after a death or a power cut the next
//     opener finds no journal, or one with every stretch as before.
//   BaseWriting: the same locks; the journal is complete (and, when synced,
//     on the disk with its name). The files are being written and flushed:
//     each stretch holds its bytes before or after, or, after a power cut,
//     zeros past the old length. A stop rolls the posting back, and so does
//     a flush of the files that fails, at once (where not even that can be
//     done on a local disk, the untouched posting counts as made); the next
//     opener rolls it back, or keeps it if it is whole.
//   BaseWritten: the same locks; every change is written (and, when synced,
//     on the disk); the journal is still complete. The posting is made:
//     nothing here stops the program, and a drop that fails (or, on a local
//     disk, a drop that a power cut loses) leaves the journal of a whole
//     posting, which the next opener keeps.
// The commit ends in Idle once the journal is dropped, still under the locks,
// which the posting then releases in the reverse order of their taking.
//
// Layout of a journal (little-endian; all offsets within the journal):
//    0   8  "ZUNKJNL1"
//    8   4  Length: bytes of the whole journal
//   12   4  Checksum of bytes 16 to Length - 1 (Checksum in journal.cpp)
//   16   4  RunCount
//   20  24  for .HDR, .MSG, .MBR in turn: 4 OriginalSize, 4 NewSize
//           (-1 and -1 for a file the posting does not change)
//   44   …  RunCount runs: 1 File (0 .HDR, 1 .MSG, 2 .MBR), 4 Offset,
//           4 AfterLength, 4 BeforeLength, the BeforeLength bytes the file
//           held there, the AfterLength bytes written there (a run reaching
//           past OriginalSize holds fewer bytes before than after)
// A journal file shorter than its header, or whose first 8 bytes are not
// "ZUNKJNL1", or whose Length and Checksum do not agree, is no journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zunk {

inline constexpr int BaseFileCount = 3;

// See the states above.
enum class CommitState : uint8_t { Idle, Staged, JournalWriting, BaseWriting, BaseWritten };

struct JournalRun {
  uint8_t File = 0;
  int32_t Offset = 0;
  std::vector<uint8_t> Before;
  std::vector<uint8_t> After;
};

struct Journal {
  int32_t OriginalSize[BaseFileCount] = {-1, -1, -1};
  int32_t NewSize[BaseFileCount] = {-1, -1, -1};
  std::vector<JournalRun> Runs;
};

// The sum the journal's Checksum field holds, of count bytes.
uint32_t JournalChecksum(const uint8_t* bytes, std::size_t count);

// false: not a complete journal (empty, cut short, or not one at all).
bool DecodeJournal(const std::vector<uint8_t>& bytes, Journal& journal);

// The journal's file name for a base whose .HDR file is named hdrName.
std::string JournalNameFor(const std::string& hdrName);

// Stages the open files of the base: from here until the commit or the
// discard, reads and writes through ReadAt/WriteAt leave the files alone.
void StageBaseChanges();
void DiscardBaseChanges();
// Writes the staged changes as described above; the caller holds the header
// lock of every file with changes. A failure ends the program with the READ
// or WRITE report, after which CloseBase rolls back.
void CommitBaseChanges();
// For CloseBase: rolls back a commit that a stop cut short, or drops staged
// changes. Never stops the program itself: what it cannot put back stays in
// the journal for the next opener.
void FinishInterruptedCommit();
// The state of the commit in progress (see CommitState above).
CommitState CurrentCommitState();
// Closes the journal's file.
void CloseJournal();
// Opens the journal's file when there is one, so that a posting has it
// before it takes its first lock. Nothing is read from it here, and nothing
// is made or reported: a file that is missing or cannot be opened is looked
// for under the locks as before.
void OpenJournalIfThere();

enum class Recovery : uint8_t {
  None,        // no complete journal
  RolledBack,  // a journal was found and the base is as before its posting
  KeptWhole,   // a journal was found whose posting is whole in the base:
               // the posting stays and only the journal is dropped
  Refused,     // a journal was found but the base has changed since: nothing
               // was changed, a line says so, and the journal stays
};
// Under the header locks of the open base (the caller holds those of .HDR
// and .MSG; the .MBR lock is taken here when a journal is found, nested).
// A failed read or write ends the program with its report; the journal then
// stays and the next opener tries again.
Recovery RecoverPendingJournal();
// The same without changing anything: what RecoverPendingJournal would do.
// Prints nothing.
Recovery ReviewPendingJournal();

}  // namespace zunk
