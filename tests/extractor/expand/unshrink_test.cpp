#include "extractor/expand/unshrink_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/extractor/expand/mem_io.h"

namespace {

using expandtest::BitWriter;
using expandtest::Hex;
using expandtest::MemIo;
using Event = MemIo::Event;

struct Decoded {
  std::string output;
  std::vector<MemIo::Logged> log;
  std::uint16_t nextFree;
};

class UnshrinkTest : public ::testing::Test {
 protected:
  Decoded Decode(const std::string& data, std::int32_t size = vyx::kNoSizeLimit) {
    vyx::UnshrinkTables tables = storage_->Tables();
    vyx::InitUnshrinkTables(tables);
    MemIo io(data, size);
    vyx::UnshrinkData(tables, io.io);
    return {io.output(), io.log, tables.nextFree};
  }

  std::unique_ptr<vyx::UnshrinkStorage> storage_ = std::make_unique<vyx::UnshrinkStorage>();
};

// Codes of one width after another: {width, code}.
std::string Codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  BitWriter w;
  for (auto [width, code] : codes) w.Put(code, width);
  return w.bytes();
}

struct Case {
  const char* name;
  std::string data;
  std::string output;
  std::vector<MemIo::Logged> log;
};

TEST_F(UnshrinkTest, TranslatesCodeSequences) {
  const std::vector<Case> cases = {
      {"65 257: a code not yet in use", "\x41\x02\x02", "AAA", {}},
      {"65 66 257 259", std::string("\x41\x84\x04\x1C\x08", 5), "ABABABA", {}},
      {"escape 1, then 10-bit codes", std::string("\x41\x00\x06\x10\x22\x20", 6), "ABAB", {}},
      {"partial clear frees the childless 257 and 258",
       std::string("\x41\x84\x0C\x01\x28\x20\x20\x11", 8),
       "ABCCCD",
       {}},
      {"escape 3: message, then decoding goes on",
       std::string("\x41\x00\x0E\x10\x02", 5),
       "AB",
       {{Event::kBadEscape, 1, 0}}},
      {"escape as the very last code",
       Codes({{9, 65}, {9, 256}}),
       "A",
       {{Event::kBadEscape, 1, 0}}},
      {"fewer than 9 bits", "\x41", "", {}},
      {"nothing at all", "", "", {}},
      {"the first code is written as a literal whatever it is",
       Codes({{9, 0x141}, {9, 66}}),
       "AB",
       {}},
      {"first code 256, then 257 built on it",
       Codes({{9, 256}, {9, 257}}),
       std::string("\0\0\0", 3),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.data);
    EXPECT_EQ(Hex(d.output), Hex(c.output));
    EXPECT_EQ(d.log, c.log);
  }
}

TEST_F(UnshrinkTest, WalkThatNeverReachesALiteralOverflowsTheStack) {
  const Decoded d = Decode(std::string("\x41\x84\x04\x04\x28\x20\x48\x40", 8));
  EXPECT_EQ(d.output, "ABABA");
  EXPECT_EQ(d.log, (std::vector<MemIo::Logged>{{Event::kStackOverflow, 5, 8192}}));
}

TEST_F(UnshrinkTest, CodesGrowOneBitPerEscapeAndAboveTheTableAreInvalid) {
  std::vector<std::pair<unsigned, unsigned>> codes = {{9, 65}};
  for (unsigned width = 9; width < 14; ++width)
    codes.insert(codes.end(), {{width, 256}, {width, 1}});
  codes.insert(codes.end(), {{14, 66}, {14, 8191}, {14, 8192}, {14, 67}});
  const Decoded d = Decode(Codes(codes));
  // 8191 is not in use: it stands for "B" + "B".
  EXPECT_EQ(d.output, "ABBB");
  EXPECT_EQ(d.log, (std::vector<MemIo::Logged>{{Event::kInvalidCode, 4, 0}}));
}

