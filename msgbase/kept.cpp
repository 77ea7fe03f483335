// Kept feedback: its file format, the writing of a kept file, and the move
// of a killed door's temporary files into kept files.
#include "msgbase/kept.h"

#include <array>
#include <cstdio>
#include <new>
#include <set>

#include "hostcfg/textutil.h"

namespace zunk {
namespace {

// Attempts 0 to 99 of KeptName: the plain name first, then the endings -1 to -99, after which
// WriteKeptFile gives up with StatusFileExists.
constexpr int kNameAttempts = 100;
// A caller file holds a few header lines; anything longer is not one.
constexpr uint32_t kMaxCallerFile = 64u << 10;

// An entry of the folder by the path it is opened under.
std::string PathIn(const std::string& folder, const std::string& entry) {
  return folder.empty() || folder == "." ? entry : folder + "/" + entry;
}

// A header value stays on its line.
std::string OneLine(std::string_view text) {
  // A line break inside a value would start a header line of its own: a From of "Bob\nMessage: 5"
  // would read back in ParseKept as a stored message. Each break becomes one space, so the length
  // stays.
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Reads exactly count decimal digits starting at from; a text that ends sooner fails instead of
// being read past its end. On false, value holds whatever was gathered so far and is not to be
// used.
bool Digits(std::string_view text, std::size_t from, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// The month must be 1 to 12, since it indexes the table; ReadDate tests that before it calls. The
// century rule gives February 28 days in 1900 and 29 in 2000.
unsigned DaysIn(unsigned year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Takes exactly YYYY-MM-DD, zeros included: "2024-02-29" passes, "2023-02-29" and "2024-2-29" do
// not. The date is written only after every test has passed, so a refused text leaves it as it
// was.
bool ReadDate(std::string_view text, ClockDate& date) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, y) ||
      !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > DaysIn(y, m))
    return false;
  date.Year = static_cast<uint16_t>(y);
  date.Month = static_cast<uint8_t>(m);
  date.Day = static_cast<uint8_t>(d);
  return true;
}

bool ReadTime(std::string_view text, ClockTime& time) {
  unsigned h = 0, m = 0, s = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':' || !Digits(text, 0, 2, h) ||
      !Digits(text, 3, 2, m) || !Digits(text, 6, 2, s) || h > 23 || m > 59 || s > 59)
    return false;
  // Cleared first, so that any part of the time the text does not give holds its default and not
  // an older value.
  time = ClockTime{};
  time.Hour = static_cast<uint8_t>(h);
  time.Minute = static_cast<uint8_t>(m);
  time.Second = static_cast<uint8_t>(s);
  return true;
}

bool ReadNumber(std::string_view text, uint64_t limit, uint64_t& value) {
  value = 0;
  // Ten digits hold every 32-bit limit the callers pass, and at most 9,999,999,999 is gathered in
  // 64 bits, so the sum cannot wrap before it is compared with the limit.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= limit;
}

// Node 2 at 14:07:09 on 5 March 2024 gives feedback-20240305-140709-n2.txt, and with attempt 1
// feedback-20240305-140709-n2-1.txt. A node of 0 and attempt 0 add nothing. The fixed widths make
// the names sort by time.
std::string KeptName(const KeptFeedback& kept, int attempt) {
  char node[16] = "", serial[16] = "", name[96];
  if (kept.Node > 0) std::snprintf(node, sizeof node, "-n%d", kept.Node);
  if (attempt > 0) std::snprintf(serial, sizeof serial, "-%d", attempt);
  std::snprintf(name, sizeof name, "feedback-%04u%02u%02u-%02u%02u%02u%s%s.txt",
                unsigned{kept.Date.Year}, unsigned{kept.Date.Month}, unsigned{kept.Date.Day},
                unsigned{kept.Time.Hour}, unsigned{kept.Time.Minute}, unsigned{kept.Time.Second},
                node, serial);
  return name;
}

std::string Trouble(const char* step, const std::string& name, Status status) {
  return std::string(step) + " " + name + " (status " + std::to_string(status) + ")";
}

// The whole of an open file, through its handle.
Status ReadAll(int handle, std::string& data) {
  int64_t size = 0;
  Status status = Platform().FileSize(handle, &size);
  if (status != StatusOk) return status;
  // The length passed to ReadFile is cut to 32 bits and the whole file is held in memory, so both
  // callers check the size against a limit first. After a failed read the string has the file's
  // length but not its bytes.
  data.assign(static_cast<std::size_t>(size), '\0');
  if (size == 0) return StatusOk;
  return Platform().ReadFile(handle, 0, data.data(), static_cast<uint32_t>(size));
}

// The number of the temporary file's name (case aside), -1 for any other.
int TempIndexOf(std::string_view name) {
  const std::string upper = UpperAscii(name);
  if (upper == "FEEDBACK.MSG") return 0;
  unsigned n = 0;
  if (upper.size() < 11 || upper.compare(0, 6, "FEEDBK") != 0 ||
      upper.compare(upper.size() - 4, 4, ".MSG") != 0)
    return -1;
  const std::string digits = upper.substr(6, upper.size() - 10);
  if (digits.empty() || digits.size() > 2 || digits[0] == '0' || !Digits(digits, 0, digits.size(), n))
    return -1;
  return static_cast<int>(n);
}

// Closes what MoveOne opened on each of its many returns. Copying is ruled out because two copies
// would close the same handle twice.
struct Handles {
  int Main = -1;
  int Probe = -1;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (Probe >= 0) Platform().CloseFile(Probe);
    if (Main >= 0) Platform().CloseFile(Main);
  }
};

