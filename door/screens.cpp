// What the caller sees besides the typed text: the opening question, the
// header with its ruler, the line prompt and the closing credit, each in the
// look that the caller's graphics mode asks for.
#include <string>

#include "door/door_internal.h"
#include "platform/console/console.h"

namespace zunk {

const char* const HeaderCredit = "Your Words Go Straight To The Sysop";
const char* const ClosingCredit = "Thank You For Your Feedback -- ZUNK v.4.95 Beta";
const char* const BragLines[3] = {
    "         \\LG   Zunkamatic (ZUNK) v.4.95 Beta\\NO",
    "              \\YE" "Typed Online And Sent To The Sysop" "\\NO",
    "            \\LB" "A Feedback Door For Busy Boards" "\\NO",
};

namespace {

constexpr uint8_t BoxTopLeft = 201;
constexpr uint8_t BoxHorizontal = 205;
constexpr uint8_t BoxTopRight = 187;
constexpr uint8_t BoxVertical = 186;
constexpr uint8_t BoxThin = 196;
constexpr uint8_t BoxBottomLeft = 200;
constexpr uint8_t BoxBottomRight = 188;

constexpr int BoxLeft = 12;
constexpr int BoxRight = 69;
constexpr int BoxInner = 56;
constexpr int ChoiceYes = 49;
constexpr int ChoiceNo = 54;

const char* const RulerText = "1========10========20========30========40========50========60========70";

void NormalColours() {
  ConTextColor(15);
  ConTextBackground(0);
}

void BoxColours() {
  ConTextColor(15);
  ConTextBackground(1);
}

void HighlightColours() {
  if (CurrentGraphicsMode() == GraphicsMode::Colour) {
    ConTextColor(15);
    ConTextBackground(1);
  } else {
    ConTextColor(0);
    ConTextBackground(7);
  }
}

void Repeat(uint8_t c, int count) {
  for (int i = 0; i < count; ++i) ConWriteChar(c);
}

void Blanks(int count) { Repeat(' ', count); }

// Draws the pair of choices and highlights one of them.
void ShowChoice(bool yes) {
  ConGotoXY(ChoiceYes, 1);
  NormalColours();
  ConWrite(" Yes  No ");
  if (yes) {
    ConGotoXY(ChoiceYes, 1);
    HighlightColours();
    ConWrite(" Yes ");
  } else {
    ConGotoXY(ChoiceNo, 1);
    HighlightColours();
    ConWrite(" No ");
  }
}

void AskWithSelector() {
  ResetScreen();
  ConGotoXY(1, 1);
  ConWrite("Would you like to leave Feedback to the Sysop?");
  ShowChoice(true);
  bool yes = true;
  for (;;) {
    int key = ReadKey();
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
      yes = key == 'Y' || key == 'y';
      ShowChoice(yes);
      ConDelay(500);
      break;
    }
    if (key == 13) break;
    if (key == 0) {
      int scan = ReadKey();
      if (scan == 75 || scan == 77) {
        yes = scan == 75;
        ShowChoice(yes);
      } else if ((scan >= 15 && scan <= 73) || (scan >= 79 && scan <= 140)) {
        // keys of no meaning here
      } else {
        yes = true;
        break;
      }
    }
  }
  EditorState.Answer = yes ? 'Y' : 'N';
  ResetScreen();
}

void AskPlainly() {
  ConTextColor(7);
  ConWrite("Would you like to leave Feedback to the Sysop (Y/N) ? ");
  EditorState.Answer = 0;
  for (;;) {
    int key = ReadKey();
    if (key == 'Y' || key == 'y') {
      EditorState.Answer = 'Y';
      break;
    }
    if (key == 'N' || key == 'n') {
      EditorState.Answer = 'N';
      break;
    }
    if (key == 13) break;
    // An extended key is one key: its scan code must not count as a letter.
    if (key == 0) ReadKey();
  }
  ResetScreen();
}

// The rows of the box that both boxed headers share; colour 15 on 1 when
// coloured is set, the normal colours otherwise.
void DrawBox(bool coloured) {
  auto box = [coloured] {
    if (coloured) BoxColours(); else NormalColours();
  };
  auto text = [coloured](int colour) {
    if (coloured) ConTextColor(colour);
  };
  auto edge = [coloured]() {
    if (coloured) ConTextColor(15);
    ConWriteChar(BoxVertical);
  };
  auto rowStart = [&box](int row) {
    ConGotoXY(BoxLeft, row);
    box();
  };

  rowStart(1);
  ConWriteChar(BoxTopLeft);
  Repeat(BoxHorizontal, BoxInner);
  ConWriteChar(BoxTopRight);

  rowStart(2);
  ConWriteChar(BoxVertical);
  text(14);
  std::string title = "   Zunkamatic (ZUNK) v.";
  title += "4.95";
  title += " Beta  ";
  ConWrite(title);
  Blanks(BoxInner - static_cast<int>(title.size()));
  edge();

  rowStart(3);
  ConWriteChar(BoxVertical);
  text(15);
  int credit = static_cast<int>(std::string_view(HeaderCredit).size());
  int before = (BoxInner - credit) / 2;
  Blanks(before);
  ConWrite(HeaderCredit);
  Blanks(BoxInner - before - credit);
  edge();

  rowStart(4);
  ConWriteChar(BoxVertical);
  Repeat(BoxThin, BoxInner);
  ConWriteChar(BoxVertical);

  rowStart(5);
  ConWriteChar(BoxVertical);
  text(11);
  ConWrite("   Please Enter Your Message Below:  (Max.     Lines)    ");
  ConGotoXY(56, 5);
  box();
  ConWriteNumber(DoorParameters.MaxLines);
  ConGotoXY(BoxRight, 5);
  edge();

  rowStart(6);
  ConWriteChar(BoxVertical);
  text(10);
  ConWrite("            Text Will Wrap At 70 Characters             ");
  edge();

  rowStart(7);
  ConWriteChar(BoxVertical);
  text(12);
  ConWrite("                  Press");
  text(15);
  ConWrite(" ESC");
  text(12);
  ConWrite(" When Done                   ");
  edge();

  rowStart(8);
  ConWriteChar(BoxBottomLeft);
  Repeat(BoxHorizontal, BoxInner);
  ConWriteChar(BoxBottomRight);

  NormalColours();
  ConWriteLn();
  DrawRuler();
  ConWriteLn();
  ConWriteLn();
}

}  // namespace

