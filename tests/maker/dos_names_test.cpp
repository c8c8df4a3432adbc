// DOS 8.3 names: which stored names are made of them, and the short forms given to the rest.
#include "maker/dos_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(DosNames, WhichNamesAreDosNames) {
  struct Case {
    const char* name;
    bool dos;
  };
  const std::vector<Case> cases = {
      {"README.TXT", true},
      {"readme.txt", true},  // DOS folds the case
      {"A", true},
      {"ABCDEFGH.ABC", true},
      {"\x82T\x82.TXT", true},  // code page 437 letters
      {"DOCS\\SUB\\A.TXT", true},
      {"ABCDEFGHI", false},
      {"A.ABCD", false},
      {"A.B.C", false},
      {".PROFILE", false},
      {"FOO.", false},
      {"TWO WORDS.TXT", false},
      {"A+B.TXT", false},
      {"A[1].TXT", false},
      {"LONGDIRNAME\\A.TXT", false},
      {"DOCS\\\\A.TXT", false},  // an empty component
  };
  for (const Case& c : cases) EXPECT_EQ(vyxa::IsDosPath(c.name), c.dos) << c.name;
}

TEST(DosNames, ShortFormsOfLongNames) {
  struct Case {
    const char* name;
    const char* mapped;
  };
  // Mapped in this order by one mapper once every name is reserved, with LONGFI~1.TXT and
  // OLD\A.TXT among the names stored as they are.
  const std::vector<Case> cases = {
      {"longfilename.txt", "LONGFI~2.TXT"},
      {"longfilename2.txt", "LONGFI~3.TXT"},
      {"long directory\\a.txt", "LONGDI~1\\a.txt"},
      {"long directory\\b file.txt", "LONGDI~1\\BFILE.TXT"},
      {"long directory2\\a.txt", "LONGDI~2\\a.txt"},
      {"a+b.txt", "A_B.TXT"},
      {"A_B.TXT.bak", "A_BTXT.BAK"},
      {"archive.tar.gz", "ARCHIV~1.GZ"},
      {".profile", "PROFILE"},
      {"...", "_~1"},
      {"OLD\\long name.doc", "OLD\\LONGNAME.DOC"},
      {"README.TXT", "README.TXT"},
  };
  vyxa::DosNameMapper mapper;
  mapper.Reserve("LONGFI~1.TXT");
  mapper.Reserve("OLD\\A.TXT");
  for (const Case& c : cases) mapper.Reserve(c.name);
  for (const Case& c : cases) EXPECT_EQ(mapper.Map(c.name), c.mapped) << c.name;
}

TEST(DosNames, ManyCollidingNamesStayUniqueDosNames) {
  vyxa::DosNameMapper mapper;
  std::set<std::string> seen;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "PROJECT\\long file number " + std::to_string(i) + ".text";
    const std::string mapped = mapper.Map(name);
    EXPECT_TRUE(vyxa::IsDosPath(mapped)) << name << " -> " << mapped;
    EXPECT_TRUE(seen.insert(mapped).second) << name << " -> " << mapped;
    if (i == 9) {
      EXPECT_EQ(mapped, "PROJECT\\LONGF~10.TEX");
    }
  }
}

}  // namespace
