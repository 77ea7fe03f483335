// zunkmb post-spool: feedback that the door kept because its save did not
// end saved, posted into a base as the door would have posted it: from the
// caller to the sysop account, subject "User Feedback ", with the date and
// time of the save, each line cut to 76 characters, at most 400 lines.
//
// A file is posted at most once, and whole or not at all. Each is claimed
// (a claim on the file itself that a second run sees) before it is read;
// a run that finds it claimed leaves it to the other. Before posting, the
// recipient's mailbox is searched for the same message: a run killed
// between its posting and the delete leaves a file that the next run finds
// posted and deletes instead of posting again. A file is deleted only once
// its posting is in the base, unless --keep is given.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/kept.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "platform/sysoplog.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "timing/timing.h"
#include "tools/mbfiles.h"
#include "tools/toollog.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

constexpr std::size_t kLineWidth = 76;

struct Options {
  bool Keep = false;
  bool Again = false;
  bool Follow = false;
};

// The text's lines as the door reads its temporary file back: a line ends
// at CR LF, LF or CR, a last line without its end counts too.
void SplitText(std::string_view text, std::vector<std::string>& lines) {
  std::size_t i = 0;
  while (i < text.size() && lines.size() < static_cast<std::size_t>(MaxLines)) {
    std::string line;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') line += text[i++];
    if (i < text.size()) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
    }
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    lines.push_back(line);
  }
}

struct LineListRelease {
  void operator()(LineList* list) const { FreeLineList(list); }
};

struct Claimed {
  int Handle = -1;
  Claimed() = default;
  Claimed(const Claimed&) = delete;
  Claimed& operator=(const Claimed&) = delete;
  ~Claimed() {
    if (Handle >= 0) Platform().CloseFile(Handle);   // the claim goes with it
  }
};

// The cause in the system's words where the file services noted it, else
// the status.
std::string StatusText(Status status, const std::string& file = {}) {
  const FileFailure& noted = LastFileFailure();
  if (!file.empty() && noted.Code == status && noted.Name == file)
    return FailureCause(status, file) + ", status " + std::to_string(status);
  return "status " + std::to_string(status);
}

// The number of a message of the recipient's mailbox with this header and
// text, 0 when there is none. The base is open.
int32_t FindPosted(const MessageHeader& wanted, const std::vector<std::string>& lines) {
  MemberRecord member;
  if (FindMember(wanted.To.View(), member) == 0 || member.FirstMail == 0) return 0;
  MessageHeader h;
  int32_t record = FindHeader(NumberIndex, member.FirstMail, h);
  const int32_t count = RecordCount(Base.HeaderFile);
  for (int32_t steps = 0; record != 0 && steps < count; ++steps) {
    std::string error;
    if (!ReadHeaderChecked(record, h, error)) return 0;
    if (h.From == wanted.From && h.To == wanted.To && h.Subject == wanted.Subject &&
        h.Date.Year == wanted.Date.Year && h.Date.Month == wanted.Date.Month &&
        h.Date.Day == wanted.Date.Day && h.Time.Hour == wanted.Time.Hour &&
        h.Time.Minute == wanted.Time.Minute) {
      std::vector<std::string> stored;
      if (ReadMessageText(h.FirstBlock, Base.Info.Compressed != 0, stored, error) && stored == lines)
        return h.Number;
    }
    record = h.NextMailRecord;
  }
  return 0;
}