// Settles one temporary file: claim it, read its caller file, read its text, ask whether a door
// still holds it, write the kept file, and only then delete the pair. Returns that add nothing to
// found mean another run or a door has the file; a failure is added with its Trouble and the file
// is left in place.
void MoveOne(const std::string& folder, const std::string& entry, const std::string& spoolFolder,
             std::vector<LeftoverFound>& found) {
  const std::string path = PathIn(folder, entry);
  Handles h;
  Status status = Platform().OpenForReading(path.c_str(), &h.Main);
  if (status == StatusFileNotFound) return;   // moved by another run meanwhile
  if (status != StatusOk) {
    found.push_back({entry, "", 0, Trouble("left as it is: cannot open", path, status)});
    return;
  }
  if (Platform().ClaimFile(h.Main, true) != StatusOk) return;   // another run is moving it
  // The name may have been deleted (and made anew) between the open and the
  // claim: a second open of it that cannot claim it reached the claimed file.
  if (Platform().OpenForReading(path.c_str(), &h.Probe) != StatusOk ||
      Platform().ClaimFile(h.Probe, true) != StatusLockViolation)
    return;

  std::string whoBytes;
  KeptFeedback kept;
  std::string whoError;
  const std::string who = CallerFileOf(path);
  bool hasWho = false;
  int w = -1;
  // A caller file that is missing, too large, unreadable or not parsed leaves hasWho false and
  // stops nothing: the text is then kept without its caller. The parser's message is not passed
  // on.
  if (Platform().OpenForReading(who.c_str(), &w) == StatusOk) {
    int64_t size = 0;
    if (Platform().FileSize(w, &size) == StatusOk && size <= kMaxCallerFile &&
        ReadAll(w, whoBytes) == StatusOk)
      hasWho = ParseKept(whoBytes, kept, whoError, true);
    Platform().CloseFile(w);
  }
  // The door's text is a few dozen kilobytes at most; a file far larger
  // under its name was put there by someone else and is not read into memory.
  int64_t size = 0;
  status = Platform().FileSize(h.Main, &size);
  if (status == StatusOk && size > MaxKeptFile) {
    found.push_back({entry, "", 0, "left as it is: " + std::to_string(size) + " bytes, more than a door's text"});
    return;
  }
  std::string text;
  if (status == StatusOk) status = ReadAll(h.Main, text);
  if (status != StatusOk) {
    found.push_back({entry, "", 0, Trouble("left as it is: cannot read", path, status)});
    return;
  }
  // Asked only now, after the caller file was read: a door makes that file
  // after it has locked its temporary file, so a caller file seen and no
  // lock now means that its door is gone.
  bool held = true;
  // A query that fails counts as a held lock: the file is left for a later run rather than taken
  // from a door that may still be writing it.
  if (Platform().QueryRegionLock(h.Main, 0, 1, &held) != StatusOk || held) return;

  LeftoverFound result{entry, "", 0, ""};
  // The posting reached the base, so no kept file is written, which would offer the same feedback
  // a second time. The pair is deleted and the result carries the message number with an empty
  // Spool.
  if (hasWho && kept.Message > 0) {
    result.Message = kept.Message;   // in the base already
  } else if (!text.empty()) {
    if (!hasWho) {
      // Made by an older door, or its caller file is gone: the text is
      // kept all the same, its caller left for the sysop to fill in.
      kept = KeptFeedback{};
      Platform().GetDateTime(&kept.Date, &kept.Time);
      kept.Reports.push_back("no caller file beside the leftover " + entry);
    }
    kept.Text = std::move(text);
    kept.Reports.push_back("left behind by a run that ended before its end, as " + entry);
    std::string trouble;
    // The deletions below must not be reached without a finished kept file, as the temporary file
    // is the one other copy of the text. After a failure both files stay, so a later run can try
    // again.
    if (!WriteKeptFile(spoolFolder, kept, result.Spool, trouble)) {
      result.Trouble = "left as it is: " + trouble;
      found.push_back(result);
      return;
    }
  } else if (!hasWho) {
    return;   // empty, and no caller file: a door between its first two steps
  }
  // Reached with the text kept, with the message in the base, or with an empty text beside a
  // caller file, where there is nothing to keep. The temporary file goes first: a stop between the
  // two deletions leaves a lone caller file, which the second pass of MoveLeftovers removes.
  status = Platform().DeleteFile(path.c_str());
  if (status != StatusOk) result.Trouble = Trouble("cannot delete", path, status);
  Platform().DeleteFile(who.c_str());
  found.push_back(result);
}

}  // namespace

