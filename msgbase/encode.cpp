// The stored form of a line of message text. The host's reader expands it,
// so every step must come out byte for byte: dictionary codes (only in a line
// that holds no code byte already), runs of four or more equal bytes, and a
// space folded into the byte after it (only in a line without bytes above 127).
#include "msgbase/encode.h"

#include <cstring>
#include <vector>

namespace zunk {

namespace {

constexpr uint8_t RunMarker = 1;
constexpr uint8_t FlagFolded = 2;
constexpr uint8_t FlagDictionary = 4;
constexpr uint8_t Space = 32;

// Indexed by code; 13 (CR ends stored lines) and 26 (Ctrl-Z) are not codes.
constexpr const char* Dictionary[32] = {
    nullptr, nullptr, nullptr, "th", "he", "in", "es", "re",   //  0..7
    "an",    "te",    "er",    "or", "to", nullptr, "le", "CR",  //  8..15
    "se",    "ou",    "at",    "is", "nd", "il", "en", "co",     // 16..23
    "ed",    "ti",    nullptr, "it", "the", "you", "and", "ing",  // 24..31
};

// For each byte, the codes whose text has it as first or as second letter.
struct PairMasks {
  uint32_t First[256];
  uint32_t Second[256];
};

constexpr PairMasks MakePairMasks() {
  PairMasks m{};
  for (int code = 0; code < 32; ++code) {
    const char* text = Dictionary[code];
    if (text == nullptr) continue;
    m.First[static_cast<uint8_t>(text[0])] |= 1u << code;
    m.Second[static_cast<uint8_t>(text[1])] |= 1u << code;
  }
  return m;
}

constexpr PairMasks Pairs = MakePairMasks();

bool InCodeSet(uint8_t b) { return b >= 3 && b <= 31 && b != 13 && b != 26; }

bool At(const uint8_t* s, std::size_t r, const char* text, std::size_t size) {
  if (s[r] != static_cast<uint8_t>(text[0]) || s[r + 1] != static_cast<uint8_t>(text[1])) return false;
  return size == 2 || s[r + 2] == static_cast<uint8_t>(text[2]);
}

// The leftmost occurrence of the text at or after from; length when none.
std::size_t Find(const uint8_t* s, std::size_t from, std::size_t length, const char* text, std::size_t size) {
  while (from + size <= length) {
    const void* hit = std::memchr(s + from, static_cast<uint8_t>(text[0]), length - size + 1 - from);
    if (hit == nullptr) break;
    const auto r = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - s);
    if (At(s, r, text, size)) return r;
    from = r + 1;
  }
  return length;
}

// Replacing the leftmost occurrence again and again is one scan from the
// left: the code byte put in can never be part of a later occurrence, and no
// text of the dictionary overlaps itself. The bytes between occurrences move
// up in one piece each.
bool ReplaceText(uint8_t* s, std::size_t& length, uint8_t code, const char* text) {
  const std::size_t size = text[2] == 0 ? 2 : 3;
  std::size_t r = Find(s, 0, length, text, size);
  if (r == length) return false;
  std::size_t w = r;
  while (r < length) {
    s[w++] = code;
    r += size;
    const std::size_t next = Find(s, r, length, text, size);
    std::memmove(s + w, s + r, next - r);
    w += next - r;
    r = next;
  }
  length = w;
  return true;
}

bool TextCharacter(uint8_t b) { return b >= 32 && b <= 126; }

// Where the stored runs of a line are that the space step could make
// ambiguous: the one run of 128 or more (a line of 255 bytes has room for one
// at most), and every run of exactly 32.
struct RunPlaces {
  std::size_t Long;          // its position, or npos
  std::size_t Of32[8];       // a run shrinks the line by 29, so 8 at most
  std::size_t Count32 = 0;
};

constexpr std::size_t npos = static_cast<std::size_t>(-1);

RunPlaces EncodeRuns(uint8_t* s, std::size_t& length) {
  RunPlaces places{npos, {}, 0};
  // Starts are looked for up to length - 5 (0-based): four equal bytes that
  // end the line stay as they are.
  for (std::size_t i = 0; length >= 5 && i <= length - 5; ++i) {
    const uint8_t c = s[i];
    if (s[i + 1] != c || s[i + 2] != c || s[i + 3] != c) continue;
    std::size_t k = i + 3;
    while (k + 1 < length && s[k + 1] == c) ++k;
    const std::size_t count = k - i + 1;
    std::memmove(s + i + 3, s + k + 1, length - (k + 1));
    length -= count - 3;
    s[i] = RunMarker;
    // A count of 13 would read as the CR that ends the line.
    s[i + 1] = count == 13 ? 0 : static_cast<uint8_t>(count);
    if (count >= 128) places.Long = i;
    if (count == 32 && places.Count32 < 8) places.Of32[places.Count32++] = i;
    i += 2;   // the stored run is never the start of another
  }
  return places;
}

// True when the space step will fold: a space before the last byte.
bool WillFold(const uint8_t* s, std::size_t length) {
  return length > 1 && std::memchr(s, Space, length - 1) != nullptr;
}

// In a line whose spaces are folded, 01h followed by a byte y of 128 or more
// has two readings: a run of y bytes, or a run of 32 bytes y - 128 whose
// count byte (32, a space) was folded into its character slot. Typed lines
// hold no control bytes, so where y - 128 is one (y from 128 to 159, and
// 255) only the run of y is a line of text, and the host's form stands. A
// run of 160 to 254 is the one kind that a line of text shares with another
// (200 "x" and 32 "H" followed by "x"): it is stored as two or three runs of
// the same byte, of 100 and the rest, never of 32 and never of 160 or more.
// Each stored run shrank the line by at least 157 bytes, so the three or six
// bytes this adds fit in place.
bool SharesItsForm(std::size_t count) { return count >= 128 && TextCharacter(static_cast<uint8_t>(count - 128)); }

void SplitLongRun(uint8_t* s, std::size_t& length, std::size_t at) {
  const uint8_t c = s[at + 2];
  std::size_t count = s[at + 1];
  uint8_t pieces[3];
  std::size_t n = 0;
  while (count >= 128) {
    pieces[n++] = 100;
    count -= 100;
  }
  if (count == 32) {
    pieces[n - 1] = 99;
    count = 33;
  }
  pieces[n++] = static_cast<uint8_t>(count);
  const std::size_t extra = 3 * (n - 1);
  std::memmove(s + at + 3 + extra, s + at + 3, length - (at + 3));
  length += extra;
  for (std::size_t k = 0; k < n; ++k) {
    s[at + 3 * k] = RunMarker;
    s[at + 3 * k + 1] = pieces[k];
    s[at + 3 * k + 2] = c;
  }
}

// The other side of the same ambiguity: a run of 32 control bytes with a byte
// after it would read as a run of 128 to 159 (or 255) of that byte, so it is
// stored as a run of 31 and the byte once more. The run of 32 shrank the line
// by 29 bytes, so the one byte fits.
void SplitRunOf32(uint8_t* s, std::size_t& length, std::size_t at) {
  std::memmove(s + at + 4, s + at + 3, length - (at + 3));
  ++length;
  s[at + 1] = 31;
  s[at + 3] = s[at + 2];
}

// The runs that the fold would make read as another line, split; the places
// of the runs of 32 are taken from the last, so a split never moves one not
// yet seen.
void SplitAmbiguousRuns(uint8_t* s, std::size_t& length, const RunPlaces& places) {
  if (!WillFold(s, length)) return;
  std::size_t longAt = places.Long;
  for (std::size_t k = places.Count32; k-- > 0;) {
    const std::size_t at = places.Of32[k];
    if (TextCharacter(s[at + 2]) || at + 3 >= length) continue;
    SplitRunOf32(s, length, at);
    if (longAt != npos && longAt > at) ++longAt;
  }
  if (longAt != npos && SharesItsForm(s[longAt + 1])) SplitLongRun(s, length, longAt);
}

// Folds every space that is not the last byte into the byte after it. Only
// the folded spaces are dropped: a byte 2 the line held already stays, so the
// length always drops by exactly the number of spaces folded.
bool FoldSpaces(uint8_t* s, std::size_t& length) {
  std::size_t w = 0;
  bool folded = false;
  for (std::size_t r = 0; r < length; ++r) {
    if (s[r] == Space && r + 1 < length) {
      s[r + 1] = static_cast<uint8_t>(s[r + 1] + 128);
      folded = true;
      continue;
    }
    s[w++] = s[r];
  }
  length = w;
  return folded;
}

// The three steps and the flags byte; without split, exactly the host's form,
// which earlier writers stored for every line.
uint8_t Encode(TextLine& line, bool split) {
  uint8_t* s = line.Chars.data();
  std::size_t length = line.Length;
  bool high = false;
  bool coded = false;
  for (std::size_t i = 0; i < length; ++i) {
    if (s[i] > 127) high = true;
    if (InCodeSet(s[i])) coded = true;
  }
  uint8_t flags = 0;
  if (!coded) {
    // A replacement only ever puts a code byte between letters, so no text
    // can occur after a replacement that did not occur before it: the codes
    // whose first two letters never meet in the line are skipped.
    uint32_t present = 0;
    for (std::size_t i = 0; i + 1 < length; ++i) present |= Pairs.First[s[i]] & Pairs.Second[s[i + 1]];
    for (int code = 31; code >= 3; --code) {
      if ((present & (1u << code)) == 0) continue;
      if (ReplaceText(s, length, static_cast<uint8_t>(code), Dictionary[code])) flags |= FlagDictionary;
    }
  }
  const RunPlaces runs = EncodeRuns(s, length);
  if (!high && split) SplitAmbiguousRuns(s, length, runs);
  if (!high && FoldSpaces(s, length)) flags |= FlagFolded;
  if (flags != 0) {
    // Each flagged step removed a byte, so the flags byte always fits.
    std::memmove(s + 1, s, length);
    s[0] = flags;
    ++length;
  }
  line.Length = static_cast<uint8_t>(length);
  return flags;
}

}  // namespace

