#include "extractor/expand/unshrink_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/extractor/expand/mem_io.h"
#include "tests/extractor/expand/windowed_source.h"

namespace {

using vyxtest::BitWriter;
using vyxtest::Codes;
using vyxtest::Hex;
using vyxtest::MemIo;
using Event = MemIo::Event;

struct Decoded {
  std::string output;
  std::vector<MemIo::Logged> log;
  std::uint16_t freeCount;
};

// One entry decoded in memory, with the strings walked through the tree, or copied from an
// output history when one is given.
Decoded DecodeWith(vyx::UnshrinkStorage& storage, vyx::UnshrinkHistory* history,
                   const std::string& data, std::int32_t size) {
  vyx::UnshrinkTables tables = storage.Tables();
  tables.history = history;
  vyx::InitUnshrinkTables(tables);
  MemIo io(data, size);
  io.sink.Ended(vyx::UnshrinkData(tables, io.io));
  return {io.output(), io.log, tables.freeCount};
}

// The same over a source that shows its bytes a window at a time (as the extractor's does), so
// that the history's loop reads through its own copy of the read position; also the bytes it
// took, once settled.
Decoded DecodeOverWindows(vyx::UnshrinkStorage& storage, vyx::UnshrinkHistory* history,
                          const std::string& data, std::int32_t size, std::size_t window,
                          std::size_t& taken) {
  vyx::UnshrinkTables tables = storage.Tables();
  tables.history = history;
  vyx::InitUnshrinkTables(tables);
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  std::vector<std::uint8_t> scratch(1);
  std::vector<std::uint8_t> out;
  std::vector<MemIo::Logged> log;
  vyx::MemorySink sink{.bytes = &out, .log = &log};
  vyx::DecoderIo<vyxtest::WindowedSource, vyx::MemorySink&> io(
      vyx::BitReader{}, vyxtest::WindowedSource{&bytes, window, &scratch}, sink, {1, size});
  sink.Ended(vyx::UnshrinkData(tables, io));
  io.SettleBits();
  taken = io.source().Taken();
  return {std::string(out.begin(), out.end()), log, tables.freeCount};
}

class UnshrinkTest : public ::testing::Test {
 protected:
  // Decoded both ways: the history must change nothing that can be seen.
  Decoded Decode(const std::string& data, std::int32_t size = vyx::kNoSizeLimit) {
    const Decoded walked = DecodeWith(*storage_, nullptr, data, size);
    const Decoded copied = DecodeWith(*storage_, history_.get(), data, size);
    EXPECT_EQ(Hex(copied.output), Hex(walked.output));
    EXPECT_EQ(copied.log, walked.log);
    EXPECT_EQ(copied.freeCount, walked.freeCount);
    return walked;
  }

  std::unique_ptr<vyx::UnshrinkStorage> storage_ = std::make_unique<vyx::UnshrinkStorage>();
  std::unique_ptr<vyx::UnshrinkHistory> history_ = std::make_unique<vyx::UnshrinkHistory>();
};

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
    EXPECT_EQ(d.freeCount, 0);
    EXPECT_TRUE(d.log.empty());
    EXPECT_EQ(d.output, std::string(7936, 'A') + "AA" + "B" + "AA");
  }
  {
    // Every node is a leaf, so the clear frees them all and 257 is handed out first again.
    std::vector<std::pair<unsigned, unsigned>> more = codes;
    more.insert(more.end(), {{13, 256}, {13, 2}, {13, 66}, {13, 257}});
    const Decoded d = Decode(Codes(more));
    EXPECT_EQ(d.freeCount, 8192 - 259);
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
  ASSERT_EQ(tables.freeCount, 8192 - 260);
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
  ASSERT_EQ(tables.freeCount, 8192 - 258);
  for (std::uint16_t code = 258; code < 8192; ++code) {
    ASSERT_TRUE(vyx::IsFreeListed(*tables.freeList, code)) << code;
  }
  EXPECT_FALSE(vyx::IsFreeListed(*tables.freeList, 257));
  EXPECT_EQ(vyx::NextFreeCode(*tables.freeList), 258);

  vyx::PartialClear(tables);  // now 257 goes as well
  EXPECT_EQ(nodes.parent[257], -1);
  EXPECT_EQ(nodes.childCount[65], 0);
  EXPECT_EQ(tables.freeCount, 8192 - 257);
  EXPECT_EQ(vyx::NextFreeCode(*tables.freeList), 257);
}

