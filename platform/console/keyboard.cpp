// Decoding the caller's key bytes: CR/LF pairs, escape sequences of the
// common terminals, telnet commands that leak through a relay, and UTF-8.
#include "platform/console/keyboard.h"

#include <cstring>

namespace zunk {
namespace {

// What the PC shows for each code page 437 character. The control codes
// have glyphs too (they are shown when a terminal takes UTF-8).
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The sequences of the extended keys, written without their ESC and with
// any modifier parameter (the ";5" of ESC [ 1 ; 5 C) taken out: the decoder
// reads a sequence up to its final byte by the ECMA-48 grammar and then
// looks the whole of it up here, so an unknown one is dropped whole.
struct KeySequence {
  const char* Bytes;
  uint8_t Scan;
};

constexpr KeySequence kSequences[] = {
    // xterm, VT100 cursor keys in both modes
    {"[A", ScanUp}, {"[B", ScanDown}, {"[C", ScanRight}, {"[D", ScanLeft},
    {"OA", ScanUp}, {"OB", ScanDown}, {"OC", ScanRight}, {"OD", ScanLeft},
    {"[H", ScanHome}, {"[F", ScanEnd}, {"OH", ScanHome}, {"OF", ScanEnd},
    // VT220 editing keypad; 7 and 8 are rxvt's Home and End
    {"[1~", ScanHome}, {"[2~", ScanInsert}, {"[3~", ScanDelete}, {"[4~", ScanEnd},
    {"[5~", ScanPageUp}, {"[6~", ScanPageDown}, {"[7~", ScanHome}, {"[8~", ScanEnd},
    // function keys: VT220 numbering, VT100 PF1..PF4, the linux console
    {"[11~", ScanF1}, {"[12~", ScanF1 + 1}, {"[13~", ScanF1 + 2}, {"[14~", ScanF1 + 3},
    {"[15~", ScanF1 + 4}, {"[17~", ScanF1 + 5}, {"[18~", ScanF1 + 6},
    {"[19~", ScanF1 + 7}, {"[20~", ScanF1 + 8}, {"[21~", ScanF1 + 9},
    {"OP", ScanF1}, {"OQ", ScanF1 + 1}, {"OR", ScanF1 + 2}, {"OS", ScanF1 + 3},
    {"[[A", ScanF1}, {"[[B", ScanF1 + 1}, {"[[C", ScanF1 + 2}, {"[[D", ScanF1 + 3},
    {"[[E", ScanF1 + 4},
    // the BBS terminals' own (CTerm, SyncTERM): End, Insert, PgUp, PgDn
    {"[K", ScanEnd}, {"[@", ScanInsert}, {"[V", ScanPageUp}, {"[U", ScanPageDown},
};

// No key sequence is longer than this; a longer one is still swallowed whole.
constexpr std::size_t kMaxSequence = 16;
// A subnegotiation that never ends must not swallow the caller's keys for
// ever; real ones (terminal type, window size, environment) are far shorter.
constexpr std::size_t kMaxSubnegotiation = 1024;

constexpr uint8_t kIac = 255;
constexpr uint8_t kIacSe = 240;
constexpr uint8_t kIacSb = 250;
constexpr uint8_t kIacWill = 251;

bool IsParameterByte(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

void Emit(KeyDecoder& d, uint8_t key) { d.Keys.push_back(key); }

void EmitExtended(KeyDecoder& d, uint8_t scan) {
  d.Keys.push_back(0);
  d.Keys.push_back(scan);
}

// Looks up a finished sequence; body starts with its introducer ('[' or 'O').
void FinishSequence(KeyDecoder& d, const std::string& body) {
  d.Phase = KeyPhase::Ground;
  if (d.SequenceOverflow) return;
  std::string key = body;
  // Strip a modifier: "[1;5C" and "[;5C" are "[C"; "[3;5~" is "[3~"; "O5P" is "OP".
  if (!key.empty() && key[0] == '[' && key.size() >= 2 && key[1] != '[') {
    char final = key.back();
    std::string params = key.substr(1, key.size() - 2);
    std::size_t semi = params.find(';');
    std::string first = params.substr(0, semi);
    if (semi != std::string::npos) {
      std::string rest = params.substr(semi + 1);
      if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return;
      if (final != '~' && !first.empty() && first != "1") return;   // a report, not a key
      if (final != '~') first.clear();
    }
    if (first.find_first_not_of("0123456789") != std::string::npos) return;
    key = "[" + first + final;
  } else if (!key.empty() && key[0] == 'O' && key.size() >= 2) {
    std::string params = key.substr(1, key.size() - 2);
    if (params.find_first_not_of("0123456789") != std::string::npos) return;
    key = std::string("O") + key.back();
  }
  for (const KeySequence& s : kSequences) {
    if (key == s.Bytes) {
      EmitExtended(d, s.Scan);
      return;
    }
  }
}

void StartUtf8(KeyDecoder& d, uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) {
    d.Utf8Left = 1;
    d.Utf8Min = 0x80;
    d.CodePoint = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    d.Utf8Left = 2;
    d.Utf8Min = 0x800;
    d.CodePoint = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    d.Utf8Left = 3;
    d.Utf8Min = 0x10000;
    d.CodePoint = b & 0x07u;
  } else {
    return;   // a stray continuation or a byte UTF-8 never uses
  }
  d.Phase = KeyPhase::Utf8;
}

void Ground(KeyDecoder& d, uint8_t b) {
  if (d.AfterCr) {
    d.AfterCr = false;
    if (b == '\n' || b == 0) return;   // CR LF and CR NUL are one Enter
  }
  switch (b) {
    case '\r':
      Emit(d, KeyEnter);
      d.AfterCr = true;
      return;
    case '\n':
      Emit(d, KeyEnter);
      return;
    case 0:
      // A NUL of its own would read as the prefix of an extended key and
      // take the next key with it; telnet sends it as padding.
      return;
    case 127:
      Emit(d, KeyBackspace);
      return;
    case 27:
      d.Phase = KeyPhase::Escape;
      d.Sequence.clear();
      d.SequenceOverflow = false;
      return;
    case kIac:
      d.Phase = KeyPhase::Iac;
      return;
    default:
      break;
  }
  if (d.Utf8Input && b >= 0x80) {
    StartUtf8(d, b);
    return;
  }
  Emit(d, b);
}

void Append(KeyDecoder& d, uint8_t b) {
  if (d.Sequence.size() >= kMaxSequence) {
    d.SequenceOverflow = true;
    return;
  }
  d.Sequence.push_back(static_cast<char>(b));
}

// One byte; returns false when the byte ended a broken state and must be
// looked at again from the ground state.
bool Step(KeyDecoder& d, uint8_t b) {
  switch (d.Phase) {
    case KeyPhase::Ground:
      Ground(d, b);
      return true;

    case KeyPhase::Escape:
      if (b == '[') {
        d.Phase = KeyPhase::Csi;
        return true;
      }
      if (b == 'O') {
        d.Phase = KeyPhase::Ss3;
        return true;
      }
      // ESC followed by anything else is the ESC key and then that byte:
      // a caller who types ESC and the menu's letter quickly sends both in
      // one packet.
      Emit(d, KeyEscape);
      d.Phase = KeyPhase::Ground;
      return false;

    case KeyPhase::Csi:
      if (d.Sequence.empty() && b == '[') {
        d.Phase = KeyPhase::CsiBracket;
        return true;
      }
      if (IsParameterByte(b)) {
        Append(d, b);
        return true;
      }
      if (IsFinalByte(b)) {
        if (d.Sequence.empty() && b == 'M') {   // X10 mouse report: three raw bytes
          d.Phase = KeyPhase::MouseX10;
          d.MouseBytes = 3;
          return true;
        }
        FinishSequence(d, "[" + d.Sequence + static_cast<char>(b));
        return true;
      }
      d.Phase = KeyPhase::Ground;   // broken: dropped, the byte counts on its own
      return false;

    case KeyPhase::CsiBracket:
      if (IsFinalByte(b)) {
        FinishSequence(d, std::string("[[") + static_cast<char>(b));
        return true;
      }
      d.Phase = KeyPhase::Ground;
      return false;

    case KeyPhase::Ss3:
      if (b >= 0x30 && b <= 0x3F) {
        Append(d, b);
        return true;
      }
      if (IsFinalByte(b)) {
        FinishSequence(d, "O" + d.Sequence + static_cast<char>(b));
        return true;
      }
      d.Phase = KeyPhase::Ground;
      return false;

    case KeyPhase::MouseX10:
      if (--d.MouseBytes == 0) d.Phase = KeyPhase::Ground;
      return true;

    case KeyPhase::Utf8:
      if (b < 0x80 || b > 0xBF) {
        d.Phase = KeyPhase::Ground;   // cut short: the partial character is dropped
        return false;
      }
      d.CodePoint = (d.CodePoint << 6) | (b & 0x3Fu);
      if (--d.Utf8Left == 0) {
        d.Phase = KeyPhase::Ground;
        uint32_t cp = d.CodePoint;
        bool valid = cp >= d.Utf8Min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        uint8_t c = valid ? Cp437FromUnicode(cp) : 0;
        if (c != 0) Emit(d, c);
      }
      return true;

    case KeyPhase::Iac:
      if (b == kIac) {   // an escaped literal 255: not a key the door takes
        d.Phase = KeyPhase::Ground;
      } else if (b >= kIacWill) {
        d.Phase = KeyPhase::IacOption;
      } else if (b == kIacSb) {
        d.Phase = KeyPhase::IacSub;
        d.SubLength = 0;
      } else if (b >= kIacSe) {
        d.Phase = KeyPhase::Ground;   // a two-byte command
      } else {
        d.Phase = KeyPhase::Ground;   // not a command: only the IAC is dropped
        return false;
      }
      return true;

    case KeyPhase::IacOption:
      d.Phase = KeyPhase::Ground;
      return true;

    case KeyPhase::IacSub:
      if (b == kIac) {
        d.Phase = KeyPhase::IacSubIac;
      } else if (++d.SubLength > kMaxSubnegotiation) {
        d.Phase = KeyPhase::Ground;
      }
      return true;

    case KeyPhase::IacSubIac:
      if (b == kIacSe) {
        d.Phase = KeyPhase::Ground;
      } else if (b == kIac) {
        d.Phase = KeyPhase::IacSub;
      } else {
        d.Phase = KeyPhase::Iac;   // an unterminated subnegotiation: a new command
        return false;
      }
      return true;
  }
  return true;
}

}  // namespace

void KeyDecoderReset(KeyDecoder& decoder, bool utf8Input) {
  decoder = KeyDecoder{};
  decoder.Utf8Input = utf8Input;
}

void KeyDecoderFeed(KeyDecoder& decoder, const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A byte is looked at again at most twice (broken state, then ground).
    for (int pass = 0; pass < 3 && !Step(decoder, bytes[i]); ++pass) {
    }
  }
}