// One file: ToolOk when it is in the base now (posted, or found posted) or
// another run has it; ToolFailed otherwise, the reason on standard error.
int PostOne(const std::string& base, const std::string& given, const Options& options, bool listed) {
  ToolLogField("file", given);
  // Another run posted and deleted it meanwhile: in the base, so done.
  const auto gone = [&] {
    ErrLine("post-spool: " + given + ": gone (posted by another run meanwhile)");
    ToolLogField("result", "gone");
    return ToolOk;
  };
  // The file itself cannot be posted as it stands: it stays for the sysop.
  const auto refuse = [&](const std::string& why) {
    ErrLine("post-spool: " + given + ": " + why + "; nothing posted, the file kept");
    ToolLogField("result", "refused");
    ToolLogField("reason", why);
    return ToolFailed;
  };
  std::string file = given;
  bool link = false;
  std::string target;
  Status status = Platform().LinkTarget(file.c_str(), &link, &target);
  if (status == StatusFileNotFound) {
    // Listed from its folder a moment ago: another run posted it meanwhile.
    if (listed) return gone();
    ErrLine("post-spool: " + given + ": no such file (posted and deleted by another run, or never there)");
    ToolLogField("result", "no-such-file");
    return ToolFailed;
  }
  if (status != StatusOk) {
    ErrLine("post-spool: " + given + ": cannot be read (" + StatusText(status, file) + ")");
    ToolLogField("result", "unreadable");
    return ToolFailed;
  }
  if (link) {
    if (!options.Follow) {
      ErrLine("post-spool: " + given + ": a symbolic link; nothing posted (--follow posts the file it leads to)");
      ToolLogField("result", "link");
      return ToolFailed;
    }
    if (target.empty()) {
      ErrLine("post-spool: " + given + ": a symbolic link that leads nowhere; nothing posted");
      ToolLogField("result", "link");
      return ToolFailed;
    }
    file = target;   // posted and deleted: the file, never the link
    ToolLogField("target", file);
  }

  Claimed claimed;
  status = Platform().OpenForReading(file.c_str(), &claimed.Handle);
  if (status == StatusAccessDenied) {
    ErrLine("post-spool: " + given + ": not a regular file (a FIFO, a device, a folder or a link); nothing posted");
    ToolLogField("result", "not-a-file");
    return ToolFailed;
  }
  if (status == StatusFileNotFound) return gone();   // since it was named
  if (status != StatusOk) {
    ErrLine("post-spool: " + given + ": cannot be read (" + StatusText(status, file) + ")");
    ToolLogField("result", "unreadable");
    return ToolFailed;
  }
  status = Platform().ClaimFile(claimed.Handle, true);
  if (status == StatusLockViolation) {
    ErrLine("post-spool: " + given + ": another run is posting it; left to that run");
    ToolLogField("result", "claimed-by-another-run");
    return ToolOk;
  }
  if (status != StatusOk) {
    ErrLine("post-spool: " + given + ": cannot be claimed (" + StatusText(status) + ")");
    ToolLogField("result", "unclaimed");
    return ToolFailed;
  }
  // Claimed after another run had posted and deleted it: the name leads
  // elsewhere or nowhere now.
  {
    Claimed probe;
    if (Platform().OpenForReading(file.c_str(), &probe.Handle) != StatusOk ||
        Platform().ClaimFile(probe.Handle, true) != StatusLockViolation) {
      return gone();
    }
  }

  int64_t size = 0;
  status = Platform().FileSize(claimed.Handle, &size);
  if (status == StatusOk && size > MaxKeptFile) {
    ErrLine("post-spool: " + given + ": " + std::to_string(size) + " bytes, more than the " +
            std::to_string(MaxKeptFile) + " (2 MiB) a kept feedback can hold; nothing posted, the file kept");
    ToolLogField("result", "too-large");
    return ToolFailed;
  }
  std::string content(static_cast<std::size_t>(size), '\0');
  if (status == StatusOk && size > 0)
    status = Platform().ReadFile(claimed.Handle, 0, content.data(), static_cast<uint32_t>(size));
  if (status != StatusOk) {
    ErrLine("post-spool: " + given + ": cannot be read (" + StatusText(status, file) + ")");
    ToolLogField("result", "unreadable");
    return ToolFailed;
  }
  KeptFeedback kept;
  std::string error;
  if (!ParseKept(content, kept, error)) return refuse(error);
  if (!StorableYear(kept.Date.Year))
    return refuse("its Date line gives the year " + std::to_string(kept.Date.Year) +
                  ", which a message header cannot hold (" + std::to_string(FirstStorableYear) + " to " +
                  std::to_string(LastStorableYear) + ")");
  if (kept.From.size() > 25 || kept.To.size() > 25)
    return refuse(std::string("its ") + (kept.From.size() > 25 ? "From" : "To") +
                  " line is longer than 25 characters");
  MessageHeader header;
  header.From.Assign(kept.From);
  header.To.Assign(kept.To);
  header.Subject.Assign("User Feedback ");
  ClockTime time = kept.Time;
  PackStamp(kept.Date, time, header.Date, header.Time);
  std::vector<std::string> lines;
  SplitText(kept.Text, lines);

  if (!OpenBaseFiles(base, error)) {
    ErrLine("post-spool: " + error);
    ToolLogField("result", "base-not-opened");
    return ToolFailed;
  }
  // With --again a file is posted however it stands; otherwise one found in
  // the mailbox is not posted again.
  const int32_t posted = options.Again ? 0 : FindPosted(header, lines);
  if (posted == 0 && kept.Message != 0 && !options.Again) {
    CloseBase();
    ErrLine("post-spool: " + given +
            ": the door stored this feedback all the same (its Message line), though it is not in the"
            " sysop's mailbox as it stands; --again posts it a second time");
    ToolLogField("result", "stored-already");
    return ToolFailed;
  }
  int32_t record = 0;
  if (posted == 0) {
    std::unique_ptr<LineList, LineListRelease> list(new LineList);
    ClearLineList(*list);
    for (const std::string& line : lines) AddLine(*list, line);
    record = PostMessage(*list, header, 0, false, true);
  }
  CloseBase();
  if (posted == 0 && record == 0) {
    ErrLine("post-spool: " + given + ": nothing posted");
    ToolLogField("result", "not-posted");
    return ToolFailed;
  }
  const int32_t number = posted != 0 ? posted : header.Number;
  if (posted == 0) ToolNotePosted(number);
  ToolLogField("message", std::to_string(number));
  // The file goes before the report: a report that cannot be written ends
  // the run, and the posted file must not be left for the next one.
  if (!options.Keep) {
    status = Platform().DeleteFile(file.c_str());
    if (status != StatusOk) {
      // In the base all the same; the next run finds it there.
      ErrLine("post-spool: " + given + ": posted as message " + std::to_string(number) +
              ", but cannot be deleted (" + StatusText(status, file) + "); a later post-spool finds it posted");
      ToolLogField("delete-error", StatusText(status));
    }
  }
  if (posted != 0) {
    ToolLogField("result", "posted-before");
    OutLine("Found message " + std::to_string(number) + " from " + kept.From + " to " + kept.To +
            " posted already (" + given + ")");
  } else {
    OutLine("Posted message " + std::to_string(number) + " from " + kept.From + " to " + kept.To +
            " (" + given + ")");
  }
  return ToolOk;
}

