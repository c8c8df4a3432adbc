/*
 * Turns the command line into an Options record and hands it to the function that makes, lists,
 * tests or extracts. Parsing has two stages: the getopt_long loop fills Options and notes in Seen
 * which mode-bound options appeared, then the checks that depend on the mode run once the whole
 * line is read, so options may come in any order. Either stage can end the run early with an exit
 * code. Both ways out of RunVyxa pass through a last check that standard output took what was
 * written.
 */
#include "maker/vyxa_cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "maker/options.h"
#include "maker/report.h"
#include "maker/signal_cleanup.h"

namespace vyxa {
namespace {

constexpr const char* kVersion = "vyxa 1.1";

// The options are spelled out here, in kShortOptions and in kLongOptions separately; a new one
// needs its entry in each list that applies and a case in ParseArguments.
constexpr const char* kUsage =
    "Usage: vyxa [-m METHOD] [-1..-9] [-r] [--dos-names] ARCHIVE FILE...  make ARCHIVE\n"
    "       vyxa -x [-d DIR] [-o|-n|-p] ARCHIVE [NAME...]       extract entries\n"
    "       vyxa -l [-v] ARCHIVE                                 list the entries\n"
    "       vyxa -t ARCHIVE                                      test every entry\n"
    "\n"
    "ARCHIVE gets .VYX when its name has no period and no file of the name exists.\n"
    "An existing archive is updated, never replaced: an entry of a FILE's name (case\n"
    "ignored, / and \\ alike) gets the FILE's content where it stands, the other\n"
    "entries stay as they are, new FILEs go at the end. A file that is no archive is\n"
    "left alone. ARCHIVE - is standard output when making, standard input otherwise.\n"
    "Stored names lose a leading / and all up to a .. (/usr/a and ../usr/a: usr\\a).\n"
    "Each entry keeps the file's mode and exact time besides its DOS stamp; -x restores\n"
    "them.\n"
    "\n"
    "  -m, --method=METHOD  store, shrink, reduce1, reduce2, reduce3, reduce4 or best\n"
    "                       (best, the default, tries each and keeps the smallest)\n"
    "  -1 .. -9, --level=N  fastest (1) to smallest (9); the default is 6\n"
    "  -r, --recursive      add the contents of directories\n"
    "      --dos-names      store DOS 8.3 forms of longer names (LONGFI~1.TXT)\n"
    "  -x, --extract        extract the entries matching the NAMEs (shell patterns), or all\n"
    "  -d, --directory=DIR  extract below DIR (made when missing) instead of here\n"
    "  -o, --overwrite      replace existing files without asking (otherwise one key\n"
    "                       answers: y yes, n no, A all, N none)\n"
    "  -n, --no-overwrite   never replace existing files\n"
    "  -p, --to-stdout      write the entries to standard output, no files\n"
    "  -l, --list           list method, sizes, ratio, date, time, CRC and name\n"
    "  -t, --test           check the CRC of every entry; nothing is written\n"
    "  -v, --verbose        a line for each problem instead of one for each kind;\n"
    "                       with -l also each entry's mode and exact time\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 success, 1 a problem with some input, entry or the archive, 2 usage.\n";

// Returns the exit code so that a caller can report and leave in one statement. The message may
// quote an argument as typed, so it goes through Printable first; standard error keeps it out of
// an archive or entry written to standard output.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "vyxa: %s\nTry 'vyxa --help' for more information.\n",
               Printable(message).c_str());
  return kExitUsage;
}

// Values from 256 up cannot equal a character, so they share one switch with the short letters.
// kDosNames must stay the smallest: the optopt test in ParseArguments relies on it.
enum LongOnly { kDosNames = 256, kVersionOption, kLevel };

// The leading colon: a missing value comes back as ':', told apart from an unknown option.
constexpr const char* kShortOptions = ":m:rxd:onpltvh123456789";

