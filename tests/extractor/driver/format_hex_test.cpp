// The CRC values in the driver's warning.
#include <gtest/gtest.h>

#include "extractor/driver/format_hex.h"

namespace vyxtest {
using namespace vyxo;
namespace {

TEST(FormatHex32Test, EightUpperCaseDigitsAndH) {
  EXPECT_EQ(FormatHex32(0).view(), "00000000h");
  EXPECT_EQ(FormatHex32(0xFFFFFFFFu).view(), "FFFFFFFFh");
  EXPECT_EQ(FormatHex32(255).view(), "000000FFh");
  EXPECT_EQ(FormatHex32(0x1A2B3C4Du).view(), "1A2B3C4Dh");
}

}  // namespace
}  // namespace vyxtest
