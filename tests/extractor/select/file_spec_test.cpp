// File selection against a real DOS layer: drive C: is a temporary directory whose WORK
// subdirectory is the host working directory (so C:\WORK is current), drive D: another one
// at its root.
#include "extractor/select/file_spec.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/dos.h"
#include "tests/support/cpu_time.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

// Drives in a fresh temporary directory; the host working directory is C:\WORK while the
// object lives and goes back to what it was afterwards.
class DriveSandbox {
 public:
  explicit DriveSandbox(bool withDriveD) {
    std::string pattern = (fs::temp_directory_path() / "vyx-select-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    fs::create_directories(base_ / "c" / "WORK");
    fs::create_directories(base_ / "d");
    oldCwd_ = fs::current_path();
    fs::current_path(base_ / "c" / "WORK");

    dos_ = std::make_unique<platform::Dos>(
        vyxtest::DriveSettings(base_ / "c", withDriveD ? base_ / "d" : fs::path()), 0, nullptr);
  }
  ~DriveSandbox() {
    dos_.reset();
    std::error_code ignored;
    fs::current_path(oldCwd_, ignored);
    fs::remove_all(base_, ignored);
  }
  DriveSandbox(const DriveSandbox&) = delete;
  DriveSandbox& operator=(const DriveSandbox&) = delete;

  const platform::Dos& dos() const { return *dos_; }

 private:
  fs::path base_;
  fs::path oldCwd_;
  std::unique_ptr<platform::Dos> dos_;
};

class FileSpecTest : public ::testing::Test {
 protected:
  FileSpecTest() : sandbox_(/*withDriveD=*/true) {}
  const platform::Dos& dos() const { return sandbox_.dos(); }

 private:
  DriveSandbox sandbox_;
};

struct WildcardCase {
  const char* a;
  const char* b;
  bool match;
};

TEST(WildcardMatchTest, RuleOrderAndLeftovers) {
  const WildcardCase cases[] = {
      {"", "", true},
      {"", "*", true},
      {"", "**", true},
      {"", "*A", false},
      {"?", "", false},
      {"*?", "", false},
      {"A*B", "AXXB", true},
      {"A*B", "AB", true},
      {"A*B", "AXXBX", false},
      {"AB?", "AB", false},
      {"AB?", "ABC", true},
      {"*", "?", true},
      {"*", "??", false},  // the question mark uses the asterisk up as one character
      {"*", "?X", false},
      {"A?C", "a*", false},
      {"?*", "?X", true},
      {"ABC", "A*", true},
      {"*A", "BAA", true},
      {"*B*", "XBX", true},
      {"a", "A", true},
      {"*", "*?A", true},   // an asterisk in a is tried before one in b...
      {"*?A", "*", false},  // ...so the order of the pair matters
      // Beyond the short name parts the matcher is given in practice.
      {"**", "", true},
      {"A**", "A", true},
      {"*.*", "README.TXT", true},
      {"*X", "ABC", false},
      {"\x81*", "\x81Z", true},  // bytes above 7Fh compare as they are
      {"\x81", "\x9A", false},   // and are not case-folded
      {"z", "Z", true},
      {"[", "{", false},  // only a to z fold
  };
  for (const WildcardCase& c : cases) {
    SCOPED_TRACE(std::string("a=\"") + c.a + "\" b=\"" + c.b + "\"");
    EXPECT_EQ(vyxo::WildcardMatch(c.a, c.b), c.match);
  }
}

// Many asterisks against a long string that almost matches: a plain recursive search would
// try an astronomical number of splits here; each position pair must be decided once.
TEST(WildcardMatchTest, ManyAsterisksStayTractable) {
  std::string a;
  for (int i = 0; i < 60; ++i) a += "*A";
  a += "*B";
  const std::string b(200, 'A');
  EXPECT_FALSE(vyxo::WildcardMatch(a, b));
  EXPECT_TRUE(vyxo::WildcardMatch(a, b + "B"));
  EXPECT_FALSE(vyxo::WildcardMatch(b, a));  // asterisks in b: a's B never appears
  EXPECT_TRUE(vyxo::WildcardMatch(b + "B", a));
  // Strings past 255 characters are held to their first 255, as a ShortString holds them.
  EXPECT_TRUE(vyxo::WildcardMatch(std::string(255, 'A') + "X", std::string(255, 'A') + "Y"));
}

// The matcher fills one table of (|a| + 1) x (|b| + 1) cells, whatever the asterisks on either
// side: the worst strings there are take no longer than any other of their lengths. The bound
// is on processor time, which load does not stretch: a thousand times what these 60 matches
// take (thirty times under the sanitizers), while a search that tries the splits one by one
// would not end here in a lifetime.
TEST(WildcardMatchTest, AsterisksOnBothSidesCostAtMostOneStepPerPairOfPositions) {
  std::string a, b;
  for (int i = 0; i < 127; ++i) a += "*A";
  a += "B";
  for (int i = 0; i < 127; ++i) b += "A*";
  b += "C";
  const auto start = vyxtest::ThreadCpuTime();
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(vyxo::WildcardMatch(a, b));
    EXPECT_FALSE(vyxo::WildcardMatch(a, std::string(254, 'A') + "C"));
    EXPECT_TRUE(vyxo::WildcardMatch(a, b.substr(0, 254) + "B"));
  }
  EXPECT_LT(vyxtest::ThreadCpuTime() - start, std::chrono::seconds(5));
}

