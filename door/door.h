// The door's shared state: the command line as parsed, and the editor's state
// for the one run of the main flow.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace zunk {

struct DoorParametersRecord {
  CountedString<255> UserName;
  CountedString<255> Graphics;
  int16_t UserLevel = 0;
  int16_t RequiredLevel = 0;
  CountedString<255> BragLine;
  CountedString<255> SysopName;
  int16_t MaxLines = 99;
  bool Complete = false;
  bool HelpWanted = false;
  bool AccessGranted = false;
};

struct EditorStateRecord {
  CountedString<70> Line;
  int16_t Column = 0;
  int16_t LineNumber = 1;
  CountedString<255> Remainder;
  bool Going = true;
  int16_t PageLimit = 10;
  int16_t ErrorCount = 0;
  char Answer = 0;   // 'Y', 'N' or 0 for none
};

extern DoorParametersRecord DoorParameters;
extern EditorStateRecord EditorState;

// The caller's typed text on its way to the message base: "Feedback.Msg" in
// the current folder, or a name of its own when another door holds that one.
struct TempFileRecord {
  std::string Name;     // the name it was created under
  int Handle = -1;      // open for writing while >= 0
  int64_t Size = 0;     // bytes written so far
  // A second handle of the same open file that holds its exclusive lock from
  // creation until the file is deleted, so that no other door takes the name
  // over while this one still needs it (the posting reads it back meanwhile).
  int LockHandle = -1;
  // The caller file beside it (its name with ".WHO"): who typed the text and
  // when, so that the next run can keep the text of a run killed meanwhile.
  std::string CallerName;
  int CallerHandle = -1;
};
extern TempFileRecord TempFile;

// The door's program: start-up, command line, one of the three outcomes.
int DoorMain(int argc, char** argv);

// Called on the save paths, with TempFile closed; completes the posting.
void PostFeedback();

}  // namespace zunk
