// The search that walks every match, directory removal, attributes and host modes.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using platform::Dos;
using platform::DosFile;
using platform::DosSettings;
using platform::ResultCode;
using vyxtest::TempDir;

// Walk turns a whole search into a list of strings, so that names, order, attributes and the code
// of an empty search all compare in one step. The fixture's MakeDos takes the working directory,
// against which relative patterns in these tests resolve.
class SearchTest : public vyxtest::TempDriveTest {
 protected:
  // Every match of a search as "NAME attribute" (with "@" for a link), or the failing code.
  static std::vector<std::string> Walk(Dos& dos, std::string_view path, std::uint8_t mask) {
    std::vector<std::string> seen;
    Dos::SearchRecord found;
    // FindFirst fills the same record that FindNext goes on from, so the loop must pass `found` on
    // unchanged between the calls.
    ResultCode code = dos.FindFirst(path, mask, found);
    for (; code == 0; code = dos.FindNext(found)) {
      char attribute[8];
      std::snprintf(attribute, sizeof attribute, " %02X", found.attribute);
      seen.push_back(std::string(found.name.view()) + attribute + (found.link ? "@" : ""));
    }
    // The loop's last code is told only when nothing matched, which means that FindFirst itself
    // failed: "code 2", "code 3" or "code 18". After one match or more the closing code is left to
    // the check below.
    if (seen.empty()) seen.push_back("code " + std::to_string(code));
    // One call more after the end, also after a FindFirst that failed, must answer the same code
    // again.
    EXPECT_EQ(dos.FindNext(found), platform::result::kNoMoreFiles) << "stays at its end";
    return seen;
  }
};

using Names = std::vector<std::string>;