struct ExpandCase {
  std::string path;
  std::string expanded;
};

TEST_F(FileSpecTest, ExpandPathFoldsAgainstCurrentDirectory) {
  const ExpandCase cases[] = {
      {"readme.txt", "C:\\WORK\\README.TXT"},
      {"c:readme.txt", "C:\\WORK\\README.TXT"},  // the drive letter is upper-cased first
      {"\\x\\y.z", "C:\\X\\Y.Z"},
      {"..\\a.b", "C:\\A.B"},
      {"..\\..\\..\\a", "C:\\A"},
      {"a\\.\\b\\..\\c.d", "C:\\WORK\\A\\C.D"},
      {".", "C:\\WORK"},
      {"", "C:\\WORK\\"},
      {"C:\\..", "C:\\"},
      {"d:*.*", "D:\\*.*"},
      {"c:", "C:\\WORK\\"},
      {"d:", "D:\\"},
      {"C:\\", "C:\\"},
      {"..", "C:\\"},
      {"\\", "C:\\"},
      // Left as they are: two backslashes, a trailing backslash, three periods.
      {"a\\\\b", "C:\\WORK\\A\\\\B"},
      {"a\\", "C:\\WORK\\A\\"},
      {"...\\x", "C:\\WORK\\...\\X"},
      {"x.\\.y", "C:\\WORK\\X.\\.Y"},
      // ".." folds whatever stands before it, an empty component included.
      {"a\\\\..\\b", "C:\\WORK\\A\\B"},
      {"\\..\\..\\x", "C:\\X"},
      {"*\\?.\\..\\*.?", "C:\\WORK\\*\\*.?"},
      {"\x81\xe9\\a", "C:\\WORK\\\x81\xe9\\A"},  // code page 437 letters are not folded
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(vyxo::ExpandPath(dos(), c.path).view(), c.expanded);
  }
}

TEST_F(FileSpecTest, ExpandPathWithUnknownOrOddDrive) {
  const ExpandCase cases[] = {
      // No such drive: DOS refuses the directory question and nothing follows "X:\".
      {"e:x.txt", "E:\\X.TXT"},
      {"Z:sub\\..\\x", "Z:\\X"},
      {"e:", "E:\\"},
      // A character that is no letter is taken unchanged as the drive.
      {"1:x", "1:\\X"},
      {"[:a\\b", "[:\\A\\B"},
      {"\x84:x", "\x84:\\X"},
      {"\\:..", "\\:\\"},  // a backslash as the drive: ".." still stops at the colon
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(vyxo::ExpandPath(dos(), c.path).view(), c.expanded);
  }
}

TEST(FileSpecMissingDriveTest, NothingAppendedWhenDosRefuses) {
  DriveSandbox sandbox(/*withDriveD=*/false);
  EXPECT_EQ(vyxo::ExpandPath(sandbox.dos(), "d:*.*").view(), "D:\\*.*");
  EXPECT_EQ(vyxo::ExpandPath(sandbox.dos(), "D:").view(), "D:\\");
  EXPECT_EQ(vyxo::ExpandPath(sandbox.dos(), "D:a\\..\\..\\b").view(), "D:\\B");
  EXPECT_EQ(vyxo::ExpandPath(sandbox.dos(), "a").view(), "C:\\WORK\\A");
  EXPECT_FALSE(vyxo::MatchesFileSpec(sandbox.dos(), "D:*.*", "A.TXT"));
  EXPECT_TRUE(vyxo::MatchesFileSpec(sandbox.dos(), "d:*.*", "D:A.TXT"));
}

// The expansion is built in a 255-character string before the folding: what does not fit is
// dropped, and the folding works on what is left.
TEST_F(FileSpecTest, ExpandPathPastCapacityKeepsTheFirst255Characters) {
  const std::string longName(300, 'a');
  const platform::ShortString expanded = vyxo::ExpandPath(dos(), longName);
  EXPECT_EQ(expanded.view(), "C:\\WORK\\" + std::string(255 - 8, 'A'));

  // The cut falls inside a "..": the "." left at the end is folded away.
  const std::string cutDots = std::string(245, 'b') + "\\..";  // 255 characters end in "\."
  EXPECT_EQ(vyxo::ExpandPath(dos(), cutDots).view(), "C:\\WORK\\" + std::string(245, 'B'));
}

struct SplitCase {
  std::string path;
  std::string directory;
  std::string name;
  std::string extensionPart;
  std::string ext;  // PathExt
};

