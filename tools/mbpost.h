// Posting messages into a base from the tool: one message from standard
// input, a batch of them, or the messages of an import. The base is opened
// once and every message is a posting of its own, under the same locks and
// with the same refusals as the door's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/layout.h"

namespace zunk {

struct PostItem {
  // What to post.
  std::string From;
  std::string To;
  std::string Subject;
  int32_t ReplyTo = 0;              // as PostMessage takes it
  std::vector<std::string> Lines;
  bool KeepStamp = false;           // post with Date and Time, not with the clock's
  PackedDate Date;
  PackedTime Time;
  int32_t KeepId = 0;               // 0: a new id; otherwise this one
  std::string Where;                // the item's place in the input, for its report
  // What became of it. Error set beforehand (a parser's) refuses the item.
  int32_t Record = 0;
  int32_t Number = 0;
  int32_t Id = 0;
  std::string Error;
};

struct PostRun {
  int Posted = 0;
  int Failed = 0;
  int LockWaits = 0;         // lock or transfer calls that met another node's lock
  int HolderWaits = 0;       // those begun while holding the .HDR lock
  uint64_t WaitedMs = 0;     // time spent in those waits
  uint64_t TookMs = 0;       // from opening the base to closing it
  uint64_t LongestMs = 0;    // the longest single posting
};

// Why the item cannot be posted as it stands (too long a name or subject,
// too many lines, too long a line); empty when it can.
std::string RefusePostItem(const PostItem& item);
// Why a line of the item would not read back as it stands in a base of that
// stored form (a CR; in a compressed base a run marker or a first byte that
// reads as the flags byte); empty when every line does.
std::string RefuseUnstorableLine(const PostItem& item, bool compressed);

// Opens the base once and posts the items in order, each a transaction of
// its own, always with the region locks of a multinode installation. Besides
// RefusePostItem's, an item is refused when one of its lines would not read
// back as it stands in the base's stored form. An item that is refused or
// not posted is reported on standard error as
// "COMMAND: WHERE: why" and the rest go on; with progress, the count is
// shown on a terminal's standard error. False, with error, when the base
// cannot be opened (nothing is posted then). A READ or WRITE report ends the
// program as in any posting.
bool PostItems(const std::string& base, const char* command, std::vector<PostItem>& items,
               bool progress, PostRun& run, std::string& error);

// The batch format of "zunkmb post --batch": each message is header lines
// ("From: NAME", "To: NAME", "Subject: TEXT", optionally "Reply-To: ID"; the
// names in any case), an empty line, its text lines, and a line holding a
// single "." that ends it. A text line that begins with "." is written with
// one more "." in front, which the reading takes off. Empty lines between
// messages are skipped. From, To and Subject a message does not give come
// from defaults, the fields of the command line's options named in given
// ("from", "to", "subject"). Each message's Where names its place
// ("message 3 (line 17)"); a malformed message gets its Error and the
// following ones are read on.
void ParseBatch(const std::vector<std::string>& input, const PostItem& defaults,
                const std::vector<std::string>& given, std::vector<PostItem>& items);

}  // namespace zunk