TEST_F(UnshrinkTest, AddNodeOnAFullDictionaryChangesNothing) {
  vyx::UnshrinkTables tables = storage_->Tables();
  vyx::InitUnshrinkTables(tables);
  tables.freeCount = 0;
  vyx::AddNode(tables, 65, 'B');
  EXPECT_EQ(tables.freeCount, 0);
  EXPECT_EQ(tables.nodeTable->childCount[65], 0);
}

// The dictionary as plainly as it can be said: the free list as a list of codes, AddNode taking
// the one at nextFree, and the partial clear pushing every childless code from 257 up in
// ascending order on a stack, then popping them, highest first, each freed and put back on the
// list from its end.
struct PlainDictionary {
  vyx::NodeTable nodes;
  std::uint16_t list[8192];
  std::uint16_t nextFree = 257;

  PlainDictionary() {
    vyx::InitNodeTable(nodes);
    for (std::uint16_t code = 257; code < 8192; ++code) list[code] = code;
  }
  std::uint16_t NextCode() const { return list[nextFree]; }
  void AddNode(std::int16_t parent, std::uint8_t character) {
    if (nextFree >= 8192) return;
    const std::uint16_t code = list[nextFree++];
    nodes.parent[code] = parent;
    nodes.character[code] = character;
    ++nodes.childCount[static_cast<std::uint16_t>(parent)];
  }
  void PartialClear() {
    std::vector<std::uint16_t> stack;
    for (std::uint16_t code = 257; code < 8192; ++code) {
      if (nodes.childCount[code] == 0) stack.push_back(code);
    }
    nextFree = 8192;
    while (!stack.empty()) {
      const std::uint16_t code = stack.back();
      stack.pop_back();
      const std::int16_t parent = nodes.parent[code];
      if (parent != -1) --nodes.childCount[static_cast<std::uint16_t>(parent)];
      nodes.parent[code] = -1;
      nodes.character[code] = 0;
      nodes.childCount[code] = 0;
      list[--nextFree] = code;
    }
  }
};

// The same nodes, and the same codes available in the same order.
void ExpectSameDictionary(const vyx::UnshrinkTables& fast, const PlainDictionary& plain) {
  ASSERT_EQ(fast.freeCount, 8192 - plain.nextFree);
  ASSERT_EQ(std::memcmp(fast.nodeTable, &plain.nodes, sizeof(vyx::NodeTable)), 0);
  std::uint16_t pos = plain.nextFree;
  for (std::uint16_t code = 257; code < 8192; ++code) {
    if (!vyx::IsFreeListed(*fast.freeList, code)) continue;
    ASSERT_LT(pos, 8192) << "code " << code << " is available in excess";
    ASSERT_EQ(code, plain.list[pos]) << "position " << pos;
    ++pos;
  }
  ASSERT_EQ(pos, 8192);
}

// The clear looks only at the codes that changed since the last; it must still free exactly
// what the plain clear frees, and leave the same codes to hand out, whatever the nodes were hung
// under: literals, codes in use, codes not in use (as after a code that was not in use yet) and
// codes just freed, so that free codes gain children and lose them again.
TEST_F(UnshrinkTest, PartialClearMatchesThePlainClearOnRandomDictionaries) {
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    vyx::UnshrinkTables fast = storage_->Tables();
    vyx::InitUnshrinkTables(fast);
    auto plainStorage = std::make_unique<PlainDictionary>();
    PlainDictionary& plain = *plainStorage;
    // Small dictionaries clear often; full ones reach the top codes.
    const unsigned limit = round % 2 == 0 ? 1024 : 8192;
    std::uint16_t highest = 256;  // the highest code handed out so far
    std::uint16_t last = 65;      // the code handed out last: chains, freed a level per clear
    for (int clear = 0; clear < 16; ++clear) {
      // Now and then clears with few codes or none between them.
      const auto adds =
          static_cast<unsigned>(clear % 4 == 3 ? random() % 3 : random() % (limit + 200));
      for (unsigned i = 0; i < adds; ++i) {
        std::uint16_t parent;
        switch (random() % 5) {
          case 4:
            parent = last;
            break;
          case 0:
            parent = static_cast<std::uint16_t>(random() % 256);
            break;
          case 1:  // any code handed out so far, in use now or not
            parent = static_cast<std::uint16_t>(256 + random() % (highest - 255u));
            break;
          case 2:  // any code at all, in use or not
            parent = static_cast<std::uint16_t>(random() % 8192);
            break;
          default:  // the code about to be handed out: a node under itself
            parent = plain.nextFree < 8192 ? plain.NextCode() : 65;
            break;
        }
        if (plain.nextFree < 8192) {
          last = plain.NextCode();
          highest = std::max(highest, last);
        }
        const auto character = static_cast<std::uint8_t>(random());
        vyx::AddNode(fast, static_cast<std::int16_t>(parent), character);
        plain.AddNode(static_cast<std::int16_t>(parent), character);
      }
      vyx::PartialClear(fast);
      plain.PartialClear();
      ASSERT_NO_FATAL_FAILURE(ExpectSameDictionary(fast, plain)) << round << "/" << clear;
    }
  }
}