TEST_F(UnshrinkTest, CodesOfSixteenBitsAndMoreStillTranslateWhenTheyFit) {
  std::vector<std::pair<unsigned, unsigned>> codes = {{9, 65}};
  for (unsigned width = 9; width < 20; ++width)
    codes.insert(codes.end(), {{width, 256}, {width, 1}});
  codes.insert(codes.end(), {{20, 66}, {20, 0x10041}, {20, 67}});
  const Decoded d = Decode(Codes(codes));
  EXPECT_EQ(d.output, "AB");
  EXPECT_EQ(d.log, (std::vector<MemIo::Logged>{{Event::kInvalidCode, 2, 0}}));
}

TEST_F(UnshrinkTest, WalkLeftWithoutALiteralIsInvalid) {
  // The first code, 300, is not in use; 257 then stands for 300's string, which has no literal.
  const Decoded d = Decode(Codes({{9, 300}, {9, 257}, {9, 65}}));
  EXPECT_EQ(Hex(d.output), "2C");
  EXPECT_EQ(d.log, (std::vector<MemIo::Logged>{{Event::kInvalidCode, 1, 0}}));
}

TEST_F(UnshrinkTest, FullDictionaryTranslatesWithoutAddingUntilAPartialClear) {
  std::vector<std::pair<unsigned, unsigned>> codes = {{9, 65}};
  // 7935 data codes fill codes 257..8191, each (65, 'A').
  codes.insert(codes.end(), 7935, {9, 65});
  for (unsigned width = 9; width < 13; ++width)
    codes.insert(codes.end(), {{width, 256}, {width, 1}});
  const std::string full = Codes(codes);
  {
    std::vector<std::pair<unsigned, unsigned>> more = codes;
    more.insert(more.end(), {{13, 8191}, {13, 66}, {13, 300}});
    const Decoded d = Decode(Codes(more));
    EXPECT_EQ(d.nextFree, 8192);
    EXPECT_TRUE(d.log.empty());
    EXPECT_EQ(d.output, std::string(7936, 'A') + "AA" + "B" + "AA");
  }
  {
    // Every node is a leaf, so the clear frees them all and 257 is handed out first again.
    std::vector<std::pair<unsigned, unsigned>> more = codes;
    more.insert(more.end(), {{13, 256}, {13, 2}, {13, 66}, {13, 257}});
    const Decoded d = Decode(Codes(more));
    EXPECT_EQ(d.nextFree, 259);
    EXPECT_TRUE(d.log.empty());
    EXPECT_EQ(d.output, std::string(7936, 'A') + "B" + "AB");
  }
}

TEST_F(UnshrinkTest, PartialClearFreesOnlyChildlessCodesOneLevelAtATime) {
  vyx::UnshrinkTables tables = storage_->Tables();
  vyx::InitUnshrinkTables(tables);
  vyx::NodeTable& nodes = *tables.nodeTable;
  vyx::AddNode(tables, 65, 'B');   // 257 = AB
  vyx::AddNode(tables, 257, 'C');  // 258 = ABC
  vyx::AddNode(tables, 66, 'D');   // 259 = BD
  ASSERT_EQ(tables.nextFree, 260);
  ASSERT_EQ(nodes.childCount[257], 1);

  vyx::PartialClear(tables);
  // 257 had a child: it stays, now childless. Everything else is free, lowest first.
  EXPECT_EQ(nodes.parent[257], 65);
  EXPECT_EQ(nodes.character[257], 'B');
  EXPECT_EQ(nodes.childCount[257], 0);
  EXPECT_EQ(nodes.childCount[65], 1);
  EXPECT_EQ(nodes.childCount[66], 0);
  for (int code : {258, 259, 4000}) {
    EXPECT_EQ(nodes.parent[code], -1) << code;
    EXPECT_EQ(nodes.character[code], 0) << code;
  }
  ASSERT_EQ(tables.nextFree, 258);
  for (std::uint16_t pos = 258; pos < 8192; ++pos) ASSERT_EQ((*tables.freeList)[pos], pos);

  vyx::PartialClear(tables);  // now 257 goes as well
  EXPECT_EQ(nodes.parent[257], -1);
  EXPECT_EQ(nodes.childCount[65], 0);
  EXPECT_EQ(tables.nextFree, 257);
  EXPECT_EQ((*tables.freeList)[257], 257);
}