// The common reflected CRC-32, with all bits set at the start and inverted at the end; "123456789"
// gives CBF43926. Files already kept carry this sum, so a change here would make ParseKept report
// them as damaged.
uint32_t KeptChecksum(std::string_view text) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  // The cast to an unsigned byte matters: where char is signed, a byte above 127 would extend its
  // sign.
  for (char ch : text) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Stops before Length, CRC32 and the empty line, which FormatKept adds. Node and Message are left
// out when not above 0, and ParseKept then leaves their defaults.
std::string KeptHeaderLines(const KeptFeedback& kept) {
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", unsigned{kept.Date.Year},
                unsigned{kept.Date.Month}, unsigned{kept.Date.Day});
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned{kept.Time.Hour},
                unsigned{kept.Time.Minute}, unsigned{kept.Time.Second});
  std::string h = "ZUNK-SPOOL 1\n";
  h += "From: " + OneLine(kept.From) + "\n";
  h += "To: " + OneLine(kept.To) + "\n";
  h += std::string("Date: ") + date + "\n";
  h += std::string("Time: ") + time + "\n";
  if (kept.Node > 0) h += "Node: " + std::to_string(kept.Node) + "\n";
  if (kept.Message > 0) h += "Message: " + std::to_string(kept.Message) + "\n";
  for (const std::string& report : kept.Reports) h += "Report: " + OneLine(report) + "\n";
  return h;
}

// Length counts the bytes of the text exactly as they follow the empty line, so "Hello\n" gives 6.
// The sum is written as eight upper-case digits with leading zeros, the one form ParseKept
// accepts.
std::string FormatKept(const KeptFeedback& kept) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(KeptChecksum(kept.Text)));
  return KeptHeaderLines(kept) + "Length: " + std::to_string(kept.Text.size()) + "\nCRC32: " + crc +
         "\n\n" + kept.Text;
}

