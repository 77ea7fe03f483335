// The tool's way into a base: its files by path, checked before use, and the
// bounded reads of headers and text that list, read and mailbox share.
#include "tools/mbfiles.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "msgbase/base.h"
#include "msgbase/encode.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"

namespace zunk {
namespace {

// The open is the look at the file: the name is looked up once.
bool OpenOne(RecordFile& file, const std::string& name, uint16_t record_size, int32_t min_offset,
             std::string& error) {
  file = ClosedRecordFile();
  file.File.Name = name;
  NoteFileFailure("", {}, {}, StatusOk);
  int handle = -1;
  const Status found = Platform().OpenFile(name.c_str(), &handle);
  if (found == StatusFileNotFound || found == StatusPathNotFound) {
    error = name + ": no such file";
    return false;
  }
  // Anything else the system answered is not an absence: an I/O error,
  // a permission, a file that is not a regular one.
  if (found != StatusOk) {
    error = name + ": cannot be opened: " + FailureCause(found, name);
    return false;
  }
  int64_t bytes = 0;
  const Status sized = Platform().FileSize(handle, &bytes);
  if (sized != StatusOk) {
    error = name + ": cannot be looked at: " + FailureCause(sized, name);
    Platform().CloseFile(handle);
    return false;
  }
  // The header and the fixed blocks must be there before anything is read.
  if (bytes < min_offset) {
    error = name + ": too short for a message base file (" + std::to_string(bytes) +
            " bytes, at least " + std::to_string(min_offset) + " expected)";
    Platform().CloseFile(handle);
    return false;
  }
  FileHeader header;
  const bool opened = OpenRecordFileOn(file, handle);
  const FileFailure failed = LastFileFailure();
  if (opened) {
    header = file.Header;
  } else if (failed.Code != StatusOk) {
    // The file itself cannot be had, whatever its header holds.
    error = name + ": cannot be opened: " + FailureCause(failed.Code, name);
    return false;
  } else {
    // The opening refuses a file header of no record file; what it holds
    // is read again here, without the lock, to say what is wrong with it.
    int again = -1;
    uint8_t image[FileHeaderSize];
    const Status opening = Platform().OpenFile(name.c_str(), &again);
    if (opening != StatusOk) {
      error = name + ": cannot be opened: " + FailureCause(opening, name);
      return false;
    }
    const Status read = Platform().ReadFile(again, 0, image, FileHeaderSize);
    const std::string cause = FailureCause(read, name);
    Platform().CloseFile(again);
    if (read != StatusOk) {
      error = name + ": its file header cannot be read: " + cause;
      return false;
    }
    DecodeFileHeader(image, header);
  }
  if (header.RecordSize != record_size) {
    error = name + ": records of " + std::to_string(header.RecordSize) + " bytes, a base's have " +
            std::to_string(record_size);
    return false;
  }
  if (header.DataOffset < min_offset) {
    error = name + ": DataOffset " + std::to_string(header.DataOffset) +
            " lies inside the fixed blocks (records begin at " + std::to_string(min_offset) +
            " or later)";
    return false;
  }
  if (!opened) {
    // A sound header: what failed was its lock.
    error = name + ": the base is locked by another node (its header lock cannot be had)";
    return false;
  }
  if (file.DataOffset > bytes) {
    error = name + ": DataOffset " + std::to_string(file.DataOffset) +
            " lies beyond the end of the file (" + std::to_string(bytes) + " bytes)";
    return false;
  }
  return true;
}

}  // namespace

bool OpenBaseFiles(const std::string& base, std::string& error) {
  CloseBase();
  bool ok = OpenOne(Base.HeaderFile, base + ".HDR", MessageHeaderSize, HeaderDataOffset, error) &&
            OpenOne(Base.TextFile, base + ".MSG", TextBlockSize, FileHeaderSize, error) &&
            OpenOne(Base.MemberFile, base + ".MBR", MemberRecordSize, MemberDataOffsetMin, error);
  if (!ok) {
    CloseBase();
    return false;
  }
  ReadSubboardInfo();
  return true;
}

bool OpenLockedBase(const std::string& base, const std::string& command, std::string& error) {
  // Region locks whatever the host's configuration says: the tool runs
  // beside the nodes.
  MultiNode = true;
  if (!OpenBaseFiles(base, error)) return false;
  if (!LockHeader(Base.HeaderFile) || !LockHeader(Base.TextFile) || !LockHeader(Base.MemberFile)) {
    error = command + ": the base stays locked by another node";
    CloseBase();
    return false;
  }
  ReadSubboardInfo();   // afresh, under the lock
  return true;
}

void ReadRecordRuns(RecordFile& file, int32_t count, const std::function<void(int32_t, const uint8_t*)>& each,
                    const std::function<void(int32_t)>& done) {
  const int32_t size = file.RecordSize;
  const int32_t per_read = 65535 / size;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(per_read) * static_cast<std::size_t>(size));
  for (int32_t first = 1; first <= count; first += per_read) {
    const int32_t run = std::min(per_read, count - first + 1);
    ReadAt(file.File, buffer.data(), RecordOffset(file, first), static_cast<uint16_t>(run * size));
    for (int32_t i = 0; i < run; ++i) each(first + i, buffer.data() + static_cast<std::size_t>(i) * size);
    if (done) done(run);
  }
}