void EncodeLine(TextLine& line) { Encode(line, true); }

namespace {

// One reading of a stored line. At a run marker followed by a byte y of 128
// or more in a folded line, y is either a count of 128 or more, or the
// character slot of a run of 32 whose count byte (32, a space) was folded into
// it. The host's reading takes the fold, except where y - 128 is a control
// byte and a byte follows for the run's character: no typed line holds a run
// of 32 control bytes, so there the count is the reading. The readings are
// numbered by choice: choice k takes the other reading at the k-th such place
// (counted from 1); choice 0 takes the host's reading everywhere. Returns
// false on a truncated run; *places counts the ambiguous places met.
bool Expand(std::string_view stored, int choice, std::string& text, int* places, bool* controlRun = nullptr) {
  text.clear();
  *places = 0;
  std::size_t i = 0;
  uint8_t flags = 0;
  if (!stored.empty() && (stored[0] == 2 || stored[0] == 4 || stored[0] == 6)) {
    flags = static_cast<uint8_t>(stored[0]);
    i = 1;
  }
  const bool folded = (flags & FlagFolded) != 0;
  std::vector<uint8_t> plain;   // the line before the dictionary step
  int pending = -1;             // an item byte already unfolded
  auto next = [&](int& b) {
    if (i >= stored.size()) return false;
    b = static_cast<uint8_t>(stored[i++]);
    return true;
  };
  bool ok = true;
  for (;;) {
    int x;
    if (pending >= 0) {
      x = pending;
      pending = -1;
    } else if (!next(x)) {
      break;
    } else if (folded && x >= 128) {
      plain.push_back(Space);
      x -= 128;
    }
    if (x != RunMarker) {
      plain.push_back(static_cast<uint8_t>(x));
      continue;
    }
    int y;
    if (!next(y)) {
      ok = false;
      break;
    }
    int count;
    int c;
    bool takeCount = true;
    if (folded && y >= 128) {
      ++*places;
      const bool countFirst = !TextCharacter(static_cast<uint8_t>(y - 128)) && i < stored.size();
      takeCount = countFirst != (*places == choice);
    }
    if (takeCount) {
      count = y == 0 ? 13 : y;
      if (!next(c)) {
        ok = false;
        break;
      }
      // A run of spaces folds its character slot into the byte after it.
      if (folded && c >= 128) {
        pending = c - 128;
        c = Space;
      }
    } else {
      count = 32;
      c = y - 128;
      // The chosen place read as a run of 32 bytes that no line of text holds.
      if (controlRun != nullptr && *places == choice && !TextCharacter(static_cast<uint8_t>(c))) *controlRun = true;
    }
    plain.insert(plain.end(), static_cast<std::size_t>(count), static_cast<uint8_t>(c));
  }
  for (uint8_t b : plain) {
    if ((flags & FlagDictionary) != 0 && InCodeSet(b))
      text += Dictionary[b];
    else
      text += static_cast<char>(b);
  }
  return ok;
}

// The stored form of text, as this encoder or (legacy) earlier writers give it.
std::string Stored(std::string_view text, bool split, uint8_t* flags = nullptr) {
  TextLine line;
  line.Assign(text);
  const uint8_t f = Encode(line, split);
  if (flags != nullptr) *flags = f;
  return line.Str();
}

bool Printable(std::string_view text) {
  for (unsigned char c : text)
    if (c < 32 || c > 126) return false;
  return true;
}

}  // namespace

