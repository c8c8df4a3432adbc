// The command line and the frame, driven through the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/extractor/driver/extractor_run.h"

namespace vyxtest {
namespace {

using CommandLineTest = ExtractorRun;

// Compared byte for byte with the program's standard output, so the CR LF line ends, the blank
// after "DOS" and the empty last line all count.
const std::string kUsage =
    "Usage:  VYXo FileName.VYX [OutPathSpec] [FileSpec [...]]\r\n"
    "\r\n"
    "Optional file specifications may contain DOS \r\n"
    "wildcard characters.\r\n"
    "\r\n"
    "If no filespecs are entered, *.* is assumed.\r\n"
    "\r\n"
    "This is only the unzipper for VYX.\r\n"
    "\r\n";

TEST_F(CommandLineTest, NoParameterPrintsBannerAndUsage) {
  const RunResult r = Run({});
  EXPECT_EQ(r.output, kBanner + kUsage);
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(CommandLineTest, MissingArchiveIsFileNotFound) {
  // The parameter names no existing archive, with or without an extension, so the run ends before
  // any walk starts. Exit code 2 tells this apart from 3, where an archive was walked but nothing
  // in it was selected.
  const RunResult r = Run({"nothere"});
  EXPECT_EQ(r.output, kBanner + "File Not Found\r\n");
  EXPECT_EQ(r.exitCode, 2);
}

// The header message names the archive as the program understood it.
TEST_F(CommandLineTest, ArchiveNameIsUpperCasedAndGetsVyxOnlyWithoutAnyPeriod) {
  // Four bytes that are neither an entry's signature nor the end signature. The walk stops at the
  // first header, and its message shows the name the program opened.
  const std::string bad = "\x11\x11\x22\x22";
  Put("DATA.VYX", bad);
  // The host name is in lower case while the message must say DATA.BIN, so this file is found only
  // if the DOS layer ignores case.
  Put("data.bin", bad);
  drive.Write("ARC", bad);  // C:\ARC, beside C:\WORK
  struct Case {
    std::string parameter, opened;
  };
  // The third parameter has periods only in its directory part. They count too: ..\arc opens
  // ..\ARC, not ..\ARC.VYX, which does not exist here.
  for (const Case& c :
       {Case{"data", "DATA.VYX"}, Case{"data.bin", "DATA.BIN"}, Case{"..\\arc", "..\\ARC"}}) {
    const RunResult r = Run({c.parameter});
    EXPECT_EQ(r.output, kBanner + Fatal("Missing or invalid local file header in " + c.opened))
        << c.parameter;
    EXPECT_EQ(r.exitCode, 2);
  }
}

TEST_F(CommandLineTest, ExtensionIsAddedEvenWhenTheBareNameExists) {
  // Both files are whole archives with different entries, so the name that comes out shows which
  // one was opened.
  Put("DATA", ArchiveBuilder().Stored("BARE.TXT", "x").End().bytes());
  Put("DATA.VYX", ArchiveBuilder().Stored("VYX.TXT", "y").End().bytes());
  const RunResult r = Run({"data"});
  EXPECT_EQ(r.output, kBanner + Extracted("VYX.TXT", 1));
  EXPECT_FALSE(Has("BARE.TXT"));
}

TEST_F(CommandLineTest, ArchiveOfOnlyTheEndSignaturePrintsNothing) {
  // The trailing text is no header. Reading on after the end signature would give the header
  // message and exit code 2 instead of a bare banner and 3.
  const RunResult r = RunOn(ArchiveBuilder().End().Raw("garbage after the end"));
  EXPECT_EQ(r.output, kBanner);
  EXPECT_EQ(r.exitCode, 3);  // nothing selected
}

TEST_F(CommandLineTest, OutputDirectoryParameters) {
  std::filesystem::create_directories(work() / "OUT");
  std::filesystem::create_directories(work() / "OUT2");
  // One archive serves each case. Its single entry holds five bytes, the size that the progress
  // line must show.
  const ArchiveBuilder archive = ArchiveBuilder().Stored("A.TXT", "hello").End();
  struct Case {
    std::vector<std::string> args;
    std::string path;      // as the progress line shows it
    std::string hostFile;  // where it lands, below C:\WORK
  };
  const std::vector<Case> cases = {
      {{"OUT"}, "OUT\\A.TXT", "OUT/A.TXT"},
      {{"OUT\\"}, "OUT\\A.TXT", "OUT/A.TXT"},
      {{"C:\\WORK\\OUT"}, "C:\\WORK\\OUT\\A.TXT", "OUT/A.TXT"},
      {{"C:\\WORK\\OUT\\"}, "C:\\WORK\\OUT\\A.TXT", "OUT/A.TXT"},
      {{"out"}, "out\\A.TXT", "OUT/A.TXT"},            // never upper-cased
      {{"OUT", "OUT2"}, "OUT2\\A.TXT", "OUT2/A.TXT"},  // the last wins; the first is no spec
  };
  for (const Case& c : cases) {
    const RunResult r = RunOn(archive, c.args);
    EXPECT_EQ(r.output, kBanner + Extracted(c.path, 5)) << c.args.back();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Get(c.hostFile), "hello") << c.args.back();
    // The first five cases all write OUT/A.TXT. If it stayed, the next run would ask about
    // overwriting, take Enter as no, and print something other than the expected line.
    std::filesystem::remove(work() / c.hostFile);
  }
  // Checked once after the loop: no case let the entry fall into the working directory instead of
  // the directory named.
  EXPECT_FALSE(Has("A.TXT"));
}

// A parameter with a wildcard is always a file specification, even where it would find a
// directory: the output path is used as written, so it could never work as one.
TEST_F(CommandLineTest, WildcardParametersAreNeverTheOutputDirectory) {
  std::filesystem::create_directories(work() / "OUT");
  // DOCS and OUT stand in the working directory as bait: D* and O?T below would find them if a
  // wildcard parameter were ever tried as a directory.
  std::filesystem::create_directories(work() / "DOCS");
  std::filesystem::create_directories(work() / "OUT" / "DOCS");
  const ArchiveBuilder archive =
      ArchiveBuilder().Stored("A.TXT", "a").Stored("DOCS\\B.TXT", "bb").End();
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // OUT is the output directory in each case and the rest must act as specifications. A bare *
  // does not select A.TXT, which has an extension, and DOCS\B.TXT comes out only where a
  // specification names its directory. In the last case O?T matches no entry and A.* does the
  // selecting; taken as a directory, O?T would have replaced OUT.
  const std::vector<Case> cases = {
      {{"OUT", "*.*", "DOCS\\*.*"}, Extracted("OUT\\A.TXT", 1) + Extracted("OUT\\DOCS\\B.TXT", 2)},
      {{"OUT", "*"}, ""},
      {{"OUT", "D*"}, ""},
      {{"OUT", "?"}, ""},
      {{"OUT", "O?T", "A.*"}, Extracted("OUT\\A.TXT", 1)},
  };
  for (const Case& c : cases) {
    const RunResult r = RunOn(archive, c.args);
    EXPECT_EQ(r.output, kBanner + c.output) << c.args.back();
    EXPECT_FALSE(Has("A.TXT")) << c.args.back();
    // Cases that select nothing leave no file here; remove then just returns false, so both calls
    // can run after each case.
    std::filesystem::remove(work() / "OUT" / "A.TXT");
    std::filesystem::remove(work() / "OUT" / "DOCS" / "B.TXT");
  }
}

TEST_F(CommandLineTest, SlashSeparatesAsBackslashDoes) {
  std::filesystem::create_directories(work() / "out" / "APT");
  const ArchiveBuilder archive = ArchiveBuilder()
                                     .Stored("A.TXT", "a")
                                     .Stored("APT/X.TXT", "x")
                                     .Stored("APT\\Y.TXT", "y")
                                     .End();
  // A trailing "/" names the directory, as tab completion writes it.
  RunResult r = RunOn(archive, {"out/"});
  // With no specification given, *.* applies, and it selects only the entry that lies in no
  // directory. The two APT entries stay behind.
  EXPECT_EQ(r.output, kBanner + Extracted("out\\A.TXT", 1));
  // In specifications and in stored names alike.
  r = RunOn(archive, {"out/", "apt/*.*"});
  EXPECT_EQ(r.output, kBanner + Extracted("out\\APT/X.TXT", 1) + Extracted("out\\APT\\Y.TXT", 1));
  EXPECT_EQ(Get("out/APT/X.TXT"), "x");
  EXPECT_EQ(Get("out/APT/Y.TXT"), "y");
}

TEST_F(CommandLineTest, HelpAndVersion) {
  RunResult r = Run({"--help"});
  EXPECT_EQ(r.output, kBanner + kUsage);
  EXPECT_EQ(r.exitCode, 0);
  for (const char* help : {"-h", "/?"}) {
    r = Run({help});
    EXPECT_EQ(r.output, kBanner + kUsage) << help;
    EXPECT_EQ(r.exitCode, 0) << help;
  }
  r = Run({"--version"});
  EXPECT_EQ(r.output, kBanner);
  EXPECT_EQ(r.exitCode, 0);
  // Anywhere else they are names like any other.
  r = Run({"--help", "OUT"});
  // With a second parameter, --help is taken as the archive name, and no such file exists.
  EXPECT_EQ(r.output, kBanner + "File Not Found\r\n");
}

// When nothing was selected, one line on standard error says why; standard output and the
// exit code stay those of a walk that selected nothing.
TEST_F(CommandLineTest, NothingSelectedSaysWhyOnStandardErrorOnly) {
  std::filesystem::create_directories(work() / "OUT");
  ArchiveBuilder inDirectories;
  // More than a thousand entries, so that the message must group the digits: 1,234. None lies at
  // the top level, which is what picks the "all lie in directories" wording.
  for (int i = 0; i < 1234; ++i) inDirectories.Stored("DOC\\F" + std::to_string(i), "x");
  inDirectories.End();
  const ArchiveBuilder mixed = ArchiveBuilder().Stored("A.TXT", "a").Stored("D/B.TXT", "b").End();
  struct Case {
    ArchiveBuilder archive;
    std::vector<std::string> args;
    std::string why;
  };
  // The cases go through the reasons in turn: a parameter without wildcards that is no directory,
  // shown in upper case and without its trailing backslash; entries that all lie in directories,
  // with the first one's directory as the example and a singular form for one entry;
  // specifications that match nothing; and no entries at all. In the second case SUB is named
  // although *.EXE comes before it.
  const std::vector<Case> cases = {
      {mixed, {"nonexist_out"}, "nothing selected; NONEXIST_OUT is no directory, so it was taken "
                                "as a file specification"},
      {mixed, {"OUT", "*.EXE", "sub\\"}, "nothing selected; SUB is no directory, so it was "
                                         "taken as a file specification"},
      {inDirectories, {"OUT"}, "nothing selected by *.*; the archive's 1,234 entries all lie in "
                               "directories (name them, e.g. DOC\\*.*, or use vyxa -x)"},
      {ArchiveBuilder().Stored("usr/share/X", "x").End(), {"*"},
       "nothing selected by *; the archive's 1 entry lies in a directory (name them, e.g. "
       "usr\\share\\*.*, or use vyxa -x)"},
      {mixed, {"OUT", "*.EXE", "?"}, "nothing selected by *.EXE ?; it matches none of the "
                                     "archive's 2 entries"},
      {ArchiveBuilder().End(), {}, "nothing selected; the archive holds no entries"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunOn(c.archive, c.args);
    EXPECT_EQ(r.output, kBanner) << c.why;
    EXPECT_EQ(r.exitCode, 3) << c.why;
    // Standard error ends its line with a plain LF, unlike the CR LF of standard output.
    EXPECT_EQ(r.errors, "vyxo: " + c.why + "\n");
  }
  // Nothing is said where something was selected, or the walk did not end well.
  for (const ArchiveBuilder& archive : {mixed, ArchiveBuilder().Stored("D\\A", "a")}) {
    // From the first archive *.* selects A.TXT. From the second it selects nothing, but that
    // archive has no end signature, so the walk did not end well and no reason is given.
    const RunResult r = RunOn(archive, {"OUT"});
    EXPECT_EQ(r.errors, "");
  }
}

TEST_F(CommandLineTest, WorkingDirectoryOnNoDriveIsAnError) {
  TempDir elsewhere;
  Put("ARC.VYX", ArchiveBuilder().Stored("A.TXT", "a").End().bytes());
  // Each directory has its own ARC.VYX with a different entry. B.TXT turning up anywhere would
  // mean that the program had opened the archive outside drive C:.
  elsewhere.Write("ARC.VYX", ArchiveBuilder().Stored("B.TXT", "b").End().bytes());
  RunOptions options;
  options.workingDirectory = elsewhere.path();
  // Only C: is set up, and the working directory lies outside it, so no DOS path can name it.
  options.environment = {{"DOS_DRIVE_C", drive.path().string()}};
  const RunResult r = RunProgram("vyxo", {"ARC"}, options);
  EXPECT_EQ(r.output, kBanner + "The working directory is on no DOS drive.\r\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(elsewhere.Exists("B.TXT"));
  EXPECT_FALSE(drive.Exists("B.TXT"));
}

TEST_F(CommandLineTest, AnOrdinaryFileIsASpecificationNotADirectory) {
  Put("B.TXT", "old");
  const RunResult r =
      RunOn(ArchiveBuilder().Stored("A.TXT", "a").Stored("B.TXT", "b").End(), {"B.TXT"});
  // Only B.TXT is selected; with no terminal the question is answered by Enter: no.
  EXPECT_EQ(r.output, kBanner + "WARNING: B.TXT already exists.  Overwrite (Y/N)? \r\r\n");
  EXPECT_EQ(Get("B.TXT"), "old");
  EXPECT_FALSE(Has("A.TXT"));
}

TEST_F(CommandLineTest, TrailingBackslashOfAMissingDirectoryLeavesASpecification) {
  const RunResult r =
      RunOn(ArchiveBuilder().Stored("A.TXT", "a").Stored("SUB", "sub").End(), {"SUB\\"});
  EXPECT_EQ(r.output, kBanner + Extracted("SUB", 3));
  EXPECT_EQ(Get("SUB"), "sub");
  EXPECT_FALSE(Has("A.TXT"));
}

TEST_F(CommandLineTest, WildcardSpecificationsSelect) {
  const RunResult r =
      RunOn(ArchiveBuilder().Stored("A.TXT", "a").Stored("B.BIN", "b").Stored("C.TXT", "c").End(),
            {"*.TXT"});
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 1) + Extracted("C.TXT", 1));
  EXPECT_FALSE(Has("B.BIN"));
}

TEST_F(CommandLineTest, OnlyTheFirstTwentySpecificationsCount) {
  std::vector<std::string> specs;
  // Plain names without wildcards, each matching at most one entry, so each extracted file shows
  // that its own specification was kept.
  for (int i = 1; i <= 22; ++i) specs.push_back("X" + std::to_string(i) + ".TXT");
  // Entries for the first and the last specification that count, and for the two after them:
  // X20.TXT must come out and X21.TXT must not.
  const RunResult r = RunOn(ArchiveBuilder()
                                .Stored("X1.TXT", "1")
                                .Stored("X20.TXT", "20")
                                .Stored("X21.TXT", "21")
                                .Stored("X22.TXT", "22")
                                .End(),
                            specs);
  EXPECT_EQ(r.output, kBanner + Extracted("X1.TXT", 1) + Extracted("X20.TXT", 2));
  EXPECT_FALSE(Has("X21.TXT"));
  EXPECT_FALSE(Has("X22.TXT"));
}

TEST_F(CommandLineTest, BufferMemory) {
  const ArchiveBuilder archive = ArchiveBuilder().Stored("A.TXT", "a").End();
  const std::string refused =
      kBanner + Fatal("Not enough memory available to allocate I/O buffers!");
  // Each buffer is 513 paragraphs: 16 KiB (1024 paragraphs) holds one, not both.
  for (const char* kb : {"8", "16"}) {
    RunOptions options;
    // Two buffers need 1026 paragraphs. 8 KiB is 512, one short of even the first buffer; 16 KiB
    // is 1024, two short of both.
    options.environment = {{"DOS_MEMORY_KB", kb}};
    const RunResult r = RunOn(archive, {}, options);
    EXPECT_EQ(r.output, refused) << kb;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(Has("A.TXT"));
  }
  RunOptions options;
  // 17 KiB is 1088 paragraphs: both buffers fit and 62 are left, enough for a stored entry.
  options.environment = {{"DOS_MEMORY_KB", "17"}};
  EXPECT_EQ(RunOn(archive, {}, options).output, kBanner + Extracted("A.TXT", 1));
}

}  // namespace
}  // namespace vyxtest

