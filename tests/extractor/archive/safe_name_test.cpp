// The stored-name rule: which names may be used below the output directory.
#include <gtest/gtest.h>

#include <string>

#include "extractor/archive/safe_name.h"

namespace vyxtest {
using namespace vyxo;
namespace {

TEST(IsUnsafeStoredNameTest, NamesThatLeaveTheOutputDirectory) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const Case cases[] = {
      {"A.TXT", false},
      {"SUB\\A.TXT", false},
      {"SUB\\..\\A.TXT", false},
      {"SUB/../A.TXT", false},
      {".\\A.TXT", false},
      {"A\\B\\..\\..\\C", false},
      {"...\\A.TXT", false},  // three periods are a name
      {"..A", false},
      {"", false},  // the caller decides about an empty output name
      {"\\A.TXT", true},
      {"/A.TXT", true},
      {"C:A.TXT", true},
      {"SUB\\X:Y", true},
      {"..", true},
      {"..\\A.TXT", true},
      {"../A.TXT", true},
      {"SUB\\..\\..\\A.TXT", true},
      {"SUB/..\\../A.TXT", true},
      {".\\..\\A.TXT", true},
      {"A\\\\..\\..\\B", true},  // an empty component is no level to climb back from
      {"SUB\\..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnsafeStoredName(c.name, kDosPathLimit), c.unsafe) << c.name;
  }
}

// Names that cannot be DOS file names: the existence test and the create would not see the
// same file through them (a NUL cuts the host name, a wildcard makes the test a search, a
// trailing separator makes it find nothing), and control bytes could act on the terminal.
TEST(IsUnsafeStoredNameTest, NamesThatCannotBeDosFileNames) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const Case cases[] = {
      {"KEEP.TXT/", true},
      {"KEEP.TXT\\", true},
      {"SUB\\", true},
      {std::string("KEEP.TXT\0*", 10), true},
      {std::string("KEEP.TXT\0", 9) + std::string(9, '\b') + "JUNK.TMP", true},
      {std::string("A\0B", 3), true},
      {"A\x01.TXT", true},
      {"A\tB", true},
      {"A\rB", true},
      {"A\nB", true},
      {"A\x1b[2J", true},
      {"A\x1f", true},
      {"A*.TXT", true},
      {"A?.TXT", true},
      {"*A*B", true},
      {"A\"B", true},
      {"A<B", true},
      {"A>B", true},
      {"A|B", true},
      {"SUB\\A|B\\C.TXT", true},
      // Bytes that DOS names may hold: blanks, the delete glyph, code page 437 letters, and
      // the punctuation of long names.
      {"and a long file name.txt", false},
      {"A\x7f.TXT", false},
      {"CAF\x82.TXT", false},
      {"A+B,C;D=E[F]G.TXT", false},
      {"SUB\\A.TXT", false},
      {"SUB/A.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnsafeStoredName(c.name, kDosPathLimit), c.unsafe) << c.name;
  }
}

TEST(IsUnsafeStoredNameTest, TheFormThatSurvivesTheDosCutMustStayInsideToo) {
  // SUB\..\..Z is safe in full, but cut after seven characters it ends in "..".
  EXPECT_FALSE(IsUnsafeStoredName("SUB\\..\\..Z", 10));
  EXPECT_TRUE(IsUnsafeStoredName("SUB\\..\\..Z", 9));
  EXPECT_FALSE(IsUnsafeStoredName("SUB\\..\\..Z", 8));  // cut to SUB\..\. : still inside
  EXPECT_FALSE(IsUnsafeStoredName("A.TXT", 0));
}

}  // namespace
}  // namespace vyxtest
