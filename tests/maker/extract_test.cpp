// vyxa -x: entries chosen by pattern, standard output, the overwrite policy without a terminal,
// and names that would write outside the directory. (Trees of every method with their dates:
// levels_test.)
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Vyxa;
using vyxtest::ArchiveBuilder;
using vyxtest::TempDir;

// Takes its own copy, so the caller's list keeps its order. Directory iteration has no specified
// order, so a list must pass through here before it can be compared with a fixed one. The order is
// by byte value: "DOCS/B.DAT" comes before "Docsetc.TXT" because 'O' is less than 'o'.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The files below a directory, as relative paths.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  // A run that extracts nothing may leave no directory at all. That counts as no files, where the
  // iterator would throw on a missing root.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_directory follows links, so a link to a directory is left out, and by default the
    // iterator does not descend into it. A link to a file is listed like a file. Empty directories
    // do not show up in the result.
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
  }
  return Sorted(files);
}

TEST(VyxaExtract, PatternsChooseEntries) {
  TempDir dir;
  // Docsetc.TXT begins with the same letters as the directory, apart from case. It shows that the
  // pattern "docs" selects by whole path component and not by prefix.
  dir.Write("A.VYX", ArchiveBuilder()
                         .Stored("DOCS\\A.TXT", "a")
                         .Stored("DOCS\\B.DAT", "b")
                         .Stored("TOP.TXT", "top")
                         .Stored("Docsetc.TXT", "c")
                         .End()
                         .bytes());
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> extracted;
    int exitCode;
  };
  // Expected lists are in the byte order that Sorted gives, not in the archive's order.
  const std::vector<Case> cases = {
      {{}, {"DOCS/A.TXT", "DOCS/B.DAT", "Docsetc.TXT", "TOP.TXT"}, 0},
      {{"*.TXT"}, {"DOCS/A.TXT", "Docsetc.TXT", "TOP.TXT"}, 0},  // "*" reaches into directories
      {{"docs"}, {"DOCS/A.TXT", "DOCS/B.DAT"}, 0},  // a directory selects what is below it
      {{"DOCS/?.DAT", "top.txt"}, {"DOCS/B.DAT", "TOP.TXT"}, 0},
      {{"TOP.TXT", "NONE*"}, {"TOP.TXT"}, 1},  // a pattern that matches nothing is reported
  };
  for (const Case& c : cases) {
    // Files left by the case before would be counted as extracted by this one.
    fs::remove_all(dir.path() / "OUT");
    std::vector<std::string> args = {"-x", "-d", "OUT", "A.VYX"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const auto r = Vyxa(dir, args);
    // names[0] does not exist for the case without patterns, so that case needs a label of its
    // own.
    const std::string what = c.names.empty() ? "(none)" : c.names[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << r.errors;
    EXPECT_EQ(FilesBelow(dir.path() / "OUT"), c.extracted) << what;
    if (c.exitCode != 0) {
      // The message is fixed to NONE*, the pattern of the one case that expects a failure. Another
      // failing case would need its expected message in the table.
      EXPECT_NE(r.errors.find("NONE*: no entry matches"), std::string::npos) << r.errors;
    }
  }
}

TEST(VyxaExtract, ToStandardOutput) {
  TempDir dir;
  // The stored checksum is set by hand, so the data can be read in full and the entry fails only
  // when the CRC is compared at the end.
  vyxtest::EntrySpec bad;
  bad.name = "BAD.TXT";
  bad.data = "damaged";
  bad.crcGiven = true;
  bad.crc = 1;
  dir.Write("A.VYX", ArchiveBuilder()
                         .Stored("ONE.TXT", "one,")
                         .Stored("SKIP.TXT", "skip,")
                         .Stored("SUB\\TWO.TXT", "two")
                         .Add(bad)
                         .End()
                         .bytes());
  // "*O*" picks ONE.TXT and SUB\TWO.TXT; SKIP.TXT and BAD.TXT have no O. The contents follow each
  // other with nothing added, "one," and "two" giving "one,two", so a name or line break printed
  // between them would fail the comparison.
  auto r = Vyxa(dir, {"-xp", "A.VYX", "*O*"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "one,two");
  EXPECT_EQ(r.errors, "");
  // The archive is still the only file, so nothing was also written to disk on the way to standard
  // output.
  EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{"A.VYX"});

  // What a damaged entry decodes to still comes out; the verdict follows.
  r = Vyxa(dir, {"--extract", "--to-stdout", "A.VYX", "BAD.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "damaged");
  EXPECT_NE(r.errors.find("BAD.TXT: CRC error"), std::string::npos) << r.errors;
}

TEST(VyxaExtract, OverwritePolicyWithoutATerminal) {
  TempDir dir;
  dir.Write("A.VYX", ArchiveBuilder().Stored("A.TXT", "new").Stored("B.TXT", "b").End().bytes());
  struct Case {
    std::vector<std::string> options;
    const char* after;
    int exitCode;
    const char* message;
  };
  // The -n message is the beginning of the default one, so finding it does not tell the two apart.
  // The longer text in the last row is what shows that the default got as far as wanting to ask.
  const std::vector<Case> cases = {
      {{"-o"}, "new", 0, nullptr},
      {{"-n"}, "old", 1, "A.TXT: exists, not replaced"},
      {{}, "old", 1, "A.TXT: exists, not replaced (no terminal to ask"},
  };
  for (const Case& c : cases) {
    // Each case starts with A.TXT in the way and B.TXT absent. Without the removal, a B.TXT from
    // the case before would pass for one extracted now.
    dir.Write("OUT/A.TXT", "old");
    fs::remove(dir.path() / "OUT/B.TXT");
    std::vector<std::string> args = {"-x", "-d", "OUT", "A.VYX"};
    // Options go in just after "-x", ahead of "-d". An empty list inserts nothing and leaves the
    // default policy.
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    const auto r = Vyxa(dir, args);
    const std::string what = c.options.empty() ? "(default)" : c.options[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << r.errors;
    EXPECT_EQ(dir.Read("OUT/A.TXT"), c.after) << what;
    EXPECT_EQ(dir.Read("OUT/B.TXT"), "b") << what;  // the others still come out
    if (c.message != nullptr) {
      EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    }
    EXPECT_EQ(FilesBelow(dir.path() / "OUT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  }
}

// Each entry fails in a different way: a wrong checksum, a method that is not known, a write cut
// short and a directory in the way. One run covers them, which also shows that a failure does not
// end the extraction.
TEST(VyxaExtract, NothingBadTakesAFilesPlace) {
  TempDir dir;
  vyxtest::EntrySpec bad;
  bad.name = "A.TXT";
  bad.data = "damaged";
  bad.crcGiven = true;
  bad.crc = 1;
  vyxtest::EntrySpec unknown;
  unknown.name = "B.TXT";
  unknown.data = "?";
  unknown.method = 6;
  dir.Write("A.VYX", ArchiveBuilder()
                         .Add(bad)
                         .Add(unknown)
                         .Stored("C.TXT", std::string(100000, 'c'))
                         .Stored("SUB", "a file where a directory is")
                         .End()
                         .bytes());
  dir.Write("OUT/A.TXT", "good");
  dir.Write("OUT/B.TXT", "good");
  dir.Write("OUT/C.TXT", "good");
  dir.Write("OUT/SUB/KEEP", "inside a directory");
  vyxtest::RunOptions limited;
  // The limit lies between the sizes: C.TXT with its 100000 bytes fails part way through, while
  // the other entries are far too short to reach it.
  limited.fileSizeLimit = 50000;  // C.TXT cannot be written in full
  // With -o, replacing is permitted, so a "good" that survives is owed to the failed entry and not
  // to the overwrite policy.
  const auto r = Vyxa(dir, {"-xo", "-d", "OUT", "A.VYX"}, limited);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("A.TXT: CRC error, not extracted"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("B.TXT: unknown method 6"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("C.TXT: cannot write"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("SUB: is a directory, not replaced"), std::string::npos) << r.errors;
  for (const char* name : {"OUT/A.TXT", "OUT/B.TXT", "OUT/C.TXT"})
    EXPECT_EQ(dir.Read(name), "good");
  // No temporary file is left behind.
  EXPECT_EQ(FilesBelow(dir.path() / "OUT"),
            (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "SUB/KEEP"}));
}

TEST(VyxaExtract, TheArchiveBeingReadIsNeverReplacedByAnyOfItsNames) {
  // An entry of the archive's own name, or of another name of it (a hard link), with -o.
  for (const char* name : {"X.VYX", "H.VYX"}) {
    TempDir dir;
    const std::string archive =
        ArchiveBuilder().Stored(name, "one line\n").Stored("AFTER.TXT", "after").End().bytes();
    dir.Write("X.VYX", archive);
    // H.VYX is the same file under a second name, so comparing the entry's name with the archive
    // name on the command line would not catch it.
    fs::create_hard_link(dir.path() / "X.VYX", dir.path() / "H.VYX");
    // No -d is given, so entries land beside the archive, where their names meet it.
    const auto r = Vyxa(dir, {"-xo", "X.VYX"});
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_NE(r.errors.find(std::string("vyxa: ") + name + ": is the archive being read, not "
                            "replaced"),
              std::string::npos)
        << r.errors;
    // Both names are read back. A new file renamed over H.VYX would leave X.VYX with its old
    // bytes, so checking one name would not be enough.
    EXPECT_EQ(dir.Read("X.VYX"), archive) << name;
    EXPECT_EQ(dir.Read("H.VYX"), archive) << name;
    EXPECT_EQ(dir.Read("AFTER.TXT"), "after") << name;  // the entries after it still come out
  }
}

TEST(VyxaExtract, NothingIsWrittenOutsideTheDirectory) {
  const std::string kLongName = "SUB\\" + std::string(80, 'L');
  TempDir base;
  base.Write("outside/victim.txt", "victim");
  // The climbing names are told apart by where they end. OK\..\FINE.TXT goes one down and one up
  // and stays in the directory, while A\..\..\UP2.TXT goes one down and two up and ends outside
  // it.
  base.Write("archive/A.VYX", ArchiveBuilder()
                                  .Stored("\\ABS.TXT", "absolute")
                                  .Stored("/ABS2.TXT", "absolute")
                                  .Stored("C:DRIVE.TXT", "drive")
                                  .Stored("..\\UP.TXT", "climbs")
                                  .Stored("A\\..\\..\\UP2.TXT", "climbs")
                                  .Stored("A/../../outside/victim.txt", "climbs")
                                  .Stored("LINK\\IN.TXT", "through a link")
                                  .Stored("DIR\\LINK\\IN2.TXT", "through a deeper link")
                                  .Stored("victim.txt", "through the file's own link")
                                  .Stored("OK\\..\\FINE.TXT", "stays inside")
                                  .Stored(kLongName, "longer than a DOS path, harmless here")
                                  .End()
                                  .bytes());
  fs::create_directories(base.path() / "out/DIR");
  // A relative link target is resolved from the directory that holds the link. From out, one step
  // up reaches the base; from out/DIR it takes two.
  fs::create_directory_symlink("../outside", base.path() / "out/LINK");
  fs::create_directory_symlink("../../outside", base.path() / "out/DIR/LINK");
  fs::create_symlink("../outside/victim.txt", base.path() / "out/victim.txt");
  const auto outsideBefore = vyxtest::Snapshot(base.path() / "outside");
  const auto archiveBefore = vyxtest::Snapshot(base.path() / "archive");

  // -n has to run first: -o turns the planted victim.txt link into a plain file, and the check
  // that -n keeps the link would then find none.
  for (const char* policy : {"-n", "-o"}) {
    const auto r = Vyxa(base, {"-v", "-x", policy, "-d", "out", "archive/A.VYX"});
    EXPECT_EQ(r.exitCode, 1) << policy;
    for (const char* refused :
         {"/ABS.TXT: refused", "/ABS2.TXT: refused", "C:DRIVE.TXT: refused", "../UP.TXT: refused",
          "A/../../UP2.TXT: refused", "A/../../outside/victim.txt: refused",
          "LINK/IN.TXT: refused: LINK is a symbolic link",
          "DIR/LINK/IN2.TXT: refused: DIR/LINK is a symbolic link"}) {
      EXPECT_NE(r.errors.find(refused), std::string::npos) << policy << " " << refused << "\n"
                                                           << r.errors;
    }
    EXPECT_EQ(vyxtest::Snapshot(base.path() / "outside"), outsideBefore) << policy;
    EXPECT_EQ(vyxtest::Snapshot(base.path() / "archive"), archiveBefore) << policy;
    EXPECT_EQ(base.Read("out/FINE.TXT"), "stays inside");
    EXPECT_TRUE(base.Exists("out/SUB/" + std::string(80, 'L')));
    // -n keeps the planted link; -o replaces the link itself, never what it points to.
    const bool replaced = std::string(policy) == "-o";
    EXPECT_EQ(fs::is_symlink(base.path() / "out/victim.txt"), !replaced) << policy;
    if (replaced) {
      EXPECT_EQ(base.Read("out/victim.txt"), "through the file's own link");
    }
  }
  // A name that climbs one level out of "out", such as ..\UP.TXT, would land here beside it, where
  // neither snapshot looks.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(base.path())) {
    top.push_back(e.path().filename().string());
  }
  EXPECT_EQ(Sorted(top), (std::vector<std::string>{"archive", "out", "outside"}));
}

// A file that appears while an entry is expanded: the preloaded hook makes it the moment
// vyxa creates its temporary file, after the look that found no file of the name. Under -n,
// and with no terminal to ask, it is never replaced.
TEST(VyxaExtract, AFileThatAppearsMeanwhileIsNeverReplacedUnasked) {
  TempDir dir;
  const std::string data = vyxtest::Pattern(5000, 9);
  dir.Write("A.VYX",
            ArchiveBuilder().Stored("BIG.BIN", data).Stored("NEXT.TXT", "next").End().bytes());
  // The empty second policy passes no option, which leaves the default of asking.
  for (const std::vector<std::string>& policy : {std::vector<std::string>{"-n"}, {}}) {
    const std::string what = policy.empty() ? "(no terminal)" : policy[0];
    fs::remove_all(dir.path() / "OUT");
    fs::create_directory(dir.path() / "OUT");
    std::vector<std::string> args = {"-x", "-d", "OUT", "A.VYX"};
    args.insert(args.begin() + 1, policy.begin(), policy.end());
    // The last two parts of the hook are the name of the file it makes and its contents, so
    // reading "racer" back shows that the file which appeared is still in place.
    const auto r = Vyxa(dir, args,
                        vyxtest::Hooked({{"VYX_HOOK", "create:" + vyxtest::TemporaryPattern() +
                                                          ":file:BIG.BIN:racer"}}));
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_EQ(dir.Read("OUT/BIG.BIN"), "racer") << what;
    EXPECT_NE(r.errors.find("BIG.BIN: exists, not replaced"), std::string::npos) << r.errors;
    EXPECT_EQ(dir.Read("OUT/NEXT.TXT"), "next") << what;
    // The exact list also rules out a temporary file left over from the entry that lost its place.
    EXPECT_EQ(FilesBelow(dir.path() / "OUT"), (std::vector<std::string>{"BIG.BIN", "NEXT.TXT"}))
        << what;
  }
}

}  // namespace

namespace {

TEST(VyxaExtract, DirectoriesHeldOpenStillRefuseEveryLink) {
  // Entries go back and forth between directories, deeper and up again; a link planted below a
  // directory already entered, and one beside it, are refused all the same.
  TempDir base;
  fs::create_directories(base.path() / "outside");
  fs::create_directories(base.path() / "out/B/C");
  // The link lies in out/B/C, so three steps up lead to the base and its outside directory.
  fs::create_directory_symlink("../../../outside", base.path() / "out/B/C/L");
  fs::create_directory_symlink("../outside", base.path() / "out/Q");
  // B\C is entered by Y.TXT and D by W.TXT before the link L in B\C is met, so the refusal has to
  // work below directories already in use. The entries after each refused one show that the walk
  // finds its place again, up to the root for T.TXT.
  base.Write("A.VYX", ArchiveBuilder()
                          .Stored("A\\X.TXT", "x")
                          .Stored("B\\C\\Y.TXT", "y")
                          .Stored("A\\Z.TXT", "z")
                          .Stored("B\\C\\D\\W.TXT", "w")
                          .Stored("B\\C\\L\\IN.TXT", "through a link below")
                          .Stored("B\\V.TXT", "v")
                          .Stored("Q\\IN.TXT", "through a link beside")
                          .Stored("B\\C\\D\\E\\U.TXT", "u")
                          .Stored("T.TXT", "t")
                          .End()
                          .bytes());
  const auto r = Vyxa(base, {"-x", "-v", "-d", "out", "A.VYX"});
  EXPECT_EQ(r.exitCode, 1) << r.errors;
  EXPECT_NE(r.errors.find("B/C/L/IN.TXT: refused: B/C/L is a symbolic link"), std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("Q/IN.TXT: refused: Q is a symbolic link"), std::string::npos)
      << r.errors;
  EXPECT_TRUE(fs::is_empty(base.path() / "outside"));
  const std::map<std::string, std::string> want = {
      {"A/X.TXT", "x"},     {"A/Z.TXT", "z"}, {"B/C/Y.TXT", "y"}, {"B/C/D/W.TXT", "w"},
      {"B/C/D/E/U.TXT", "u"}, {"B/V.TXT", "v"}, {"T.TXT", "t"}};
  for (const auto& [name, bytes] : want) EXPECT_EQ(base.Read("out/" + name), bytes) << name;
  // Each wanted file was read above, so an equal count means there is no further one.
  EXPECT_EQ(FilesBelow(base.path() / "out").size(), want.size());  // the links are no files
}

TEST(VyxaExtract, EntriesExpandedAheadComeOutAsThoseExpandedInTurn) {
  // Entries too large to be expanded ahead among small ones, a damaged one, entries not
  // selected, and a file kept (its entry expanded ahead but never taken): each comes out, or
  // not, as it would alone.
  TempDir dir;
  vyxtest::EntrySpec bad;
  bad.name = "DAMAGED.TXT";
  bad.data = "damaged";
  bad.crcGiven = true;
  bad.crc = 1;
  const std::string big = vyxtest::Pattern((1 << 20) + 5000, 9);
  ArchiveBuilder archive;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "S" + std::to_string(i) + ".TXT";
    // Entries 5, 18 and 31 get the big data, a little over 1 MiB. The rest grow from 100 bytes to
    // 38983 at i = 39, so neighbours differ in size and content and a mix-up between them would
    // show.
    const std::string bytes = i % 13 == 5 ? big : vyxtest::Pattern(100 + 997 * i, i);
    archive.Stored("D\\" + name, bytes);
    want["D/" + name] = bytes;
    if (i == 7) archive.Add(bad);
    if (i == 20) archive.Stored("SKIP\\N.TXT", "not selected");
  }
  dir.Write("A.VYX", archive.End().bytes());
  dir.Write("OUT/D/S3.TXT", "kept");
  // Replaces the archive's bytes stored for S3 in the loop: under -n the file already there has to
  // survive.
  want["D/S3.TXT"] = "kept";
  const auto r = Vyxa(dir, {"-x", "-n", "-d", "OUT", "A.VYX", "D/*", "DAMAGED.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("DAMAGED.TXT: CRC error, not extracted"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("D/S3.TXT: exists, not replaced"), std::string::npos) << r.errors;
  // Compared inside EXPECT_TRUE, so a mismatch names the file without printing a megabyte of data.
  for (const auto& [name, bytes] : want) EXPECT_TRUE(dir.Read("OUT/" + name) == bytes) << name;
  // want holds the 40 files of D and neither DAMAGED.TXT nor SKIP\N.TXT, so an equal count shows
  // that both stayed out.
  EXPECT_EQ(FilesBelow(dir.path() / "OUT").size(), want.size());
  // The lines of the files extracted, in the archive's order.
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    if (i != 3) lines += "extracted D/S" + std::to_string(i) + ".TXT\n";
  }
  // The whole output is compared, which fixes the order as well: S2 is followed by S4 and S9 by
  // S10, however early an entry was expanded. The kept and the damaged entry have no line here and
  // are reported among the errors.
  EXPECT_EQ(r.output, lines);
}

}  // namespace
