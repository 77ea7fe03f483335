// The line editor: one line of at most 70 characters, ended by Enter or by
// its key counter, the word wrap that carries the last word to the next line,
// and the ESC menu that continues, saves or aborts.
#include "door/door_internal.h"
#include "platform/console/console.h"

namespace zunk {
namespace {

constexpr int LastKey = 69;          // the line ends once the counter passes it
constexpr int WrapFrom = 55;         // positions searched for a blank, 1-based
constexpr int WrapTo = 70;

EditorStateRecord& S = EditorState;

int FirstTextColumn() { return S.LineNumber < 100 ? 8 : 9; }

// Takes back the character left of the cursor on the screen.
void EraseLeft() {
  ConGotoXY(ConWhereX() - 1, ConWhereY());
  ConWriteChar(' ');
  ConGotoXY(ConWhereX() - 1, ConWhereY());
}

void RubOut() {
  if (ConWhereX() <= FirstTextColumn()) return;
  EraseLeft();
  if (S.Line.Length > 0) --S.Line.Length;
  S.Column = static_cast<int16_t>(S.Column - 2);
}

void Echo(uint8_t c) {
  ConWriteChar(c);
  S.Line.Append(c);   // a character beyond the 70th is shown but not kept
}

// One key of a question: an extended key is read whole, so that its scan
// code never arrives as a letter afterwards.
int ReadAnswerKey() {
  int key = ReadKey();
  if (key == 0) {
    ReadKey();
    return -1;
  }
  return key;
}

}  // namespace

void ClearMessageRow() {
  ConGotoXY(1, 10);
  ConClrEol();
}

void EditLine() {
  bool enter = false;
  while (!enter && S.Column <= LastKey && S.Going) {
    int key = ReadKey();
    S.Column = static_cast<int16_t>(S.Column + 1);
    if (key >= 32 && key <= 126) {
      Echo(static_cast<uint8_t>(key));
    } else if (key == 8) {
      RubOut();
    } else if (key == 9) {
      S.Column = static_cast<int16_t>(S.Column + 4);
      for (int i = 0; i < 5; ++i) Echo(' ');
    } else if (key == 27) {
      S.Column = static_cast<int16_t>(S.Column - 1);
      EscapeMenu();
    } else if (key == 13) {
      enter = true;
    } else if (key == 0) {
      int scan = ReadKey();
      if (scan == 83) RubOut();
    }
  }
}

void EscapeMenu() {
  int x = ConWhereX();
  int y = ConWhereY();
  ConWindow(1, 1, ScreenColumns, ScreenRows);
  ClearMessageRow();
  ConGotoXY(25, 10);
  ConWrite("(C)ontinue, (S)ave or (A)bort? ");
  int key = ReadAnswerKey();
  if (key == 'S' || key == 's') {
    RunLog.SaveAsked = true;
    TempFileWrite(S.Line.View());
    if (IsYes(DoorParameters.BragLine.View())) WriteBragLine();
    CloseTempFile();
    S.Going = false;
    ConTextColor(15);
    ConTextBackground(0);
    ClearMessageRow();
    PostFeedback();
    return;
  }
  if (key == 'A' || key == 'a') {
    ClearMessageRow();
    ConGotoXY(33, 10);
    ConWrite("ABORT, Really? ");
    int sure = ReadAnswerKey();
    if (sure == 'Y' || sure == 'y') {
      SetRunOutcome("aborted");
      S.Going = false;
      ClearMessageRow();
      ConGotoXY(28, 10);
      ConWrite("Message Has Been Aborted!");
      return;
    }
  }
  ClearMessageRow();
  ConWindow(1, 14, ScreenColumns, ScreenRows);
  ConGotoXY(x, y);
}

void WrapLine() {
  if (S.Column < WrapFrom) return;
  int p = 0;
  for (int i = WrapTo; i >= WrapFrom; --i) {
    if (i <= S.Line.Length && S.Line[static_cast<std::size_t>(i - 1)] == ' ') {
      p = i;
      break;
    }
  }
  if (p == 0) return;
  S.Remainder.Assign(S.Line.View().substr(static_cast<std::size_t>(p)));
  for (int i = 0; i < S.Remainder.Length; ++i) {
    EraseLeft();
    --S.Line.Length;
  }
}

}  // namespace zunk
