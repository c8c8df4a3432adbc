// The header rules that the extractor and the archive maker share: each fault at the edge of
// its rule, one step inside and one past it, and faults that come together.
#include <cstdint>

#include <gtest/gtest.h>

#include "extractor/archive/vyx_format.h"

namespace {

// A header that breaks no rule: a stored entry of 10 bytes.
vyx::FixedHeader Sound() {
  vyx::FixedHeader h;
  h.method = vyx::kStored;
  h.compressedSize = 10;
  h.uncompressedSize = 10;
  h.nameLength = 5;
  return h;
}

struct FaultCase {
  const char* what;
  void (*change)(vyx::FixedHeader&);
  unsigned faults;
};

TEST(HeaderFaultsTest, EachRuleAtItsEdge) {
  const FaultCase cases[] = {
      {"as made", [](vyx::FixedHeader&) {}, 0},
      {"name of 255", [](vyx::FixedHeader& h) { h.nameLength = 255; }, 0},
      {"name of 256", [](vyx::FixedHeader& h) { h.nameLength = 256; }, vyx::kNameTooLong},
      {"extra of 255", [](vyx::FixedHeader& h) { h.extraLength = 255; }, 0},
      {"extra of 256", [](vyx::FixedHeader& h) { h.extraLength = 256; }, vyx::kExtraTooLong},
      {"sizes of 2^31 - 1",
       [](vyx::FixedHeader& h) { h.compressedSize = h.uncompressedSize = 0x7FFFFFFFu; }, 0},
      {"stored sizes of 2^31",
       [](vyx::FixedHeader& h) { h.compressedSize = h.uncompressedSize = 0x80000000u; },
       vyx::kSizeOutOfRange},
      {"compressed size of 2^31 alone",
       [](vyx::FixedHeader& h) {
         h.method = vyx::kShrunk;
         h.compressedSize = 0x80000000u;
       },
       vyx::kSizeOutOfRange},
      {"uncompressed size FFFFFFFFh alone",
       [](vyx::FixedHeader& h) {
         h.method = vyx::kShrunk;
         h.uncompressedSize = 0xFFFFFFFFu;
       },
       vyx::kSizeOutOfRange},
      {"method 5", [](vyx::FixedHeader& h) { h.method = vyx::kReduced4; }, 0},
      {"method 6", [](vyx::FixedHeader& h) { h.method = 6; }, vyx::kUnknownMethod},
      {"stored, sizes differ", [](vyx::FixedHeader& h) { h.uncompressedSize = 11; },
       vyx::kStoredSizesDiffer},
      {"shrunk, sizes differ", [](vyx::FixedHeader& h) { h.method = vyx::kShrunk; }, 0},
      // A reduced entry of 10 bytes gives at most 385 x 11 bytes.
      {"reduced, 4235 from 10",
       [](vyx::FixedHeader& h) {
         h.method = vyx::kReduced1;
         h.uncompressedSize = 4235;
       },
       0},
      {"reduced, 4236 from 10",
       [](vyx::FixedHeader& h) {
         h.method = vyx::kReduced1;
         h.uncompressedSize = 4236;
       },
       vyx::kLargerThanItsData},
      {"reduced, 386 from nothing",
       [](vyx::FixedHeader& h) {
         h.method = vyx::kReduced4;
         h.compressedSize = 0;
         h.uncompressedSize = 386;
       },
       vyx::kLargerThanItsData},
      // Shrunk data has no such bound, and an unknown method is not taken for a reduced one.
      {"shrunk, 2^31 - 1 from nothing",
       [](vyx::FixedHeader& h) {
         h.method = vyx::kShrunk;
         h.compressedSize = 0;
         h.uncompressedSize = 0x7FFFFFFFu;
       },
       0},
      {"method 6, 2^31 - 1 from nothing",
       [](vyx::FixedHeader& h) {
         h.method = 6;
         h.compressedSize = 0;
         h.uncompressedSize = 0x7FFFFFFFu;
       },
       vyx::kUnknownMethod},
      {"all the lengths and a size at once",
       [](vyx::FixedHeader& h) {
         h.nameLength = 0xFFFF;
         h.extraLength = 0xFFFF;
         h.compressedSize = 0xFFFFFFFFu;
       },
       vyx::kNameTooLong | vyx::kExtraTooLong | vyx::kSizeOutOfRange | vyx::kStoredSizesDiffer},
  };
  for (const FaultCase& c : cases) {
    vyx::FixedHeader h = Sound();
    c.change(h);
    EXPECT_EQ(vyx::HeaderFaults(h), c.faults) << c.what;
  }
}

}  // namespace
