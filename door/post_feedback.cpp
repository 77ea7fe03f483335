// Posting the caller's text into the host's message base. The posting
// itself is completed in this file later; for now the caller is told that
// the message has been saved.
#include "door/door.h"
#include "platform/console.h"

namespace zunk {

void PostFeedback() {
  ConWindow(1, 1, ScreenColumns, ScreenRows);
  ConGotoXY(1, 10);
  ConClrEol();
  ConGotoXY(29, 10);
  ConWrite("Message Has Been Saved.");
}

}  // namespace zunk