bool KeyDecoderWaiting(const KeyDecoder& decoder) {
  switch (decoder.Phase) {
    case KeyPhase::Escape:
    case KeyPhase::Csi:
    case KeyPhase::CsiBracket:
    case KeyPhase::Ss3:
    case KeyPhase::MouseX10:
      return true;
    default:
      // Telnet commands and UTF-8 characters have a known length: their
      // remaining bytes are waited for without a limit.
      return false;
  }
}

void KeyDecoderTimeout(KeyDecoder& decoder) {
  if (decoder.Phase == KeyPhase::Escape) Emit(decoder, KeyEscape);
  if (KeyDecoderWaiting(decoder)) decoder.Phase = KeyPhase::Ground;
}

bool KeyDecoderNext(KeyDecoder& decoder, int* key) {
  if (decoder.Keys.empty()) return false;
  *key = decoder.Keys.front();
  decoder.Keys.pop_front();
  return true;
}

uint8_t Cp437FromUnicode(uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
  for (int c = 0x80; c < 0x100; ++c) {
    if (kCp437[c] == codePoint) return static_cast<uint8_t>(c);
  }
  return 0;
}

uint32_t UnicodeFromCp437(uint8_t c) { return kCp437[c]; }

void AppendUtf8(std::string& out, uint32_t codePoint) {
  const uint32_t u = codePoint;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace zunk
