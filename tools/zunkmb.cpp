// zunkmb's entry: the start-up the library expects, the subcommand table with
// its help texts, and the dispatch.
#include "tools/zunkmb.h"

#include <string>

#include "msgbase/startup.h"
#include "platform/console/console.h"
#include "tools/toollog.h"
#include "tools/version.h"

namespace zunk {
namespace {

const char kUsage[] =
    "usage: zunkmb COMMAND [ARGUMENTS]\n"
    "\n"
    "The sysop's tool for a host's message bases.\n"
    "\n"
    "commands:\n"
    "  init DIR            make a small host installation in DIR\n"
    "  list BASE           the messages of a base in posting order\n"
    "  read BASE NUMBER    the text of one message\n"
    "  mailbox BASE NAME   the mail of one member\n"
    "  check BASE          verify every link and counter of a base\n"
    "  repair BASE         mend what a posting cut short left (--dry-run)\n"
    "  doctor BASE|DIR     what this node sees of the file systems of the bases\n"
    "  post BASE ...       post standard input as a message (or --batch, many)\n"
    "  export BASE         every message with its header, as JSON lines\n"
    "  import BASE         post messages given as JSON lines\n"
    "  post-spool BASE FILE...  post feedback the door kept when a save failed\n"
    "  encode              the stored form of text lines, in hexadecimal\n"
    "  decode              the text of stored lines given in hexadecimal\n"
    "\n"
    "BASE names the three files of a base without their extension, for example\n"
    "DIR/BBS/MAIL/MAIL for DIR/BBS/MAIL/MAIL.HDR, .MSG and .MBR; names match\n"
    "without regard to case. \"zunkmb COMMAND --help\" tells more, \"zunkmb\n"
    "--version\" the version. Dates are shown and given as YYYY-MM-DD; the host\n"
    "stores two digits of the year, read as 1980 to 2079. list, read, mailbox\n"
    "and check take --json for output a script can parse; zunkmb-json.md in\n"
    "the documentation gives each shape. export and import move messages as\n"
    "JSON lines.\n"
    "\n"
    "init, post, post-spool, repair and import write a line to the sysop's log:\n"
    "the file ZUNK_LOG names (\"off\" for none), else zunk.log of the current\n"
    "folder when it exists. The log must be a regular file, never reached\n"
    "through a symbolic link; a line that cannot be written is said once on\n"
    "standard error.\n"
    "\n"
    "exit status, the same for every command:\n"
    "  0   done (check: no faults found)\n"
    "  1   the command found faults, or what it was asked to do failed (no such\n"
    "      message or member, nothing posted, lines refused by import)\n"
    "  2   it could not run: the base's files missing or not a base's, the base\n"
    "      locked by another node, input unreadable, a READ or WRITE error report\n"
    "  3   messages were posted (or init made its installation, or repair its\n"
    "      changes), but their report on standard output or the line in the\n"
    "      log could not be written, or a stop ended a batch after some:\n"
    "      standard error says how many were posted and their numbers (do not\n"
    "      post them again)\n"
    "  64  a wrong command line\n";

const char kInitHelp[] =
    "usage: zunkmb init DIR [--nodes N] [--node-number N] [--wait-method M] [--compressed] [--force]\n"
    "\n"
    "Makes a complete small host installation in DIR (created when missing):\n"
    "CONFIG.SL2, NODES.SL2, USER.SL2, SUBBOARD.SL2 with the subboard MAIL and\n"
    "a few others, and the MAIL base with member records for SYSOP and a few\n"
    "users. The host's files name their folders on drive C:; the tool prints\n"
    "the ZUNK_DRIVE_C setting that maps drive C: to DIR, and the folder in\n"
    "which the door must run.\n"
    "\n"
    "  --nodes N          number of nodes (default 1; more than 1 is multinode)\n"
    "  --node-number N    this node's number (default 1)\n"
    "  --wait-method M    how lock waits are timed: 0 clock ticks, 1 hundredths,\n"
    "                     2 tick byte (default 0)\n"
    "  --compressed       store the MAIL base's text in the compressed form\n"
    "  --force            replace an installation already in DIR, with every\n"
    "                     message in it (without it, such a DIR is refused)\n";

const char kListHelp[] =
    "usage: zunkmb list BASE [--from NAME] [--to NAME] [--since DATE] [--last N] [--json]\n"
    "\n"
    "Lists the messages of the base in posting order, one line each: number,\n"
    "id, date (YYYY-MM-DD) and time, from, to, subject and the number of text\n"
    "lines, then their count. The filters, given together, must all hold:\n"
    "\n"
    "  --from NAME    only messages from NAME (without regard to case)\n"
    "  --to NAME      only messages to NAME (without regard to case)\n"
    "  --since DATE   only messages dated DATE (YYYY-MM-DD) or later\n"
    "  --last N       of the messages left, only the last N posted\n"
    "  --json         one JSON object instead of the table:\n"
    "                 {\"base\":\"MAIL\",\"messages\":[MESSAGE,...],\"count\":N}\n"
    "                 MESSAGE: {\"number\",\"id\",\"date\",\"time\",\"from\",\"to\",\n"
    "                 \"subject\",\"reply_to\",\"replies\",\"lines\"} (zunkmb-json.md)\n";

const char kReadHelp[] =
    "usage: zunkmb read BASE NUMBER [--header] [--raw] [--json]\n"
    "\n"
    "Prints the text of the message with that number, one stored line to an\n"
    "output line, decoded when the base stores its text compressed. The host's\n"
    "colour codes in the text (a backslash and two capital letters: \\BK \\BL\n"
    "\\GR \\CY \\RE \\MA \\BR \\GY \\DG \\LB \\LG \\LC \\LR \\LM \\YE \\WH, and \\NO for\n"
    "normal) are shown as colours on a terminal and left out in a pipe or a\n"
    "file, or when NO_COLOR is set. On a terminal, control characters of the\n"
    "text show as '?', and where the locale is UTF-8 (LC_ALL, LC_CTYPE, LANG)\n"
    "the code page 437 characters are sent in UTF-8; a pipe gets the bytes.\n"
    "\n"
    "  --header   first its number, id, sender, recipient, subject, date and\n"
    "             time, and an empty line\n"
    "  --raw      the text as stored, colour codes included\n"
    "  --json     one JSON object, MESSAGE of \"zunkmb list --json\" with\n"
    "             \"text\":[LINE,...], the lines as stored (zunkmb-json.md)\n";

const char kMailboxHelp[] =
    "usage: zunkmb mailbox BASE NAME [--json]\n"
    "\n"
    "Lists the mail of the member NAME (any case), oldest first, in the form\n"
    "of \"zunkmb list\".\n"
    "\n"
    "  --json   one JSON object, as \"zunkmb list --json\" with the member's\n"
    "           name: {\"base\",\"member\",\"messages\":[MESSAGE,...],\"count\"}\n";

const char kDoctorHelp[] =
    "usage: zunkmb doctor BASE|DIR\n"
    "\n"
    "For the message base BASE, or every one under DIR (its .HDR, .MSG and\n"
    ".MBR): the file system that holds it and its mount options, the mode the\n"
    "door and the\n"
    "tool use there (network or local; ZUNK_NETWORK=auto|on|off overrides the\n"
    "detection), whether region locks keep two handles apart there and a\n"
    "handle's own lock is told from another's (tried on a scratch file\n"
    "ZUNKDOC.TMP beside the base, removed afterwards), and the settings\n"
    "docs/network.md asks for. Each folder is walked once, however many links\n"
    "lead to it, and the system's own file systems (/proc, /sys) not at all.\n"
    "A base file that is not a regular file, or that cannot be read, is a\n"
    "problem named; so is a file system or its mount options that this\n"
    "process cannot see (a chroot, a container). Exits with 1 when it found a\n"
    "problem.\n";

const char kCheckHelp[] =
    "usage: zunkmb check BASE [--json]\n"
    "\n"
    "Verifies the base under its header locks: the file headers, the counters,\n"
    "both hash indexes and their order, the posting order, the threads, the\n"
    "mailboxes, the text chains, the member tree, the free lists and, in a\n"
    "compressed base, the stored lines. Prints each fault found and exits with\n"
    "status 1 when there is any; a line marked \"note:\" is not a fault. A\n"
    "journal of a posting cut short (BASE.JNL) is a finding of its own; records\n"
    "and blocks that nothing links to are marked \"left by a posting cut\n"
    "short\" and counted apart, since zunkmb repair frees them. On a\n"
    "terminal, standard error shows how far the reading has come.\n"
    "\n"
    "  --json   one JSON object with every finding (zunkmb-json.md):\n"
    "           {\"base\":\"MAIL\",\"findings\":[{\"kind\",\"severity\",\"location\",\n"
    "           \"message\"},...],\"faults\":N,\"leftovers\":N,\"notes\":N,\"messages\":N,\n"
    "           \"members\":N}\n";

const char kRepairHelp[] =
    "usage: zunkmb repair BASE [--dry-run]\n"
    "\n"
    "Mends, under the header locks, what a posting cut short leaves: rolls back\n"
    "a posting that left its journal (BASE.JNL), gives every header record and\n"
    "text block that nothing links to back to its file's free list, takes a\n"
    "message that never reached the posting order out of the indexes again or\n"
    "completes one that did, links the mailboxes and broken threads again in\n"
    "posting order and recomputes the counters. Prints each change. Before the\n"
    "first one it copies the three files beside the base as\n"
    "BASE.repair-YYYYMMDD-HHMMSS.HDR, .MSG and .MBR and says so. On a\n"
    "terminal, standard error shows how far the reading has come.\n"
    "\n"
    "  --dry-run   print what would change, change nothing\n"
    "\n"
    "Exit status: 0 the base is clean now (or was), 1 damage remains that it\n"
    "cannot mend safely (each named), or with --dry-run changes would be made,\n"
    "2 it could not run.\n";

const char kPostHelp[] =
    "usage: zunkmb post BASE --from NAME --to NAME --subject TEXT [--reply-to ID] [--stats]\n"
    "       zunkmb post BASE --batch [--from NAME] [--to NAME] [--subject TEXT] [--stats]\n"
    "\n"
    "Posts the lines of standard input (at most 400 lines of at most 255\n"
    "characters) as one message, as the door does, with the region locks of a\n"
    "multinode installation. The message goes into the mailbox of its\n"
    "recipient when the base has a member record for that name. Prints the\n"
    "new message's number; exits with status 1 when nothing was posted.\n"
    "A line that would not read back as it stands is refused, and nothing is\n"
    "posted: a line holding a CR, and in a compressed base one holding the\n"
    "byte 01h or beginning with the byte 2, 4 or 6 where no flags byte goes\n"
    "in front of it.\n"
    "\n"
    "  --from NAME      the sender, at most 25 characters\n"
    "  --to NAME        the recipient, at most 25 characters\n"
    "  --subject TEXT   the subject, at most 40 characters\n"
    "  --reply-to ID    the id of the message answered; -N answers message\n"
    "                   number N\n"
    "  --stats          also print whether the posting had to wait for another\n"
    "                   node's lock, how often and for how long, and how often\n"
    "                   it waited while it held the .HDR lock\n"
    "  --batch          post every message that standard input holds, opening\n"
    "                   the base once; --from, --to and --subject then stand in\n"
    "                   for headers a message does not give\n"
    "\n"
    "Batch input: each message is its header lines, an empty line, its text\n"
    "and a line holding a single \".\":\n"
    "\n"
    "  From: Jane Doe\n"
    "  To: SYSOP\n"
    "  Subject: Hello\n"
    "  Reply-To: 123456              (optional, as --reply-to)\n"
    "\n"
    "  The text, any number of lines.\n"
    "  .\n"
    "\n"
    "Header names may be in any case. A text line that begins with \".\" is\n"
    "written with one more \".\" in front, which is taken off again. Empty lines\n"
    "between messages are skipped. Each message is a posting of its own; one\n"
    "that cannot be posted is reported on standard error with its number and\n"
    "line in the input, and the others are still posted. A line \"Posted N of\n"
    "M messages\" ends the run (with \", K failed\" when some were not), and the\n"
    "exit status is 0 only when all were posted. On a terminal, standard\n"
    "error shows the progress. A READ or WRITE error report stops the run\n"
    "(exit status 2).\n"
    "\n"
    "The base is opened by its file names directly; no CONFIG.SL2 is needed.\n";

const char kExportHelp[] =
    "usage: zunkmb export BASE\n"
    "\n"
    "Writes every message of the base in posting order to standard output, one\n"
    "JSON object to a line: MESSAGE of \"zunkmb list --json\" with\n"
    "\"text\":[LINE,...], the lines as stored (zunkmb-json.md). \"zunkmb import\"\n"
    "posts such lines into a base. On a terminal, standard error shows how far\n"
    "it has come. Exits with status 1 when a broken link or text stops it; the\n"
    "lines written until then are whole messages.\n";

const char kImportHelp[] =
    "usage: zunkmb import BASE\n"
    "\n"
    "Posts the messages of standard input, one JSON object to a line as\n"
    "\"zunkmb export\" writes them, in their order, each as a posting of its\n"
    "own with the region locks of a multinode installation. Each keeps its\n"
    "sender, recipient, subject, date, time and text; its id when the line\n"
    "has one (moved to the next free id below when the base already has it,\n"
    "and its replies in the same input follow it), and its place in its\n"
    "thread (\"reply_to\"). Numbers are the base's next ones, so an export\n"
    "imported into an empty base gives the same messages. \"number\",\n"
    "\"replies\" and \"lines\" may be left out; \"lines\", when given, must\n"
    "match the text. Empty lines are skipped.\n"
    "\n"
    "Every line is checked before anything is posted: a line that is not such\n"
    "an object, or whose text cannot be stored in this base as it stands, is\n"
    "named with the reason and nothing is posted (status 1). On a terminal,\n"
    "standard error shows how far it has come. Prints the numbers posted.\n";
const char kPostSpoolHelp[] =
    "usage: zunkmb post-spool BASE FILE... [--door DIR] [--keep] [--again] [--follow]\n"
    "\n"
    "Posts feedback that the door kept in its spool folder (ZUNK_SPOOL, by\n"
    "default spool/ in the door's folder) because the save did not end in\n"
    "\"Message Has Been Saved.\": from the caller to the sysop account it was\n"
    "written to, subject \"User Feedback \", with the date and time of the save,\n"
    "as the door would have posted it. A FILE may be a folder: each file in it.\n"
    "Prints the new message's number for each file; exits with status 1 when\n"
    "any file was not posted.\n"
    "\n"
    "A file is posted at most once: it is claimed before it is read (a second\n"
    "run at the same time leaves it to the first), and the sysop's mailbox is\n"
    "searched for the same message first, so that a file left by a run that\n"
    "was killed after its posting is found posted and deleted, not posted\n"
    "again. A file posts whole or not at all: one cut short or damaged (its\n"
    "Length and CRC32 lines disagree with its text), larger than 2 MiB, with\n"
    "an empty From or To, or with a year a message cannot hold (1980 to 2079)\n"
    "is refused with the cause and kept. Each file is deleted once its posting\n"
    "is in the base.\n"
    "\n"
    "  --door DIR  the door's folder: first move the texts of runs killed there\n"
    "              before their end (its Feedback.Msg and FEEDBKn.MSG files\n"
    "              that no running door holds) into its spool (ZUNK_SPOOL, else\n"
    "              DIR/spool), then post every file of that spool\n"
    "  --keep      keep the files after posting\n"
    "  --again     post a file even when the sysop's mailbox has its message, or\n"
    "              when the door stored it all the same (it has a Message line:\n"
    "              the caller saw \"Message Aborted!\" after a trouble that did\n"
    "              not stop the posting) and it is not found there\n"
    "  --follow    post the file a symbolic link leads to (and delete that file,\n"
    "              not the link); without it a link is refused\n";

const char kEncodeHelp[] =
    "usage: zunkmb encode\n"
    "\n"
    "Reads text lines from standard input (at most 255 characters each) and\n"
    "prints the stored form of each in a compressed base, in hexadecimal, one\n"
    "output line per input line.\n";

const char kDecodeHelp[] =
    "usage: zunkmb decode\n"
    "\n"
    "Reads lines of hexadecimal bytes (as \"zunkmb encode\" prints them) and\n"
    "prints the text each one stands for.\n";

const OptionSpec kInitOptions[] = {
    {"nodes", true}, {"node-number", true}, {"wait-method", true}, {"compressed", false}, {"force", false}};
const OptionSpec kListOptions[] = {
    {"from", true}, {"to", true}, {"since", true}, {"last", true}, {"json", false}};
const OptionSpec kReadOptions[] = {{"header", false}, {"raw", false}, {"json", false}};
const OptionSpec kJsonOption[] = {{"json", false}};
const OptionSpec kPostOptions[] = {
    {"from", true}, {"to", true}, {"subject", true}, {"reply-to", true}, {"stats", false},
    {"batch", false}};
const OptionSpec kRepairOptions[] = {{"dry-run", false}};
const OptionSpec kPostSpoolOptions[] = {{"keep", false}, {"again", false}, {"follow", false}, {"door", true}};

struct Command {
  const char* Name;
  const char* Help;
  const OptionSpec* Options;
  std::size_t OptionCount;
  int (*Run)(const ParsedArguments& args);
  bool ChangesBase = false;   // the command writes a line to the sysop's log
};

const Command kCommands[] = {
    {"init", kInitHelp, kInitOptions, std::size(kInitOptions), CommandInit, true},
    {"list", kListHelp, kListOptions, std::size(kListOptions), CommandList},
    {"read", kReadHelp, kReadOptions, std::size(kReadOptions), CommandRead},
    {"mailbox", kMailboxHelp, kJsonOption, std::size(kJsonOption), CommandMailbox},
    {"check", kCheckHelp, kJsonOption, std::size(kJsonOption), CommandCheck},
    {"repair", kRepairHelp, kRepairOptions, std::size(kRepairOptions), CommandRepair, true},
    {"doctor", kDoctorHelp, nullptr, 0, CommandDoctor},
    {"post", kPostHelp, kPostOptions, std::size(kPostOptions), CommandPost, true},
    {"post-spool", kPostSpoolHelp, kPostSpoolOptions, std::size(kPostSpoolOptions), CommandPostSpool,
     true},
    {"export", kExportHelp, nullptr, 0, CommandExport},
    {"import", kImportHelp, nullptr, 0, CommandImport, true},
    {"encode", kEncodeHelp, nullptr, 0, CommandEncode},
    {"decode", kDecodeHelp, nullptr, 0, CommandDecode},
};

}  // namespace

int ZunkmbMain(int argc, char** argv) {
  // The library's report lines (READ/WRITE/LOCK errors) are not data.
  ConPlainToStandardError();
  if (argc < 2) {
    Err(kUsage);
    return ToolUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Out(kUsage);
    return ToolOk;
  }
  if (name == "--version") {
    OutLine(std::string("zunkmb (ZUNK) v.") + ZunkVersion);
    return ToolOk;
  }
  for (const Command& command : kCommands) {
    if (name != command.Name) continue;
    ParsedArguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, command.Options, command.OptionCount, args, error)) {
      ErrLine(name + ": " + error + " (see zunkmb " + name + " --help)");
      return ToolUsage;
    }
    if (args.Help) {
      Out(command.Help);
      return ToolOk;
    }
    StartLibrary();
    if (command.ChangesBase) StartToolLog(name, args);
    return command.Run(args);
  }
  ErrLine("unknown command \"" + name + "\" (see zunkmb --help)");
  return ToolUsage;
}

}  // namespace zunk