TEST_F(UnshrinkTest, AddNodeOnAFullDictionaryChangesNothing) {
  vyx::UnshrinkTables tables = storage_->Tables();
  vyx::InitUnshrinkTables(tables);
  tables.nextFree = 8192;
  vyx::AddNode(tables, 65, 'B');
  EXPECT_EQ(tables.nextFree, 8192);
  EXPECT_EQ(tables.nodeTable->childCount[65], 0);
}

// The partial clear as plainly as it can be said: push every childless code from 257 up in
// ascending order on the decode stack, then pop them, highest first, freeing each.
void ReferencePartialClear(vyx::UnshrinkTables& tables) {
  vyx::NodeTable& nodes = *tables.nodeTable;
  std::uint16_t* stack = tables.decodeStack->slot;
  std::uint16_t depth = 0;
  for (std::uint16_t code = 257; code < 8192; ++code) {
    if (nodes.childCount[code] == 0) stack[depth++] = code;
  }
  tables.nextFree = 8192;
  while (depth > 0) {
    const std::uint16_t code = stack[--depth];
    const std::int16_t parent = nodes.parent[code];
    if (parent != -1) --nodes.childCount[static_cast<std::uint16_t>(parent)];
    nodes.parent[code] = -1;
    nodes.character[code] = 0;
    nodes.childCount[code] = 0;
    (*tables.freeList)[--tables.nextFree] = code;
  }
}

void ExpectSameDictionary(const vyx::UnshrinkTables& fast, const vyx::UnshrinkTables& plain) {
  ASSERT_EQ(fast.nextFree, plain.nextFree);
  ASSERT_EQ(std::memcmp(fast.nodeTable, plain.nodeTable, sizeof(vyx::NodeTable)), 0);
  for (std::uint16_t pos = fast.nextFree; pos < 8192; ++pos) {
    ASSERT_EQ((*fast.freeList)[pos], (*plain.freeList)[pos]) << "position " << pos;
  }
}

// The clear looks only at the codes that were ever touched; it must still free exactly what the
// plain clear frees, in the same order, whatever the nodes were hung under: literals, codes in
// use, codes not in use (as after a code that was not in use yet) and codes just freed.
TEST_F(UnshrinkTest, PartialClearMatchesThePlainClearOnRandomDictionaries) {
  auto plainStorage = std::make_unique<vyx::UnshrinkStorage>();
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    vyx::UnshrinkTables fast = storage_->Tables();
    vyx::UnshrinkTables plain = plainStorage->Tables();
    vyx::InitUnshrinkTables(fast);
    vyx::InitUnshrinkTables(plain);
    // Small dictionaries clear often; full ones reach the top codes.
    const unsigned limit = round % 2 == 0 ? 1024 : 8192;
    for (int clear = 0; clear < 12; ++clear) {
      const auto adds = static_cast<unsigned>(random() % (limit + 200));
      for (unsigned i = 0; i < adds; ++i) {
        std::int16_t parent;
        switch (random() % 4) {
          case 0:
            parent = static_cast<std::int16_t>(random() % 256);
            break;
          case 1:  // any code touched so far
            parent = fast.highestTouched < 257
                         ? 65
                         : static_cast<std::int16_t>(257 + random() % (fast.highestTouched - 256));
            break;
          case 2:  // any code at all, in use or not
            parent = static_cast<std::int16_t>(random() % 8192);
            break;
          default:  // the code about to be handed out: a node under itself
            parent = fast.nextFree < 8192
                         ? static_cast<std::int16_t>((*fast.freeList)[fast.nextFree])
                         : 65;
            break;
        }
        const auto character = static_cast<std::uint8_t>(random());
        vyx::AddNode(fast, parent, character);
        vyx::AddNode(plain, parent, character);
      }
      vyx::PartialClear(fast);
      ReferencePartialClear(plain);
      ASSERT_NO_FATAL_FAILURE(ExpectSameDictionary(fast, plain)) << round << "/" << clear;
    }
  }
}

}  // namespace