bool LineStoresExactly(std::string_view text, bool compressed) {
  if (text.size() > TextLine::Capacity) return false;
  if (text.find('\r') != std::string_view::npos) return false;
  if (!compressed) return true;
  if (text.find(static_cast<char>(RunMarker)) != std::string_view::npos) return false;
  uint8_t flags = 0;
  const std::string stored = Stored(text, true, &flags);
  if (flags == 0 && !stored.empty() && (stored[0] == 2 || stored[0] == 4 || stored[0] == 6)) return false;
  // What is left is the split of the ambiguous runs; the reading settles it.
  std::string back;
  int places = 0;
  return Expand(stored, 0, back, &places) && back == text;
}

bool ReadStoredLine(std::string_view stored, std::string& text) {
  int places = 0;
  return Expand(stored, 0, text, &places);
}

bool StoredFormOfItsReading(std::string_view stored, std::string& text) {
  if (!ReadStoredLine(stored, text)) return false;
  // No line encodes to more bytes than a line holds (a damaged text without
  // its CRs can be far longer).
  if (stored.size() > TextLine::Capacity) return false;
  return LineStoresExactly(text, true) && Stored(text, true) == stored;
}

bool DecodeLine(std::string_view stored, std::string& text) {
  return StoredFormOfItsReading(stored, text) && Printable(text);
}

bool ReadsBackTwoWays(std::string_view stored, std::string* written) {
  if (stored.size() > TextLine::Capacity) return false;
  int places = 0;
  std::string text;
  Expand(stored, 0, text, &places);
  // A line holds one run of 128 or more at most, so one place at a time.
  for (int choice = 1; choice <= places; ++choice) {
    int seen = 0;
    bool controlRun = false;
    // Only a second line of text is a second reading: the host's form of a
    // run of 128 to 159 is also that of 32 control bytes, which no typed
    // line holds and this encoder stores otherwise.
    if (!Expand(stored, choice, text, &seen, &controlRun) || controlRun || text.size() > TextLine::Capacity) continue;
    if (!LineStoresExactly(text, true) || Stored(text, false) != stored) continue;
    if (written != nullptr) *written = text;
    return true;
  }
  return false;
}

}  // namespace zunk
