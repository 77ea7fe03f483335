// The thread and mailbox links of one message, on headers in memory.
#include "msgbase/links.h"

namespace zunk {

namespace {

// A count read from a damaged file wraps rather than overflows.
int32_t PlusOne(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u); }

}  // namespace

void StartThread(MessageHeader& header) {
  header.ThreadRoot = header.Id;
  header.ReplyTo = 0;
  header.ThreadLast = header.Id;
  header.ThreadPrev = 0;
  header.ThreadNext = 0;
}

int32_t ReplyUnder(MessageHeader& header, MessageHeader& parent) {
  header.ThreadRoot = parent.ThreadRoot;
  header.ReplyTo = parent.Id;
  header.ThreadLast = header.Id;
  // ThreadLast moves in the parent alone, not in the parent's ancestors.
  const int32_t newestReply = parent.ThreadLast;
  parent.ThreadLast = header.Id;
  parent.ReplyCount = PlusOne(parent.ReplyCount);
  return newestReply;
}

void PlaceInThreadAfter(MessageHeader& header, MessageHeader& placedAfter) {
  header.ThreadPrev = placedAfter.Id;
  header.ThreadNext = placedAfter.ThreadNext;
  placedAfter.ThreadNext = header.Id;
}

void MailToEmptyMailbox(MessageHeader& header, MemberRecord& member) {
  member.FirstMail = header.Number;
  member.LastMail = header.Number;
  header.PrevMail = 0;
  header.NextMail = 0;
  header.NextMailRecord = 0;
}

void MailBehind(MessageHeader& header, int32_t n, MessageHeader& lastMail, MemberRecord& member) {
  header.PrevMail = lastMail.Number;
  header.NextMail = 0;
  header.NextMailRecord = 0;
  lastMail.NextMail = header.Number;
  lastMail.NextMailRecord = n;
  member.LastMail = header.Number;
}

}  // namespace zunk
