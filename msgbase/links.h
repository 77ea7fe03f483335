// The rules by which a message is linked into its thread and its
// recipient's mailbox, on headers in memory: a posting applies them to the
// headers it has just read, and zunkmb repair to the whole base it rebuilds.
// Whoever applies them finds the headers named and writes back what changed.
#pragma once

#include <cstdint>

#include "msgbase/layout.h"

namespace zunk {

// A message that answers none (or whose parent is not in the base) begins
// a thread of its own.
void StartThread(MessageHeader& header);
// The message becomes the newest reply under its parent: the thread's root
// and the parent's newest reply and reply count change. Returns the Id of
// the message it goes behind in thread order, the parent's newest reply
// before it (the parent itself when it had none).
int32_t ReplyUnder(MessageHeader& header, MessageHeader& parent);
// The message goes into thread order between placedAfter and the message
// that followed it; header.ThreadNext names that one (0: none), whose
// ThreadPrev the caller sets to header.Id.
void PlaceInThreadAfter(MessageHeader& header, MessageHeader& placedAfter);

// The message becomes the last mail of the recipient's mailbox: the first
// one of an empty mailbox, or behind lastMail, the mailbox's last message
// so far, at .HDR record n.
void MailToEmptyMailbox(MessageHeader& header, MemberRecord& member);
void MailBehind(MessageHeader& header, int32_t n, MessageHeader& lastMail, MemberRecord& member);

}  // namespace zunk
