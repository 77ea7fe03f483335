// The caller's keyboard as bytes arrive from the terminal: a state machine
// that turns byte chunks (split anywhere by relays) into PC key codes, an
// extended key as 0 followed by its scan code. It touches no clock and no
// terminal; the caller feeds it bytes and tells it when the time limit
// between bytes of a sequence has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace zunk {

inline constexpr int KeyEnter = 13;
inline constexpr int KeyBackspace = 8;
inline constexpr int KeyTab = 9;
inline constexpr int KeyEscape = 27;

// PC scan codes of the extended keys.
inline constexpr int ScanF1 = 59;     // F1..F10 are 59..68
inline constexpr int ScanHome = 71;
inline constexpr int ScanUp = 72;
inline constexpr int ScanPageUp = 73;
inline constexpr int ScanLeft = 75;
inline constexpr int ScanRight = 77;
inline constexpr int ScanEnd = 79;
inline constexpr int ScanDown = 80;
inline constexpr int ScanPageDown = 81;
inline constexpr int ScanInsert = 82;
inline constexpr int ScanDelete = 83;

enum class KeyPhase : uint8_t {
  Ground,
  Escape,        // ESC seen
  Csi,           // ESC [ and parameter/intermediate bytes
  CsiBracket,    // ESC [ [ (linux console F1..F5)
  Ss3,           // ESC O and parameter bytes
  MouseX10,      // ESC [ M: three raw bytes follow
  Utf8,          // inside a multi-byte UTF-8 character
  Iac,           // telnet 255 seen
  IacOption,     // telnet WILL/WONT/DO/DONT: one option byte follows
  IacSub,        // telnet subnegotiation, up to IAC SE
  IacSubIac,     // IAC inside a subnegotiation
};

struct KeyDecoder {
  bool Utf8Input = false;
  KeyPhase Phase = KeyPhase::Ground;
  bool AfterCr = false;          // a CR was the last byte: LF or NUL next is part of it
  std::string Sequence;          // bytes of the escape sequence so far, ESC excluded
  bool SequenceOverflow = false; // longer than any key: swallowed, not looked up
  int MouseBytes = 0;
  uint32_t CodePoint = 0;
  int Utf8Left = 0;
  uint32_t Utf8Min = 0;
  std::size_t SubLength = 0;
  std::deque<uint8_t> Keys;      // decoded key codes, oldest first
};

void KeyDecoderReset(KeyDecoder& decoder, bool utf8Input);
void KeyDecoderFeed(KeyDecoder& decoder, const uint8_t* bytes, std::size_t count);
// True while an escape sequence is unfinished: the caller waits for the next
// byte only for the time limit, then calls KeyDecoderTimeout.
bool KeyDecoderWaiting(const KeyDecoder& decoder);
// The time limit passed: a lone ESC becomes the ESC key, a broken sequence is
// dropped.
void KeyDecoderTimeout(KeyDecoder& decoder);
// Takes the oldest decoded key code; false when none is ready.
bool KeyDecoderNext(KeyDecoder& decoder, int* key);

// The code page 437 character of a Unicode code point, 128..255; 0 when the
// code page has none (code points below 128 are themselves).
uint8_t Cp437FromUnicode(uint32_t codePoint);
// The Unicode code point shown for a code page 437 character (0 shows a blank).
uint32_t UnicodeFromCp437(uint8_t c);
// Appends a code point (at most 10FFFFh) in UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace zunk