// The last column is what getopt_long returns, so --extract and -x reach the same case. The row of
// nulls ends the table.
constexpr option kLongOptions[] = {
    {"method", required_argument, nullptr, 'm'},
    {"recursive", no_argument, nullptr, 'r'},
    {"dos-names", no_argument, nullptr, kDosNames},
    {"level", required_argument, nullptr, kLevel},
    {"extract", no_argument, nullptr, 'x'},
    {"directory", required_argument, nullptr, 'd'},
    {"overwrite", no_argument, nullptr, 'o'},
    {"no-overwrite", no_argument, nullptr, 'n'},
    {"to-stdout", no_argument, nullptr, 'p'},
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

// Options that belong to one mode, seen on the command line, for the checks after parsing.
struct Seen {
  // Needed beside Options::mode, which holds a value before any option is read and so cannot tell
  // a chosen mode from the default.
  bool mode = false;
  bool createOnly = false;  // -m, -r, --dos-names, a level
  bool directory = false;
  // Options::overwrite keeps just the later of -o and -n; these two flags remember both, so that
  // the conflict can be reported.
  bool overwrite = false;
  bool never = false;
};

// Parses the arguments; returns an exit code when the program is done (help, version, error).
std::optional<int> ParseArguments(int argc, char** argv, Options& o) {
  Seen seen;
  // Repeating a mode is accepted, changing it is not: -x -x passes, while -x -l returns false and
  // leaves the mode at extraction.
  auto setMode = [&](Mode m) {
    if (seen.mode && o.mode != m) return false;
    o.mode = m;
    seen.mode = true;
    return true;
  };
  opterr = 0;  // the messages below name the option as it was written
  for (;;) {
    // getopt_long normally moves operands behind the options, so an option written after ARCHIVE
    // still counts; a name that starts with a dash has to follow a -- word.
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'm': {
        const auto m = ParseMethodChoice(optarg);
        if (!m) return UsageError(std::string("unknown method '") + optarg + "'");
        o.method = *m;
        seen.createOnly = true;
        break;
      }
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // Each digit is an option of its own and the last one wins: -19 sets level 1, then 9.
        o.level = c - '0';
        seen.createOnly = true;
        break;
      case kLevel:
        // Exactly one digit passes. An empty value fails the first test, so optarg[1] is not read
        // past its end; "10" fails the last one.
        if (optarg[0] < '1' || optarg[0] > '9' || optarg[1] != '\0') {
          return UsageError(std::string("the level is 1 to 9, not '") + optarg + "'");
        }
        o.level = optarg[0] - '0';
        seen.createOnly = true;
        break;
      case 'r':
        o.recursive = true;
        seen.createOnly = true;
        break;
      case kDosNames:
        o.dosNames = true;
        seen.createOnly = true;
        break;
      case 'x':
      case 'l':
      case 't':
        if (!setMode(c == 'x' ? Mode::kExtract : c == 'l' ? Mode::kList : Mode::kTest)) {
          return UsageError("-x, -l and -t exclude each other");
        }
        break;
      case 'd':
        o.directory = optarg;
        seen.directory = true;
        break;
      case 'o':
        o.overwrite = Overwrite::kAlways;
        seen.overwrite = true;
        break;
      case 'n':
        o.overwrite = Overwrite::kNever;
        seen.never = true;
        break;
      case 'p':
        o.toStdout = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'h':
        // Help ends parsing at once, so a missing ARCHIVE or a bad option after -h goes
        // unreported; an error before it is still reported first.
        std::fputs(kUsage, stdout);
        return kExitOk;
      case kVersionOption:
        std::printf("%s\n", kVersion);
        return kExitOk;
      case ':':
        // A value can be missing only at the end of the line, so the word before optind is the one
        // at fault; for a cluster the whole word is shown, as in '-rm'.
        return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        // getopt_long leaves optopt 0 for an unknown long option, the option's own value for
        // one given a value it takes none of, and the letter for an unknown short option.
        if (optopt == 0) {
          return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
        // For --recursive=x optopt is 'r', found among the short options; for --dos-names=x it is
        // 256, which the first test catches.
        if (optopt >= kDosNames || std::strchr(kShortOptions, optopt) != nullptr) {
          return UsageError(std::string("option '") + argv[optind - 1] + "' takes no value");
        }
        // Only the letter is named: inside a cluster such as -zr optind has not yet moved past the
        // word, so argv[optind - 1] would be a different one.
        return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
    }
  }
  if (optind >= argc) return UsageError("no ARCHIVE given");
  o.archive = argv[optind];
  // With nothing after ARCHIVE both ends of the range meet and names becomes empty.
  o.names.assign(argv + optind + 1, argv + argc);

  const bool extracting = o.mode == Mode::kExtract;
  // These checks must wait until the loop is over, because the mode may follow the option it rules
  // out, as in -r -x.
  if (seen.createOnly && o.mode != Mode::kCreate) {
    return UsageError("-m, a level, -r and --dos-names apply when making an archive");
  }
  if (!extracting && (seen.directory || seen.overwrite || seen.never || o.toStdout)) {
    return UsageError("-d, -o, -n and -p apply to -x");
  }
  // Reached with either flag set only when extracting, since the check above has returned for the
  // other modes.
  if (seen.overwrite && seen.never) return UsageError("-o and -n exclude each other");
  if (o.toStdout && (seen.directory || seen.overwrite || seen.never)) {
    return UsageError("-p writes no files: -d, -o and -n do not apply");
  }
  // Extraction has no such check: without a NAME it takes all entries.
  if (o.mode == Mode::kCreate && o.names.empty()) return UsageError("no FILE given");
  if ((o.mode == Mode::kList || o.mode == Mode::kTest) && !o.names.empty()) {
    return UsageError("listing and testing take exactly one ARCHIVE");
  }
  return std::nullopt;
}

// The creating case leaves the switch for the final return, so the function returns a code on
// every path.
int RunMode(const Options& o) {
  switch (o.mode) {
    case Mode::kList:
      return ListArchive(o);
    case Mode::kTest:
      return TestArchive(o);
    case Mode::kExtract:
      return ExtractArchive(o);
    case Mode::kCreate:
      break;
  }
  return CreateArchive(o);
}

// What went to standard output must have arrived: a listing into a full disk is no success.
int CheckStandardOutput(int code) {
  // An earlier failed write can leave the stream's error flag set while this flush succeeds;
  // clearing errno keeps an unrelated old reason out of the message, which then says "write
  // error".
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
  const int why = errno;
  std::fprintf(stderr, "vyxa: cannot write to standard output: %s\n",
               why != 0 ? std::strerror(why) : "write error");
  // A failure already found keeps its own code; only success is turned into a problem.
  return code == kExitOk ? kExitInputProblem : code;
}

}  // namespace

int RunVyxa(int argc, char** argv) {
  // Installed before RunMode, so the handling is in place when work on an archive begins.
  InstallSignalCleanup();
  Options o;
  // Tests whether a code is present, not its value: help returns kExitOk and still ends here.
  if (const auto done = ParseArguments(argc, argv, o)) return CheckStandardOutput(*done);
  return CheckStandardOutput(RunMode(o));
}

}  // namespace vyxa
