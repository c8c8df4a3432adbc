// Extracting entries, driven through the built program with its output redirected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extractor/archive/vyx_format.h"
#include "tests/extractor/driver/extractor_run.h"
#include "tests/support/vyxo_text.h"

namespace vyxtest {
namespace {

using ExtractTest = ExtractorRun;

// Byte i is (i * 7 + i / 251) mod 256, so the 8 KiB blocks of one file differ and a buffer written
// twice, dropped or out of order shows in the comparison. Byte 0 is 0 but byte 8192 is 32: 8192 *
// 7 is a multiple of 256, and 8192 / 251 gives 32.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Sizes around the output buffer: 8192 bytes go out with the last put, 8193 in two writes.
TEST_F(ExtractTest, StoredSizesAroundTheBuffer) {
  // With no data nothing passes through the buffer, yet the file must be created and get its date.
  EntrySpec empty;
  empty.name = "EMPTY.BIN";
  empty.fileDate = 0x3A21;  // 2009-01-01
  // Hour 17 is in the top five bits, minute 33 in the next six, and the low five hold 15, counted
  // in steps of two seconds.
  empty.fileTime = 0x8C2F;  // 17:33:30
  const std::string full = Bytes(8192), over = Bytes(8193), big = Bytes(3 * 8192 + 100);
  const RunResult r = RunOn(ArchiveBuilder()
                                .Add(empty)
                                .Stored("FULL.BIN", full)
                                .Stored("OVER.BIN", over)
                                .Stored("BIG.BIN", big)
                                .End());
  EXPECT_EQ(r.output, kBanner + Extracted("EMPTY.BIN", 0) + Extracted("FULL.BIN", 8192) +
                          Extracted("OVER.BIN", 8193) + Extracted("BIG.BIN", 3 * 8192 + 100));
  EXPECT_EQ(Get("EMPTY.BIN"), "");
  EXPECT_EQ(ModificationTime(work() / "EMPTY.BIN"), DosStampTime(0x3A21, 0x8C2F));
  EXPECT_TRUE(Get("FULL.BIN") == full);
  EXPECT_TRUE(Get("OVER.BIN") == over);
  EXPECT_TRUE(Get("BIG.BIN") == big);
}

TEST_F(ExtractTest, StoredCopyIgnoresUncompressedSize) {
  EntrySpec e;
  e.name = "A.TXT";
  e.data = "hello";
  e.uncompressedSizeGiven = true;
  e.uncompressedSize = 2;
  const RunResult r = RunOn(ArchiveBuilder().Add(e).Stored("B.TXT", "b").End());
  EXPECT_EQ(r.output, kBanner + Extracted("A.TXT", 5) + Extracted("B.TXT", 1));
  EXPECT_EQ(Get("A.TXT"), "hello");
}

TEST_F(ExtractTest, CrcMismatchIsReportedWithBothValues) {
  EntrySpec e;
  e.name = "A.TXT";
  e.data = "hello";
  e.crcGiven = true;
  e.crc = 0x0BADF00D;
  const RunResult r = RunOn(ArchiveBuilder().Add(e).End());
  EXPECT_EQ(r.output, kBanner + CrcWarning("A.TXT", 0x0BADF00D, "hello"));
  EXPECT_NE(r.output.find("   Stored CRC = 0BADF00Dh   Calculated CRC = "), std::string::npos);
  EXPECT_EQ(Get("A.TXT"), "hello");
}

// Large entries take the CRC of their full buffers on a thread of the extractor's own, past a
// ring of 16 buffers and in order, each entry from its own start: one entry after another, a
// wrong stored CRC among them reported with the CRC of exactly its bytes, and the entries after
// it checked from their own start.
TEST_F(ExtractTest, CrcOfLargeEntriesOneAfterAnother) {
  struct Large {
    const char* name;
    std::size_t size;
    bool wrongCrc;
  };
  const Large entries[] = {{"A.BIN", 9 * 8192 + 1, false},
                           {"B.BIN", 40 * 8192 + 17, true},
                           {"C.BIN", 40 * 8192, false},
                           {"D.BIN", 100, false},
                           {"E.BIN", 17 * 8192 + 4000, true}};
  ArchiveBuilder archive;
  std::string expected = kBanner;
  std::vector<std::string> data;
  for (const Large& l : entries) {
    data.push_back(Bytes(l.size).substr(0, l.size - 1) + l.name[0]);
    EntrySpec e;
    e.name = l.name;
    e.data = data.back();
    if (l.wrongCrc) {
      e.crcGiven = true;
      e.crc = 0x0BADF00D;
      expected += CrcWarning(l.name, e.crc, e.data);
    } else {
      expected += Extracted(l.name, static_cast<std::uint32_t>(l.size));
    }
    archive.Add(e);
  }
  const RunResult r = RunOn(archive.End());
  EXPECT_EQ(r.output, expected);
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_TRUE(Get(entries[i].name) == data[i]);
}

// The archive ends inside the data: the bytes that are there come out and no others, the CRC
// (of the whole entry) fails, and the walk ends without a further message, as one that did not
// reach the archive's end (exit code 2).
TEST_F(ExtractTest, DataCutOffByTheEndOfTheArchive) {
  const std::string data = "0123456789";
  EntrySpec e;
  e.name = "CUT.BIN";
  e.data = data.substr(0, 4);
  e.compressedSizeGiven = true;
  e.compressedSize = 10;
  e.crcGiven = true;
  e.crc = ArchiveCrc(data);
  const RunResult r = RunOn(ArchiveBuilder().Add(e));
  EXPECT_EQ(r.output, kBanner + CrcWarning("CUT.BIN", ArchiveCrc(data), "0123"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(Get("CUT.BIN"), "0123");
}

// An entry that would be written over the archive being read, by any name of it, is passed
// over before the question: the reader's file is never cut under it, and the entries after it
// still come out.
TEST_F(ExtractTest, TheArchiveItselfIsNeverAnOutputFile) {
  std::filesystem::create_directories(work() / "OUT");
  const std::string archive = ArchiveBuilder()
                                  .Stored("arc.vyx", "in place of the archive")
                                  .Stored("OUT\\SAME.VYX", "over a hard link to it")
                                  .Stored("NEXT.TXT", "next")
                                  .End()
                                  .bytes();
  Put("ARC.VYX", archive);
  ASSERT_EQ(link((work() / "ARC.VYX").c_str(), (work() / "OUT" / "SAME.VYX").c_str()), 0);
  const RunResult r = Run({"ARC", "*.*", "OUT\\*.*"});
  EXPECT_EQ(r.output, kBanner +
                          "Archive being read arc.vyx\r\nSkipping arc.vyx ...\r\n"
                          "Archive being read OUT\\SAME.VYX\r\nSkipping OUT\\SAME.VYX ...\r\n" +
                          Extracted("NEXT.TXT", 4));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Get("ARC.VYX") == archive);
  EXPECT_EQ(Get("NEXT.TXT"), "next");
}

// The output file is created before the method is found to be unknown, so it stays, empty and
// dated, with a count of 0. NEXT.TXT shows that the six bytes of data were skipped.
TEST_F(ExtractTest, UnknownMethodLeavesAnEmptyFileWithItsDate) {
  EntrySpec e;
  e.name = "M6.BIN";
  e.data = "abcdef";
  e.method = 6;
  e.fileDate = 0x2F3C;  // 2003-09-28
  e.fileTime = 0x5A4A;  // 11:18:20
  const RunResult r = RunOn(ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End());
  EXPECT_EQ(r.output, kBanner +
                          "Extracting: M6.BIN ...    Unknown compression method used on "
                          "M6.BIN\r\nSkipping M6.BIN ...\r\n done\r\n0" +
                          Extracted("NEXT.TXT", 4));
  EXPECT_EQ(Get("M6.BIN"), "");
  EXPECT_EQ(ModificationTime(work() / "M6.BIN"), DosStampTime(0x2F3C, 0x5A4A));
  EXPECT_EQ(Get("NEXT.TXT"), "next");
}

// A directory in a stored name is not created for it: the entry is given up and the walk goes on.
// NODIR\A.TXT gets a specification with its own directory, since "*.*" is there for B.TXT.
TEST_F(ExtractTest, MissingDirectoryOfTheStoredName) {
  const RunResult r = RunOn(ArchiveBuilder().Stored("NODIR\\A.TXT", "a").Stored("B.TXT", "b").End(),
                            {"NODIR\\*.*", "*.*"});
  EXPECT_EQ(r.output, kBanner +
                          "Path Not Found\r\nCould not open output file NODIR\\A.TXT!  Skipping to "
                          "next file ...\r\n" +
                          Extracted("B.TXT", 1));
  EXPECT_FALSE(Has("NODIR"));
  EXPECT_EQ(Get("B.TXT"), "b");
}

TEST_F(ExtractTest, StoredNameWithAnExistingDirectory) {
  std::filesystem::create_directories(work() / "SUB");
  const RunResult r = RunOn(ArchiveBuilder().Stored("SUB\\A.TXT", "a").End(), {"SUB\\*.*"});
  EXPECT_EQ(r.output, kBanner + Extracted("SUB\\A.TXT", 1));
  // The stored name uses a backslash, but the file is read back through a host path, hence the
  // slash.
  EXPECT_EQ(Get("SUB/A.TXT"), "a");
}

// With no terminal a key read gives Enter: every question is answered no.
TEST_F(ExtractTest, ExistingFileOrDirectoryIsNotReplacedWithoutAYes) {
  Put("A.TXT", "old");
  std::filesystem::create_directories(work() / "D.TXT");
  const RunResult r = RunOn(
      ArchiveBuilder().Stored("A.TXT", "new").Stored("D.TXT", "d").Stored("C.TXT", "c").End());
  // The first carriage return is the echo of the Enter key, the second belongs to the line break.
  // An entry answered with no prints no "Extracting" row and no count.
  EXPECT_EQ(r.output, kBanner + "WARNING: A.TXT already exists.  Overwrite (Y/N)? \r\r\n" +
                          "WARNING: D.TXT already exists.  Overwrite (Y/N)? \r\r\n" +
                          Extracted("C.TXT", 1));
  EXPECT_EQ(Get("A.TXT"), "old");
}

TEST_F(ExtractTest, UnsafeNamesArePassedOver) {
  // Each unsafe name is selected by a specification of its own; the walk goes on after it.
  const std::string deep = [] {
    // Each round is 7 characters, so 11 make 77. With "..Z.TXT" the name has 84; as written it
    // stays in the current directory, but its first 79 characters end in "..", which leads out of
    // it.
    std::string s;
    for (int i = 0; i < 11; ++i) s += "BBB\\..\\";  // 77 characters that stay at the start
    return s + "..Z.TXT";  // DOS keeps 79 characters: the last component becomes ".."
  }();
  // The names cover a root path with either separator, a drive letter, and climbing above the
  // start at once or after going down one level.
  const std::vector<std::string> names = {"\\ABS.TXT",  "/ABS.TXT",       "C:X.TXT",
                                          "..\\UP.TXT", "A/../../UP.TXT", "SUB\\..\\..\\UP.TXT",
                                          deep};
  ArchiveBuilder archive;
  for (const auto& n : names) archive.Stored(n, "evil");
  archive.Stored("SUB\\..\\OK.TXT", "fine").End();
  std::vector<std::string> specs = names;
  specs.push_back("*.*");
  const RunResult r = RunOn(archive, specs);
  std::string expected = kBanner;
  // Messages are expected in archive order, which is also the order of `names`.
  for (const auto& n : names)
    expected += "Unsafe file name " + n + "\r\nSkipping " + n + " ...\r\n";
  expected += Extracted("SUB\\..\\OK.TXT", 4);
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Get("OK.TXT"), "fine");  // SUB need not exist: the path folds to OK.TXT
  // The root of the drive is one level above C:\WORK, where the absolute and the climbing names
  // would land. C:X.TXT is relative to the current directory, so X.TXT is looked for in both
  // places.
  EXPECT_FALSE(drive.Exists("ABS.TXT"));
  EXPECT_FALSE(drive.Exists("X.TXT"));
  EXPECT_FALSE(drive.Exists("UP.TXT"));
  EXPECT_FALSE(Has("X.TXT"));
}

// An entry with an empty name and no output directory has no file to go to.
TEST_F(ExtractTest, EmptyOutputNameIsPassedOver) {
  const RunResult r = RunOn(ArchiveBuilder().Stored("", "data").Stored("A.TXT", "a").End());
  // The two blanks after "Skipping" are those on either side of the empty name.
  EXPECT_EQ(r.output, kBanner + "Unsafe file name \r\nSkipping  ...\r\n" + Extracted("A.TXT", 1));
}

// The limit of 4096 lies inside the first buffer of 8192 bytes, so that write comes up short.
// Unlike a CRC failure, which gives exit code 1, this ends the run at once with 2: no " done", no
// count, and B.TXT is not reached.
TEST_F(ExtractTest, ShortWriteIsDiskFull) {
  RunOptions options;
  options.fileSizeLimit = 4096;
  const RunResult r = RunOn(
      ArchiveBuilder().Stored("BIG.BIN", Bytes(10000)).Stored("B.TXT", "b").End(), {}, options);
  EXPECT_EQ(r.output, kBanner + "Extracting: BIG.BIN ...    Disk Full\r\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(Has("B.TXT"));
}

// Every method end to end: the bundled real archives give back their files exactly, with their
// dates and no CRC warning; a file specification takes only the entry it names (the stored one
// among shrunk ones).
TEST_F(ExtractTest, RealArchivesOfEveryMethod) {
  const std::vector<std::string> all = {"TECT.TXT", "TEST.EXE", "TEST.JPG"};
  struct Case {
    const char* archive;
    std::vector<std::string> specs;
    std::vector<std::string> files;  // extracted, in the archive's order
  };
  const Case cases[] = {
      {"shrink", {}, all},  {"reduce1", {}, all}, {"reduce2", {}, all},
      {"reduce3", {}, all}, {"reduce4", {}, all}, {"shrink", {"TEST.JPG"}, {"TEST.JPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + (c.specs.empty() ? "" : " " + c.specs[0]));
    const std::string archive = ReadFile(DataPath(std::string("real/") + c.archive + ".vyx"));
    Put("REAL.VYX", archive);
    std::vector<std::string> args = {"real"};
    args.insert(args.end(), c.specs.begin(), c.specs.end());
    const RunResult r = Run(args);
    std::string expected = kBanner;
    for (const auto& f : c.files) {
      const std::string want = ReadFile(DataPath("real/expected/" + f));
      expected += Extracted(f, static_cast<std::uint32_t>(want.size()));
      EXPECT_TRUE(Get(f) == want) << f;
      const vyx::FixedHeader h = HeaderOf(archive, f);
      EXPECT_EQ(ModificationTime(work() / f), DosStampTime(h.fileDate, h.fileTime)) << f;
    }
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.exitCode, 0);
    for (const auto& f : all) {
      EXPECT_EQ(Has(f), std::find(c.files.begin(), c.files.end(), f) != c.files.end()) << f;
      std::filesystem::remove(work() / f);
    }
  }
}

// Without memory for an expander's tables the entry is passed over and an empty file stays;
// the walk goes on with the next entry.
TEST_F(ExtractTest, NoMemoryForTheExpanderTables) {
  Put("REAL.VYX", ReadFile(DataPath("real/reduce1.vyx")));
  // Each entry has its own method: TECT.TXT is shrunk even in the reduce1 archive, while the other
  // two are reduced. Both runs below expect this text.
  const std::string noUnshrink =
      "Extracting: TECT.TXT ...    Not enough memory available to unshrink!\r\n"
      "Skipping TECT.TXT ...\r\n done\r\n0";
  // 40 KiB: the buffers and the unreduce tables fit, the unshrink tables do not.
  RunOptions options;
  options.environment = {{"DOS_MEMORY_KB", "40"}};
  RunResult r = Run({"real"}, options);
  EXPECT_EQ(r.output,
            kBanner + noUnshrink + Extracted("TEST.EXE", 45056) + Extracted("TEST.JPG", 40372));
  EXPECT_EQ(Get("TECT.TXT"), "");
  EXPECT_TRUE(Get("TEST.JPG") == ReadFile(DataPath("real/expected/TEST.JPG")));
  // The empty TECT.TXT has to go as well, or the second run would ask about it.
  for (const char* f : {"TECT.TXT", "TEST.EXE", "TEST.JPG"}) std::filesystem::remove(work() / f);

  // Run() takes the options by value, so what it adds to them is not carried over and replacing
  // the environment is enough. At 20 KiB the unreduce tables no longer fit either, so all three
  // entries are passed over.
  options.environment = {{"DOS_MEMORY_KB", "20"}};
  r = Run({"real"}, options);
  std::string expected = kBanner + noUnshrink;
  for (const char* f : {"TEST.EXE", "TEST.JPG"}) {
    expected += std::string("Extracting: ") + f +
                " ...    Not enough memory available to unreduce!\r\nSkipping " + f +
                " ...\r\n done\r\n0";
  }
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(Get("TEST.EXE"), "");
}

}  // namespace
}  // namespace vyxtest