TEST_F(SearchTest, WalksEveryMatchInByteOrderWithTheMask) {
  c_.Write("W/b.txt", "");
  c_.Write("W/A.TXT", "");
  c_.Write("W/Readme", "");
  c_.Write("W/ro.txt", "");
  // Mode 0444 is seen as attribute 01. The file still matches mask 0x00, so read-only is not a bit
  // that the mask has to ask for.
  chmod((c_.path() / "W/ro.txt").c_str(), 0444);
  c_.Write("W/Sub.Txt/inner", "");
  c_.Write("W/back\\slash.txt", "");  // DOS cannot spell it: left out
  c_.Write("W/outside/t.txt", "");
  c_.Write("W/LONG/" + std::string(120, 'a'), "");
  // A link to a directory counts as a directory: it needs 0x10 in the mask and shows as "10@". The
  // dangling link below counts as an ordinary file, "20@".
  fs::create_directory_symlink(c_.path() / "W/outside", c_.path() / "W/dirlink.txt");
  fs::create_symlink(c_.path() / "W/gone", c_.path() / "W/dangling.txt");
  Dos dos = MakeDos(c_.path() / "W");
  // Byte order puts capitals first: A (41h), R (52h) and S (53h) come before b (62h). A plain name
  // that is missing gives 2, a missing directory on the way gives 3 with or without wildcards, and
  // a pattern that matches nothing in a directory that exists gives 18.
  struct Case {
    std::string_view path;
    std::uint8_t mask;
    Names seen;
  } cases[] = {
      {"*.TXT", 0x00, {"A.TXT 20", "b.txt 20", "dangling.txt 20@", "ro.txt 01"}},
      {"C:\\W\\*.txt",
       0x10,
       {"A.TXT 20", "Sub.Txt 10", "b.txt 20", "dangling.txt 20@", "dirlink.txt 10@", "ro.txt 01"}},
      {"*.*", 0x00, {"A.TXT 20", "Readme 20", "b.txt 20", "dangling.txt 20@", "ro.txt 01"}},
      {"?.t?t", 0x3F, {"A.TXT 20", "b.txt 20"}},
      // A plain name is its one entry, in the host's spelling; "." and ".." keep theirs.
      {"readme", 0x00, {"Readme 20"}},
      {"SUB.TXT", 0x10, {"Sub.Txt 10"}},
      {"SUB.TXT\\..", 0x10, {".. 10"}},
      {"DIRLINK.TXT", 0x3F, {"dirlink.txt 10@"}},
      {"SUB.TXT", 0x00, {"code 2"}},
      {"NONE", 0x3F, {"code 2"}},
      {"NODIR\\*.*", 0x3F, {"code 3"}},
      {"NODIR\\X", 0x3F, {"code 3"}},
      {"Z*", 0x3F, {"code 18"}},
      {"C:\\W\\", 0x3F, {"code 18"}},
      // Each star is widened at most once per name position: this is quick, not exponential.
      {"LONG\\*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", 0x3F, {"code 18"}},
      {"LONG\\*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a",
       0x3F,
       {std::string(120, 'a') + " 20"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(dos, c.path, c.mask), c.seen) << c.path;
}

// The set of names is fixed when the search begins, but an entry that has gone by the time its
// turn comes is passed over.
TEST_F(SearchTest, MatchesAreLookedAtAgainWhenReached) {
  c_.Write("1.txt", "");
  c_.Write("2.txt", "");
  c_.Write("3.txt", "");
  Dos dos = MakeDos(c_.path());
  Dos::SearchRecord found;
  ASSERT_EQ(dos.FindFirst("*.TXT", 0, found), 0);
  EXPECT_EQ(found.name.view(), "1.txt");
  // Deleting the match in hand and a later one: the walk goes on past both.
  ASSERT_EQ(dos.DeleteFile("1.TXT"), 0);
  // 2.txt was there at FindFirst and is the next in line, so FindNext has to skip it rather than
  // return it or stop.
  ASSERT_EQ(dos.DeleteFile("2.TXT"), 0);
  // The name sorts between 2.txt and 3.txt ('.' is 2Eh, '5' is 35h), so a directory read afresh at
  // this point would return it before 3.txt.
  c_.Write("25.txt", "");  // new since the search began: not seen
  ASSERT_EQ(dos.FindNext(found), 0);
  EXPECT_EQ(found.name.view(), "3.txt");
  EXPECT_EQ(dos.FindNext(found), platform::result::kNoMoreFiles);
}

// The codes tell the refusals apart: 5 for a directory with entries and for the root, 3 for a
// file, a missing name or a link to a directory, and 16 for the current directory.
TEST_F(SearchTest, RemoveDirectoryTakesOnlyAnEmptyDirectory) {
  c_.Write("Full/x", "");
  c_.Write("file", "");
  c_.Write("Outside/keep", "");
  fs::create_directories(c_.path() / "Empty");
  fs::create_directories(c_.path() / "Here");
  fs::create_directory_symlink(c_.path() / "Outside", c_.path() / "Link");
  // HERE is empty, so "." is refused only because it is current, not because of what it holds.
  Dos dos = MakeDos(c_.path() / "Here");
  struct Case {
    std::string_view path;
    ResultCode code;
  } cases[] = {
      {"C:\\EMPTY", 0}, {"C:\\FULL", 5}, {"C:\\FILE", 3}, {"C:\\NONE", 3},
      {"C:\\LINK", 3},  {".", 16},       {"C:\\", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(dos.RemoveDirectory(c.path), c.code) << c.path;
  // The host is looked at as well as the codes: of all the entries, EMPTY alone may be gone, and
  // neither the link nor what it leads to is touched.
  EXPECT_FALSE(fs::exists(c_.path() / "Empty"));
  EXPECT_TRUE(fs::exists(c_.path() / "Outside/keep"));
  EXPECT_TRUE(fs::is_symlink(c_.path() / "Link"));
  EXPECT_TRUE(fs::exists(c_.path() / "Here"));
}

TEST_F(SearchTest, ReadOnlyAttributeAndHostModeCarryOver) {
  c_.Write("prog", "#!/bin/sh\n");
  // 0750 has execute bits and nothing for others, so a new file is unlikely to have it by chance
  // when COPY is checked at the end.
  chmod((c_.path() / "prog").c_str(), 0750);
  Dos dos = MakeDos(c_.path());
  ASSERT_EQ(dos.SetFileAttributes("PROG", platform::attr::kReadOnly), 0);
  EXPECT_EQ(dos.FileAttributes("PROG"), platform::attr::kReadOnly);
  EXPECT_EQ(dos.DeleteFile("PROG"), platform::result::kAccessDenied);
  // Clearing read-only must also give back the write bit it took from the mode, as the copy made
  // from PROG below is expected to have 0750 again. A file with no attributes set reads back as
  // archive.
  ASSERT_EQ(dos.SetFileAttributes("PROG", 0), 0);
  EXPECT_EQ(dos.FileAttributes("PROG"), platform::attr::kArchive);
  EXPECT_EQ(dos.SetFileAttributes("NONE", 0), platform::result::kFileNotFound);

  DosFile source, target;
  dos.OpenRead(source, "PROG");
  dos.Create(target, "COPY");
  // Both files are still open here: the mode goes from one open file to the other, not by name.
  dos.CopyFileMode(source, target);
  dos.Close(source);
  dos.Close(target);
  // The first error stays until it is read, so this one check covers the open, the create, the
  // mode copy and both closes.
  EXPECT_EQ(dos.TakeResult(), 0);
  struct stat st {};
  ASSERT_EQ(stat((c_.path() / "COPY").c_str(), &st), 0);
  // 07777 drops the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