// A clear hands each code it frees to its caller once, and no other: after a clear that freed
// every node, the next ones free nothing.
TEST_F(UnshrinkTest, PartialClearHandsEachFreedCodeOverOnce) {
  vyx::UnshrinkTables tables = storage_->Tables();
  vyx::InitUnshrinkTables(tables);
  for (int i = 0; i < 7935; ++i) vyx::AddNode(tables, 65, 'A');  // every code a leaf under 65
  ASSERT_EQ(tables.freeCount, 0);
  std::vector<std::uint16_t> freed;
  vyx::PartialClear(tables, [&](std::uint16_t code) { freed.push_back(code); });
  EXPECT_EQ(freed.size(), 7935u);
  EXPECT_EQ(tables.freeCount, 8192 - 257);
  for (int clear = 0; clear < 3; ++clear) {
    freed.clear();
    vyx::PartialClear(tables, [&](std::uint16_t code) { freed.push_back(code); });
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(tables.freeCount, 8192 - 257);
  }
  vyx::AddNode(tables, 65, 'A');
  vyx::AddNode(tables, 257, 'A');  // 258 under 257: one leaf, 258
  vyx::PartialClear(tables, [&](std::uint16_t code) { freed.push_back(code); });
  EXPECT_EQ(freed, (std::vector<std::uint16_t>{258}));
  EXPECT_EQ(vyx::NextFreeCode(*tables.freeList), 258);
}

// Code streams that a decoder may meet, made against a dictionary kept beside them by the
// decoder's own AddNode and PartialClear: codes in use, the code handed out last (strings that
// grow), the next code and others not in use, partial clears (often
// right after the code they free), wider codes, bad escapes, now and then any code at all.
// Entry after entry through one history, some long enough for it to slide, some cut by their
// size: the history must put exactly what the walk puts.
struct CodeStream {
  std::unique_ptr<vyx::UnshrinkStorage> model = std::make_unique<vyx::UnshrinkStorage>();
  vyx::UnshrinkTables tables = model->Tables();
  std::uint8_t first[8192] = {};  // the first byte of each code's string
  BitWriter bits;
  unsigned width = 9;
  int oldCode = -1;
  std::uint16_t lastFresh = 65;

  CodeStream() {
    vyx::InitUnshrinkTables(tables);
    for (unsigned c = 0; c < 256; ++c) first[c] = static_cast<std::uint8_t>(c);
  }
  // Whether the code's walk reaches a literal within the stack (a node may hang under itself).
  bool Translates(int code) const {
    int walk = code;
    for (int depth = 0; walk >= 257 && depth <= 8192; ++depth) walk = tables.nodeTable->parent[walk];
    return walk >= 0 && walk < 257;
  }
  void Data(unsigned code) {
    while (code >> width != 0 && width < 13) Escape(1);  // wider first, as an encoder would
    bits.Put(code, width);
    if (oldCode < 0) {
      oldCode = static_cast<int>(code);
      return;
    }
    const bool inUse = code < 257 || tables.nodeTable->parent[code] != -1;
    const std::uint8_t f = code < 256 ? static_cast<std::uint8_t>(code)
                           : inUse    ? first[code]
                                      : first[oldCode];
    if (tables.freeCount > 0) {
      lastFresh = vyx::NextFreeCode(*tables.freeList);
      first[lastFresh] = first[oldCode];
      vyx::AddNode(tables, static_cast<std::int16_t>(oldCode), f);
    }
    oldCode = static_cast<int>(code);
  }
  void Escape(unsigned what) {
    bits.Put(256, width).Put(what, width);
    if (what == 1) ++width;
    if (what == 2) vyx::PartialClear(tables);
  }
};