// With headerOnly, as for a caller file, the content may end without an empty line, and the text,
// its length and its sum are not looked at. On false, kept may be partly filled and error says
// why.
bool ParseKept(std::string_view content, KeptFeedback& kept, std::string& error,
               bool headerOnly) {
  kept = KeptFeedback{};
  error.clear();
  std::size_t pos = 0;
  auto next = [&](std::string_view& line) {
    if (pos >= content.size()) return false;
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) {
      if (!headerOnly) return false;   // a header line cut inside
      end = content.size();
    }
    line = content.substr(pos, end - pos);
    // Lets a file whose lines end in CR LF be read like one with plain LF. The text after the
    // header gets no such treatment.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return true;
  };
  std::string_view line;
  if (!next(line) || line != "ZUNK-SPOOL 1") {
    error = "not a file of kept feedback (its first line is not \"ZUNK-SPOOL 1\")";
    return false;
  }
  bool from = false, to = false, date = false, time = false, length = false, crc = false;
  uint64_t textLength = 0, textCrc = 0;
  for (;;) {
    if (!next(line)) {
      if (headerOnly) break;
      error = "cut short or damaged: its header lines do not end in an empty line";
      return false;
    }
    if (line.empty()) break;
    // Split at the first ": " only, so "To: a: b" gives the value "a: b". A line without it is all
    // key with an empty value, and a key no branch knows is passed over without an error.
    const std::size_t colon = line.find(": ");
    const std::string_view key = colon == std::string_view::npos ? line : line.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
    uint64_t n = 0;
    if (key == "From") {
      kept.From = std::string(value), from = true;
    } else if (key == "To") {
      kept.To = std::string(value), to = true;
    } else if (key == "Date") {
      date = ReadDate(value, kept.Date);
      if (!date) error = "its Date line is not YYYY-MM-DD";
    } else if (key == "Time") {
      time = ReadTime(value, kept.Time);
      if (!time) error = "its Time line is not HH:MM:SS";
    } else if (key == "Node") {
      // A Node that is no number or is above 65535 is ignored rather than refused: the feedback
      // can be kept without it.
      if (ReadNumber(value, 65535, n)) kept.Node = static_cast<int>(n);
    } else if (key == "Message") {
      // Any Message line says it was stored; its number is for the sysop.
      kept.Message = ReadNumber(value, INT32_MAX, n) && n > 0 ? static_cast<int32_t>(n) : -1;
    } else if (key == "Report") {
      kept.Reports.emplace_back(value);
    } else if (key == "Length") {
      length = ReadNumber(value, UINT32_MAX, textLength);
      if (!length) error = "damaged: its Length line is not a number of bytes";
    } else if (key == "CRC32") {
      // Lower-case digits are refused. Eight digits fit 32 bits; a longer value may overrun the
      // sum, but crc is false by then and the sum goes unused.
      crc = value.size() == 8;
      for (char c : value) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) crc = false;
        textCrc = textCrc * 16 + static_cast<uint64_t>(d < 0 ? 0 : d);
      }
      if (!crc) error = "damaged: its CRC32 line is not 8 hex digits";
    }
    if (!error.empty()) return false;
  }
  if (!from || !to || !date || !time) {
    error = "its header lacks one of From, To, Date and Time";
    return false;
  }
  if (kept.From.empty() || kept.To.empty()) {
    error = std::string("its ") + (kept.From.empty() ? "From" : "To") + " line is empty";
    return false;
  }
  if (headerOnly) return true;
  // When the empty line ends the content, pos equals its size and the text is empty.
  kept.Text = std::string(content.substr(pos < content.size() ? pos : content.size()));
  // Tested before the sum, so that a shortened text is named as such: with a Length of 120, 100
  // bytes are "cut short" and 130 are "damaged". A header without a Length or CRC32 line skips
  // that test.
  if (length && kept.Text.size() != textLength) {
    error = std::string(kept.Text.size() < textLength ? "cut short" : "damaged") + ": its text has " +
            std::to_string(kept.Text.size()) + " bytes where its Length line gives " +
            std::to_string(textLength);
    return false;
  }
  if (crc && KeptChecksum(kept.Text) != textCrc) {
    error = "damaged: its text does not agree with its CRC32 line";
    return false;
  }
  return true;
}