namespace vyxtest {
namespace {

// The exit code says how the run went, whatever it printed.
TEST_F(CommandLineTest, ExitCodes) {
  // Builds a four-byte entry that differs from an intact one only in its method or its CRC, so the
  // exit code can be put down to that one change.
  const auto entry = [](std::uint16_t method, bool wrongCrc) {
    EntrySpec e;
    e.name = "E.TXT";
    e.data = "data";
    e.method = method;
    if (wrongCrc) {
      e.crcGiven = true;
      e.crc = 0x12345678u;
    }
    return e;
  };
  struct Case {
    const char* what;
    ArchiveBuilder archive;
    std::vector<std::string> args;
    int code;
    // In KiB. Cases that leave it out get ample memory; the two that set it are about running
    // short, at the buffers (8) or later at the expanding (17).
    std::string memoryKb = "600";
  };
  // 0 means that no entry had trouble, even if the user declined to overwrite; 1 that some entry
  // did while the walk went on; 2 that the run broke off or never began, even after A.TXT came
  // out; 3 that nothing was selected. The unsafe name needs its ..\*.* because *.* does not select
  // names with a directory. The long name has 80 characters.
  const std::vector<Case> cases = {
      {"every entry intact", ArchiveBuilder().Stored("A.TXT", "a").End(), {}, 0},
      {"left alone at the answer", ArchiveBuilder().Stored("OLD.TXT", "new").End(), {}, 0},
      {"a CRC warning", ArchiveBuilder().Add(entry(0, true)).End(), {}, 1},
      {"an unknown method", ArchiveBuilder().Add(entry(6, false)).End(), {}, 1},
      {"not enough memory to expand", ArchiveBuilder().Add(entry(1, false)).End(), {}, 1, "17"},
      {"an unsafe name", ArchiveBuilder().Stored("..\\UP.TXT", "u").End(), {"*.*", "..\\*.*"}, 1},
      {"a name too long", ArchiveBuilder().Stored(std::string(77, 'L') + ".TX", "l").End(), {}, 1},
      {"one damaged entry among intact ones",
       ArchiveBuilder().Stored("A.TXT", "a").Add(entry(0, true)).Stored("B.TXT", "b").End(),
       {},
       1},
      {"a damaged header", ArchiveBuilder().Stored("A.TXT", "a").Raw("\x11\x11\x22\x22"), {}, 2},
      {"no memory for the buffers", ArchiveBuilder().Stored("A.TXT", "a").End(), {}, 2, "8"},
      {"an empty archive", ArchiveBuilder().End(), {}, 3},
      {"no entry matches", ArchiveBuilder().Stored("A.TXT", "a").End(), {"*.BIN"}, 3},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty directory, since an A.TXT left by an earlier one would bring
    // up the overwrite question. OLD.TXT is put back for the case that wants that question, where
    // Enter means no.
    std::filesystem::remove_all(work());
    std::filesystem::create_directory(work());
    Put("OLD.TXT", "old");
    RunOptions options;
    options.environment = {{"DOS_MEMORY_KB", c.memoryKb}};
    const RunResult r = RunOn(c.archive, c.args, options);
    EXPECT_EQ(r.exitCode, c.code) << c.what << "\n" << r.output;
  }
  EXPECT_EQ(Get("OLD.TXT"), "old");
  // The two runs that walk no archive: one that is missing is an error, while asking for help is a
  // success.
  EXPECT_EQ(Run({"not-there"}).exitCode, 2);
  EXPECT_EQ(Run({"--help"}).exitCode, 0);
}

}  // namespace
}  // namespace vyxtest