TEST(SplitPathTest, PartsAndLimits) {
  const std::string deep = "C:\\" + std::string(70, 'D') + "\\";  // 74 characters
  const SplitCase cases[] = {
      {"C:\\WORK\\A.B.C", "C:\\WORK\\", "A", ".B.C", "B.C"},
      {"C:\\WORK\\.PROFILE", "C:\\WORK\\", "", ".PRO", "PRO"},
      {"C:\\WORK\\ABCDEFGHIJ.HTML", "C:\\WORK\\", "ABCDEFGH", ".HTM", "HTM"},
      {"C:\\WORK\\README", "C:\\WORK\\", "README", "", ""},
      {"C:\\WORK\\X.", "C:\\WORK\\", "X", ".", ""},
      {"C:\\A.B\\C", "C:\\A.B\\", "C", "", ""},  // a period in the directory does not count
      {"C:FOO.TXT", "C:", "FOO", ".TXT", "TXT"},
      {"C:\\WORK\\", "C:\\WORK\\", "", "", ""},
      {"NAME.EXT", "", "NAME", ".EXT", "EXT"},
      {"", "", "", "", ""},
      // The directory is cut to 67 characters, but the name is looked for after all of it.
      {deep + "NAME.EXT", deep.substr(0, 67), "NAME", ".EXT", "EXT"},
      {deep + "X.Y\\LONGERNAME.HTML", deep.substr(0, 67), "LONGERNA", ".HTM", "HTM"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    const vyxo::SplitParts parts = vyxo::SplitPath(c.path);
    EXPECT_EQ(parts.directory.view(), c.directory);
    EXPECT_EQ(parts.name.view(), c.name);
    EXPECT_EQ(parts.extension.view(), c.extensionPart);
    EXPECT_EQ(vyxo::PathDir(c.path).view(), c.directory);
    EXPECT_EQ(vyxo::PathName(c.path).view(), c.name);
    EXPECT_EQ(vyxo::PathExt(c.path).view(), c.ext);
  }
}

struct SelectCase {
  std::string spec;
  std::string storedName;
  bool selected;
};

TEST_F(FileSpecTest, MatchesFileSpecSelects) {
  // Two directory parts that agree in their first 67 characters count as equal.
  const std::string deepA = "\\" + std::string(70, 'Q') + "A\\";
  const std::string deepB = "\\" + std::string(70, 'q') + "B\\";
  const SelectCase cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"readme.txt", "README.TXT", true},
      {"S*\\*.*", "SUB\\A.TXT", false},
      {"C:*.*", "A.TXT", true},
      {"D:*.*", "A.TXT", false},
      {"..\\*.*", "..\\A.TXT", true},
      {"*.*", ".\\A.TXT", true},
      {"ABCDEFGHIJ.TXT", "ABCDEFGHXY.TXT", true},
      {"*.HTM", "INDEX.HTML", true},
      {"*.*", "A.B.C", true},
      {"A.B*", "A.B.C", true},
      {"A.B", "A.B.C", false},
      {"X.TXT", "*.*", true},
      {"ABC", "A*", true},
      {"*.*", "?X.TXT", false},
      {"\\WORK\\*.*", "A.TXT", true},
      {"C:\\WORK\\X*.*", "xyz.txt", true},
      {"S?B\\*.*", "SUB\\A.TXT", false},  // no wildcards in the directory, "?" included
      {deepA + "*.*", deepB + "A.TXT", true},
      {deepA + "*.*", "\\" + std::string(63, 'Q') + "R" + std::string(6, 'Q') + "A\\A.TXT", false},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE("spec \"" + c.spec + "\", stored name \"" + c.storedName + "\"");
    EXPECT_EQ(vyxo::MatchesFileSpec(dos(), c.spec, c.storedName), c.selected);
  }
}

// "/" separates as "\" does, in the file specification and in the stored name alike: each pair
// selects the same whichever separator either side is written with.
TEST_F(FileSpecTest, SlashSeparatesAsBackslashDoes) {
  const SelectCase cases[] = {
      {"*.*", "SUB\\A.TXT", false},  // only entries without a directory part
      {"SUB\\*.*", "SUB\\A.TXT", true},
      {"sub\\*.*", "SUB\\A.TXT", true},
      {"SUB\\*.*", "SUB\\DEEP\\A.TXT", false},
      {"SUB\\DEEP\\*.TXT", "SUB\\DEEP\\A.TXT", true},
      {"SUB\\A.TXT", "SUB.X\\A.TXT", false},
      {"*.*", "SUB\\..\\A.TXT", true},  // ".." folds after either separator
      {"SUB\\..\\*.*", "A.TXT", true},
      {"*.*", "\\A.TXT", false},
      {"\\*.*", "\\A.TXT", true},
  };
  const auto withSlashes = [](std::string path) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  };
  for (const SelectCase& c : cases) {
    for (const bool specSlashes : {false, true}) {
      for (const bool nameSlashes : {false, true}) {
        const std::string spec = specSlashes ? withSlashes(c.spec) : c.spec;
        const std::string name = nameSlashes ? withSlashes(c.storedName) : c.storedName;
        SCOPED_TRACE("spec \"" + spec + "\", stored name \"" + name + "\"");
        EXPECT_EQ(vyxo::MatchesFileSpec(dos(), spec, name), c.selected);
      }
    }
  }
}

}  // namespace