// The files of a folder, in name order, added to files; the folder is
// listed once, so that what was seen to be a folder is what is posted from.
Status AddFolderFiles(const std::string& folder, std::vector<std::string>& files) {
  std::vector<std::string> entries;
  const Status status = Platform().ListFolder(folder.c_str(), &entries);
  if (status != StatusOk) return status;
  for (const std::string& entry : entries)
    if (!entry.empty() && entry.back() != '/' && entry[0] != '.') files.push_back(folder + "/" + entry);
  return StatusOk;
}

bool NoSuchFolder(Status status) {
  return status == StatusFileNotFound || status == StatusPathNotFound;
}

}  // namespace

int CommandPostSpool(const ParsedArguments& args) {
  std::string door;
  const bool fromDoor = FindOption(args, "door", &door);
  if (args.Words.empty() || (args.Words.size() < 2 && !fromDoor)) {
    ErrLine("post-spool: expects the base and one or more files (see zunkmb post-spool --help)");
    return ToolUsage;
  }
  MultiNode = true;   // another node may post at the same moment
  WaitMethod = 0;
  Options options;
  options.Keep = HasOption(args, "keep");
  options.Again = HasOption(args, "again");
  options.Follow = HasOption(args, "follow");
  int result = ToolOk;
  std::vector<std::string> files;
  std::vector<bool> listed;   // found in a folder rather than named
  if (fromDoor) {
    // The door's folder: the leftovers of runs killed there go to its spool
    // first, and then every kept file of that spool is posted.
    std::string spool;
    if (!Platform().GetEnv("ZUNK_SPOOL", &spool) || spool.empty()) spool = door + "/spool";
    std::vector<LeftoverFound> found;
    MoveLeftovers(door, spool, found);
    for (const LeftoverFound& l : found) {
      if (!l.Spool.empty()) {
        OutLine("Moved " + door + "/" + l.Temp + " of a run killed before its end to " + l.Spool);
        ToolLogField("leftover", l.Temp + " kept as " + l.Spool);
      }
      if (l.Message > 0) {
        OutLine("Deleted " + door + "/" + l.Temp + ", posted as message " + std::to_string(l.Message) + " already");
        ToolLogField("leftover", l.Temp + " posted as message " + std::to_string(l.Message));
      }
      if (!l.Trouble.empty()) {
        ErrLine("post-spool: " + door + "/" + l.Temp + ": " + l.Trouble);
        ToolLogField("leftover", l.Temp + " " + l.Trouble);
        result = ToolFailed;
      }
    }
    // A door that never had to keep anything has no spool yet; a file in
    // its place is a setting gone wrong, not an empty spool.
    const Status status = AddFolderFiles(spool, files);
    int64_t bytes = 0;
    if (NoSuchFolder(status) && Platform().FindFile(spool.c_str(), &bytes) == StatusOk) {
      ErrLine("post-spool: " + spool + ": the spool is a file, not a folder");
      result = ToolFailed;
    } else if (status != StatusOk && !NoSuchFolder(status)) {
      ErrLine("post-spool: " + spool + ": the spool cannot be listed (" + StatusInWords(status) + ")");
      result = ToolFailed;
    } else if (files.empty() && args.Words.size() < 2) {
      OutLine("Nothing kept in " + spool + " to post");
    }
    listed.resize(files.size(), true);
  }
  for (std::size_t i = 1; i < args.Words.size(); ++i) {
    const std::string& word = args.Words[i];
    bool link = false;
    std::string target;
    if (Platform().LinkTarget(word.c_str(), &link, &target) == StatusOk && !link &&
        AddFolderFiles(word, files) == StatusOk) {
      listed.resize(files.size(), true);
    } else {
      files.push_back(word);
      listed.push_back(false);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (PostOne(args.Words[0], files[i], options, listed[i]) != ToolOk) result = ToolFailed;
  return result;
}

}  // namespace zunk