std::string RecordPlace(const std::string& file, int32_t record) {
  return file + " record " + std::to_string(record);
}

std::string BaseLabel(const std::string& base) {
  std::size_t slash = base.find_last_of("/\\:");
  return slash == std::string::npos ? base : base.substr(slash + 1);
}

bool ReadHeaderChecked(int32_t n, MessageHeader& header, std::string& error) {
  int32_t count = RecordCount(Base.HeaderFile);
  if (n < 1 || n > count) {
    error = "header record " + std::to_string(n) + " does not exist (the file holds " +
            std::to_string(count < 0 ? 0 : count) + ")";
    return false;
  }
  uint8_t bytes[MessageHeaderSize];
  ReadRecord(Base.HeaderFile, n, bytes);
  DecodeMessageHeader(bytes, header);
  return true;
}

bool ReadMessageText(int32_t first_block, bool compressed, std::vector<std::string>& lines,
                     std::string& error) {
  lines.clear();
  int32_t count = RecordCount(Base.TextFile);
  std::string stored;
  int32_t steps = 0;
  for (int32_t b = first_block; b != 0;) {
    if (b < 1 || b > count) {
      error = "text block " + std::to_string(b) + " does not exist (the file holds " +
              std::to_string(count < 0 ? 0 : count) + ")";
      return false;
    }
    if (++steps > count) {
      error = "the text chain runs in a cycle (more blocks than the file holds)";
      return false;
    }
    uint8_t bytes[TextBlockSize];
    ReadRecord(Base.TextFile, b, bytes);
    TextBlock block;
    DecodeTextBlock(bytes, block);
    stored.append(block.Text.View());
    b = block.Next;
  }
  // Every line ends in CR; bytes after the last CR would be a torn text.
  std::size_t start = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '\r') continue;
    std::string_view line(stored.data() + start, i - start);
    if (compressed) {
      std::string text;
      DecodeLine(line, text);
      lines.push_back(text);
    } else {
      lines.emplace_back(line);
    }
    start = i + 1;
  }
  if (start < stored.size()) lines.emplace_back(stored.substr(start));
  return true;
}

int FullYear(const PackedDate& date) {
  const int y = date.Year % 100;
  return y >= 80 ? 1900 + y : 2000 + y;
}

std::string FormatDate(const PackedDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", FullYear(date), date.Month % 100u,
                date.Day % 100u);
  return text;
}

std::string FormatTime(const PackedTime& time) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u:%02u", time.Hour % 100u, time.Minute % 100u);
  return text;
}

namespace {

// The digits of text[at, at + count) as a number, -1 when any is no digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseDate(std::string_view text, PackedDate& date) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (year < 1980 || year > 2079 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  date.Year = static_cast<uint8_t>(year % 100);
  date.Month = static_cast<uint8_t>(month);
  date.Day = static_cast<uint8_t>(day);
  return true;
}

bool IsValidDate(const PackedDate& date) {
  if (date.Year > 99 || date.Month < 1 || date.Month > 12) return false;
  return date.Day >= 1 && date.Day <= DaysInMonth(FullYear(date), date.Month);
}

bool ParseTime(std::string_view text, PackedTime& time) {
  if (text.size() != 5 || text[2] != ':') return false;
  const int hour = Digits(text, 0, 2), minute = Digits(text, 3, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  time.Hour = static_cast<uint8_t>(hour);
  time.Minute = static_cast<uint8_t>(minute);
  return true;
}

int32_t DateKey(const PackedDate& date) {
  return FullYear(date) * 10000 + date.Month * 100 + date.Day;
}

}  // namespace zunk