GraphicsMode CurrentGraphicsMode() {
  std::string_view g = DoorParameters.Graphics.View();
  if (g == "C") return GraphicsMode::Colour;
  if (g == "M") return GraphicsMode::Mono;
  if (g == "N") return GraphicsMode::Plain;
  return GraphicsMode::Other;
}

void AskForFeedback() {
  GraphicsMode mode = CurrentGraphicsMode();
  if (mode == GraphicsMode::Colour || mode == GraphicsMode::Mono) {
    AskWithSelector();
  } else {
    AskPlainly();
  }
}

void DrawHeader() {
  switch (CurrentGraphicsMode()) {
    case GraphicsMode::Colour:
      DrawColourHeader();
      break;
    case GraphicsMode::Plain:
      DrawPlainHeader();
      break;
    case GraphicsMode::Mono:
      DrawMonoHeader();
      break;
    case GraphicsMode::Other:
      break;
  }
}

void DrawColourHeader() { DrawBox(true); }

void DrawMonoHeader() { DrawBox(false); }

void DrawPlainHeader() {
  ConClrScr();
  ConGotoXY(16, 1);
  ConWrite("Zunkamatic (ZUNK) v.");
  ConWrite("4.95");
  ConWrite(" Beta ");
  ConWriteLn();
  ConGotoXY(32, 2);
  ConWrite(HeaderCredit);
  ConWriteLn();
  ConWriteLn();
  ConWriteLn();
  ConGotoXY(17, 5);
  ConWrite("Please Enter Your Message Below:  (Max: ");
  ConWriteNumber(DoorParameters.MaxLines);
  ConWrite(" Lines)");
  ConWriteLn();
  ConGotoXY(14, 6);
  ConWrite("On a BLANK Line, Enter: ");
  ConWrite("*");
  ConWrite(" to SAVE or ");
  ConWrite("!");
  ConWrite(" to ABORT Message");
  ConWriteLn();
  DrawRuler();
  ConWriteLn();
  ConWriteLn();
}

void DrawRuler() {
  ConGotoXY(8, 12);
  if (CurrentGraphicsMode() != GraphicsMode::Colour) {
    ConWrite(RulerText);
    return;
  }
  ConTextBackground(0);
  for (const char* p = RulerText; *p != '\0'; ++p) {
    ConTextColor(*p == '=' ? 4 : 15);
    ConWriteChar(static_cast<uint8_t>(*p));
  }
}

void ShowLinePrompt() {
  switch (CurrentGraphicsMode()) {
    case GraphicsMode::Colour:
      ConTextColor(14);
      ConWrite("Ln[");
      ConTextColor(11);
      ConWriteNumber(EditorState.LineNumber);
      ConTextColor(14);
      ConWrite("]>");
      ConTextColor(15);
      break;
    case GraphicsMode::Mono:
      NormalColours();
      ConWrite("Ln[");
      ConWriteNumber(EditorState.LineNumber);
      ConWrite("]>");
      break;
    case GraphicsMode::Plain:
    case GraphicsMode::Other:
      ConTextBackground(0);
      ConTextColor(7);
      ConWrite("Ln[");
      ConWriteNumber(EditorState.LineNumber);
      ConWrite("]>");
      break;
  }
}

void ShowClosingCredit() {
  ConWindow(1, 1, ScreenColumns, ScreenRows);
  ConGotoXY(15, 3);
  if (CurrentGraphicsMode() == GraphicsMode::Colour) {
    ConTextColor(13);
    ConTextBackground(1);
  } else {
    NormalColours();
  }
  ConWrite(ClosingCredit);
  ConDelay(1500);
  NormalColours();
  ConWindow(1, 24, ScreenColumns, ScreenRows);
  ResetScreen();
}

}  // namespace zunk