// On true, made names a file that was written, flushed and closed without error, which MoveOne
// relies on before it deletes the temporary file. On false, trouble holds the reason for the
// sysop.
bool WriteKeptFile(const std::string& folder, const KeptFeedback& kept, std::string& made,
                   std::string& trouble) {
  try {
    Status status = Platform().MakeFolder(folder.c_str());
    if (status != StatusOk) {
      trouble = Trouble("cannot make the folder", folder, status);
      return false;
    }
    const std::string content = FormatKept(kept);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const std::string name = folder + "/" + KeptName(kept, attempt);
      int handle = -1;
      status = Platform().CreateNewFile(name.c_str(), &handle);
      // CreateNewFile does the test for a free name itself, so two programs keeping feedback of
      // the same second cannot take the same one. Any other failure ends the search, since another
      // name would hardly help.
      if (status == StatusFileExists) continue;
      if (status != StatusOk) {
        trouble = Trouble("cannot create", name, status);
        return false;
      }
      status = Platform().WriteFile(handle, 0, content.data(), static_cast<uint32_t>(content.size()));
      if (status == StatusOk) status = Platform().CommitFile(handle);
      // Closed whatever happened before, and the first failure is the one reported. A close that
      // fails counts as a failed write.
      const Status closed = Platform().CloseFile(handle);
      if (status == StatusOk) status = closed;
      if (status != StatusOk) {
        // A half-written file must not stay under a kept name, where it would pass for feedback.
        Platform().DeleteFile(name.c_str());
        trouble = Trouble("cannot write", name, status);
        return false;
      }
      std::string full;
      // The file is complete by now, so a path that cannot be made full is no failure; the name as
      // built is given instead.
      made = Platform().FullPath(name.c_str(), &full) == StatusOk ? full : name;
      return true;
    }
    trouble = Trouble("no free name in", folder, StatusFileExists);
  } catch (const std::bad_alloc&) {
    trouble = "out of memory";
  }
  return false;
}

std::string TempNameOf(int n) {
  return n == 0 ? std::string("Feedback.Msg") : "FEEDBK" + std::to_string(n) + ".MSG";
}

// Cuts the last four characters without looking at them, so it expects a name ending in .MSG. Just
// the part after the last slash is put in upper case: "door/Feedback.Msg" gives
// "door/FEEDBACK.WHO", and the folder keeps the spelling it is found under.
std::string CallerFileOf(std::string_view tempName) {
  std::string name(tempName);
  if (name.size() >= 4) name.resize(name.size() - 4);
  // In the host's own spelling, as its files name each other: FEEDBACK.WHO.
  const std::size_t slash = name.find_last_of('/');
  const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, from) + UpperAscii(name.substr(from)) + ".WHO";
}

// Two passes over one listing: first the temporary files, each with its caller file, then caller
// files left alone. A folder that cannot be listed adds nothing to found.
void MoveLeftovers(const std::string& folder, const std::string& spoolFolder,
                   std::vector<LeftoverFound>& found) {
  std::vector<std::string> entries;
  if (Platform().ListFolder(folder.empty() ? "." : folder.c_str(), &entries) != StatusOk) return;
  std::set<std::string> temps;
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.back() == '/' || TempIndexOf(entry) < 0) continue;
    // Noted before MoveOne and whatever it decides, so the second pass leaves the caller file of
    // every temporary file listed here, also of one still in use by a door.
    temps.insert(UpperAscii(CallerFileOf(entry)));
    MoveOne(folder, entry, spoolFolder, found);
  }
  // A caller file whose temporary file is gone (a run killed between the
  // two deletions) would keep its name pair from any door for good.
  for (const std::string& entry : entries) {
    if (entry.size() < 4 || UpperAscii(entry.substr(entry.size() - 4)) != ".WHO") continue;
    const std::string temp = entry.substr(0, entry.size() - 4) + ".MSG";
    if (TempIndexOf(temp) < 0 || temps.count(UpperAscii(entry)) > 0) continue;
    const std::string path = PathIn(folder, entry);
    int64_t size = 0;
    const std::string tempPath = PathIn(folder, temp);
    // The listing may be old by now and a door may have taken the name since, so the temporary
    // file is looked for again. Only a plain "not found" allows the deletion; any other status
    // leaves the caller file.
    if (Platform().FindFile(tempPath.c_str(), &size) == StatusFileNotFound)
      Platform().DeleteFile(path.c_str());
  }
}

}  // namespace zunk
