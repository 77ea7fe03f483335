// Posting one message into the open base: numbering, the id, the text, both
// hash indexes, and the thread, posting-order and mailbox links, all under
// the header locks of .HDR and .MSG (and .MBR for the mailbox step).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/base.h"
#include "msgbase/layout.h"
#include "msgbase/text.h"

namespace zunk {

// replyTo: 0 = a new thread; > 0 the Id answered; < 0 minus the Number answered.
// Returns the .HDR record of the new header, 0 when nothing was posted.
int32_t PostMessage(LineList& lines, MessageHeader& header, int32_t replyTo, bool progress,
                    bool assignId);
int32_t StoreMessage(MessageHeader& header, LineList& lines, bool encode, bool progress);
// Allocates the header's record and enters it into both indexes, moving a
// taken Number up and a taken Id down to the next free key.
int32_t IndexHeader(MessageHeader& header);
// false: the key is taken and nothing was written.
bool IndexInsert(MessageHeader& header, int index, int32_t n);
// The same, the walk starting at record after when that header holds a
// higher key of the same chain (the walk from the bucket would pass it);
// otherwise, or with after 0, from the bucket.
bool IndexInsertAfter(MessageHeader& header, int index, int32_t n, int32_t after);
// The record of the header with that key, 0 = none; buffer holds the header
// last read. Walks stop after as many steps as the .HDR file holds records.
int32_t FindHeader(int index, int32_t key, MessageHeader& buffer);
enum class LinkOutcome : uint8_t {
  Linked,          // every link made
  NoMailboxLock,   // the .MBR header lock could not be had (reported)
  Damaged,         // a link would go into damage (reported); see LinkMessage
  Refused,         // the message would answer itself; see PostRefusal
};
// The thread, posting-order and mailbox links, then the new header written.
// The posting order's last message and the recipient's last mail must be in
// the base and have no successor; otherwise the outcome is Damaged, and what
// was written before stays staged for the caller to drop.
LinkOutcome LinkMessage(MessageHeader& header, int32_t replyTo, int32_t n);
// Why the last posting that gave 0 refused its own request (a reply to the
// message itself); empty when it gave 0 for a lock, a read or damage, which
// report themselves, or posted.
const std::string& PostRefusal();
int32_t MakeMessageId(const MessageHeader& header);
// The recipient's MemberRecord by name (cut to 25, upper-cased), 0 = none.
int32_t FindMember(std::string_view name, MemberRecord& record);
// The member file's tree comparison: 0 key before node, 1 equal, 2 after.
uint8_t CompareMemberNames(const uint8_t* key, const uint8_t* node);

}  // namespace zunk