TEST(UnshrinkHistory, PutsWhatTheWalkPutsOnRandomCodeStreams) {
  std::mt19937 random(2027);
  auto storage = std::make_unique<vyx::UnshrinkStorage>();
  auto history = std::make_unique<vyx::UnshrinkHistory>();
  std::size_t longest = 0;
  for (int entry = 0; entry < 40; ++entry) {
    CodeStream stream;
    // Long entries mostly grow their strings, and keep to well-formed codes.
    const bool longOne = entry % 13 == 12;
    const int codes = longOne ? 40000 : 1 + static_cast<int>(random() % 4000);
    const auto grow = longOne ? 6u : static_cast<unsigned>(random() % 4);
    stream.Data(static_cast<unsigned>(random() % 256));
    for (int i = 1; i < codes; ++i) {
      // Runs of the next code: strings one byte longer each.
      if (longOne && random() % 400 == 0 && stream.Translates(stream.oldCode)) {
        const int run = 100 + static_cast<int>(random() % 500);
        for (int k = 0; k < run && stream.tables.freeCount > 0; ++k) {
          stream.Data(vyx::NextFreeCode(*stream.tables.freeList));
        }
        continue;
      }
      const auto pick = static_cast<unsigned>(random() % 1000);
      if (pick < 100 * grow) {
        if (stream.Translates(stream.lastFresh)) stream.Data(stream.lastFresh);
      } else if (pick < 700) {
        stream.Data(static_cast<unsigned>(random() % 256));
      } else if (pick < 960) {
        const auto code = static_cast<unsigned>(257 + random() % (random() % 8 == 0 ? 7935 : 1000));
        // In use, or not in use after a code that translates; others now and then.
        if (stream.Translates(code) || (stream.Translates(stream.oldCode) &&
                                        stream.tables.nodeTable->parent[code] == -1) ||
            (!longOne && random() % 50 == 0)) {
          stream.Data(code);
        }
      } else if (pick < 966) {
        if (stream.tables.freeCount > 0 && stream.Translates(stream.oldCode)) {
          stream.Data(vyx::NextFreeCode(*stream.tables.freeList));
        }
      } else if (pick < 975 && stream.width < 13) {
        stream.Escape(1);
      } else if (pick < 995) {
        stream.Escape(random() % 10 == 0 ? 3 : 2);
      } else if (pick < 996 && !longOne && random() % 4 == 0) {
        stream.Data(static_cast<unsigned>(random() % (1u << stream.width)));  // anything
      }
    }
    const std::int32_t size =
        entry % 3 == 0 ? static_cast<std::int32_t>(random() % 400000) : vyx::kNoSizeLimit;
    SCOPED_TRACE("entry " + std::to_string(entry));
    const std::string& data = stream.bits.bytes();
    const Decoded walked = DecodeWith(*storage, nullptr, data, size);
    const Decoded copied = DecodeWith(*storage, history.get(), data, size);
    ASSERT_EQ(copied.output.size(), walked.output.size());
    ASSERT_TRUE(copied.output == walked.output);
    ASSERT_EQ(copied.log, walked.log);
    ASSERT_EQ(copied.freeCount, walked.freeCount);
    if (!longOne && entry % 2 == 1) {
      std::size_t taken = 0;
      const std::size_t window = static_cast<std::size_t>(entry / 2 % 9);
      const Decoded windowed = DecodeOverWindows(*storage, history.get(), data, size, window, taken);
      ASSERT_TRUE(windowed.output == walked.output) << "window " << window;
      ASSERT_EQ(windowed.log, walked.log);
      ASSERT_EQ(windowed.freeCount, walked.freeCount);
      MemIo byBytes(data, size);
      vyx::UnshrinkTables tables = storage->Tables();
      vyx::InitUnshrinkTables(tables);
      vyx::UnshrinkData(tables, byBytes.io);
      ASSERT_EQ(taken, byBytes.bytesRead());
    }
    longest = std::max(longest, walked.output.size());
  }
  // The streams did reach what they are meant to: a history that slid.
  EXPECT_GT(longest, vyx::UnshrinkHistory::kBytes);
}

}  // namespace
