#include "extractor/expand/unreduce_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/extractor/expand/mem_io.h"
#include "tests/extractor/expand/windowed_source.h"

namespace {

using vyxtest::BitWriter;
using vyxtest::Hex;
using vyxtest::MemIo;

// The follower sets as they open the data: set 255 first, a 6-bit count, then the followers.
BitWriter Sets(const std::map<int, std::string>& sets = {}) {
  BitWriter w;
  for (int set = 255; set >= 0; --set) {
    auto it = sets.find(set);
    const std::string followers = it == sets.end() ? "" : it->second;
    // The count goes out as it is, even above 32, so that a test can claim more followers than a
    // set has slots for. Six bits hold at most 63.
    w.Put(static_cast<std::uint32_t>(followers.size()), 6);
    w.Bytes(followers);
  }
  return w;
}

// With every set empty the intermediate bytes are plain 8-bit fields.
std::string Plain(const std::string& intermediate) {
  return Sets().Bytes(intermediate).bytes();
}

class UnreduceTest : public ::testing::Test {
 protected:
  // The state is taken from the shared storage for each call, so whatever an earlier decode left
  // there is still in place when this one starts.
  std::string Decode(const std::string& data, std::int32_t size, std::uint16_t method = 2) {
    MemIo io(data, size, method);
    vyx::UnreduceState state = storage_->State();
    vyx::UnreduceData(state, io.io);
    EXPECT_TRUE(io.log.empty());
    return io.output();
  }

  std::unique_ptr<vyx::UnreduceStorage> storage_ = std::make_unique<vyx::UnreduceStorage>();
};

// The size is what the header would claim; it is larger than the output in the cases where the
// data ends early.
struct Case {
  const char* name;
  std::uint16_t method;
  std::string data;
  std::int32_t size;
  std::string output;
};

// Takes numbers so that zeros and bytes above 7Fh can stand anywhere, where a plain literal would
// end at the first NUL.
std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST_F(UnreduceTest, ExpandsIntermediateBytes) {
  // After a DLE (90h) the next byte holds the length in its low 7, 6, 5 or 4 bits for methods 2 to
  // 5, and the top of the distance in the rest. 01h, 01h under method 2 is length 1 + 3 = 4 and
  // distance 0 * 256 + 1 + 1 = 2. All length bits set call for one more byte: 7Fh, 03h gives 127 +
  // 3 + 3 = 133, which with the first A makes 134.
  const std::vector<Case> cases = {
      {"copy of 4 from distance 2", 2, Plain(S({0x41, 0x42, 0x90, 0x01, 0x01})), 6, "ABABAB"},
      {"DLE 0 is a literal 144", 2, Plain(S({0x41, 0x90, 0x00, 0x42})), 3, S({0x41, 0x90, 0x42})},
      {"length bits all set: an extra length byte", 2, Plain(S({0x41, 0x90, 0x7F, 0x03, 0x00})),
       134, std::string(134, 'A')},
      {"distance before the first byte copies zeros", 2, Plain(S({0x41, 0x90, 0x81, 0x00})), 5,
       S({0x41, 0, 0, 0, 0})},
      {"factor 2: length 5 from distance 769", 3, Plain(S({0x41, 0x90, 0xC2, 0x00})), 6,
       S({0x41, 0, 0, 0, 0, 0})},
      {"factor 4: distance 4096", 5, Plain(S({0x41, 0x42, 0x43, 0x44, 0x45, 0x90, 0xF3, 0xFF})), 11,
       S({0x41, 0x42, 0x43, 0x44, 0x45, 0, 0, 0, 0, 0, 0})},
      {"factor 3: length 0x1F + extra 1 + 3", 4, Plain(S({0x41, 0x90, 0x1F, 0x01, 0x00})), 36,
       std::string(36, 'A')},
      {"a follower, then a literal without flag", 2,
       Sets({{0, "X"}}).Put(0, 1).Put(0, 1).Put(0x41, 8).bytes(), 2, "XA"},
      {"a flag 1 gives a literal although the set has followers", 2,
       Sets({{0, "XY"}}).Put(1, 1).Put(0x41, 8).Put(0, 8).bytes(), 2, S({0x41, 0})},
      {"index of two bits", 2, Sets({{0, "PQRS"}}).Put(0, 1).Put(2, 2).bytes(), 1, "R"},
      {"data ends: decoding stops, nothing is made up", 2, Plain("AB"), 6, "AB"},
      {"data ends inside a follower index", 2,
       Sets({{0, std::string(32, 'x')}, {'x', std::string(32, 'y')}})
           .Put(0, 1)
           .Put(0, 5)
           .Put(0, 1)  // one bit is left for the second index
           .bytes(),
       3, "x"},
      {"data ends inside a literal", 2, Sets({{0, "X"}}).Put(0, 1).Put(0, 1).Put(0x41, 8).bytes(),
       6, "XA"},
      {"data ends after a DLE", 2, Plain(S({0x41, 0x90})), 4, "A"},
      {"data ends before a copy's distance byte", 2, Plain(S({0x41, 0x90, 0x05})), 9, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Decode(c.data, c.size, c.method)), Hex(c.output));
  }
}

TEST_F(UnreduceTest, TheRingKeepsTheLast4096Bytes) {
  BitWriter w = Sets();
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>(i % 143);  // never the DLE
    w.Put(static_cast<std::uint8_t>(c), 8);
    expected += c;
  }
  w.Bytes(S({0x90, 0xF1, 0xFF}));  // factor 4: length 1 + 3 from distance 4096
  // The index is worked out anew for each byte as the string grows: 5000 - 4096 = 904 first, then
  // 905 to 907.
  for (int k = 0; k < 4; ++k) expected += expected[expected.size() - 4096];
  EXPECT_EQ(Decode(w.bytes(), 5004, 5), expected);
}

TEST_F(UnreduceTest, NothingIsPutBeyondUncompressedSize) {
  // A copy that would carry the output past uncompressedSize stops there.
  EXPECT_EQ(Decode(Plain(S({0x41, 0x90, 0x7F, 0x03, 0x00, 0x42})), 5), std::string(5, 'A'));
  // The copy is 4 bytes long, but one literal is already out, so only 3 of them fit in the size of
  // 4.
  EXPECT_EQ(Decode(Plain(S({0x41, 0x90, 0x01, 0x00, 0x42})), 4), "AAAA");
  // Size 0, or a size of 2^31 or more read as negative: nothing at all.
  EXPECT_EQ(Decode(Plain("AB"), 0), "");
  EXPECT_EQ(Decode(Plain(S({0x90, 0x00})), 0), "");
  EXPECT_EQ(Decode(Plain("AB"), INT32_MIN), "");
}

TEST_F(UnreduceTest, OversizedFollowerCountsKeep32AndStayInStep) {
  std::string followers;
  for (int i = 0; i < 40; ++i) followers += static_cast<char>(0x60 + i);
  // The index is 6 bits wide because it follows the count of 40, not the 32 that are kept.
  // Followers 32 to 39 must still be read past, or the bits after them would be taken from the
  // wrong place.
  const std::string data = Sets({{0, followers}})
                               .Put(0, 1)
                               .Put(5, 6)     // follower 5 of set 0
                               .Put(0x00, 8)  // set 65h is empty: a literal 0
                               .Put(0, 1)
                               .Put(35, 6)  // beyond the 32 slots: 0
                               .Put(0, 1)
                               .Put(20, 6)  // follower 20
                               .Put('Z', 8)
                               .bytes();
  EXPECT_EQ(Hex(Decode(data, 5)), Hex(S({0x65, 0x00, 0x00, 0x74, 0x5A})));
}

TEST_F(UnreduceTest, IndexBeyondTheCountGivesZeroEvenAfterAnEntryThatFilledTheSlot) {
  // The first decode leaves S in slot 3. The second has 3 followers, still a 2-bit index, and asks
  // for slot 3: a stale S would show here.
  EXPECT_EQ(Decode(Sets({{0, "PQRS"}}).Put(0, 1).Put(3, 2).bytes(), 1), "S");
  EXPECT_EQ(Hex(Decode(Sets({{0, "PQR"}}).Put(0, 1).Put(3, 2).bytes(), 1)), "00");
}

TEST_F(UnreduceTest, DataEndingAmongTheFollowerSetsPutsNothing) {
  EXPECT_EQ(Decode(std::string(3, '\0'), 4), "");  // four empty sets, then the end
  // 190 bytes are 1520 bits. Set 7 and its three followers end at bit 1512, so the data breaks off
  // in the count of set 5.
  EXPECT_EQ(Decode(Sets({{7, "abc"}}).bytes().substr(0, 190), 4), "");
  EXPECT_EQ(Decode("", 2), "");
}

TEST_F(UnreduceTest, MethodsOutsideTwoToFiveDecodeNothing) {
  for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{6}})
    EXPECT_EQ(Decode(Plain("AB"), 2, method), "") << method;
}

// The loop reads through its own copy of the read position while the window holds four bytes
// and through the I/O otherwise: over windows of every length, where fields straddle each
// window's end, it puts what the byte reader's decoding puts and leaves the reader where that
// one does. Streams of random bits after sets drawn from a small alphabet, so that most bytes
// come through follower indices and DLE sequences turn up.
TEST_F(UnreduceTest, OverWindowsOfEveryLengthPutsWhatTheByteReaderPuts) {
  std::mt19937 random(1818);
  const std::string alphabet = S({'a', 'b', 'c', 'd', 'e', ' ', 0x90, 0x00, 0x01, 0x7F});
  std::vector<std::uint8_t> scratch(1);
  auto reference = std::make_unique<vyx::UnreduceStorage>();
  for (const std::size_t window : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 64}) {
    for (int round = 0; round < 12; ++round) {
      std::map<int, std::string> sets;
      for (const char key : alphabet) {
        std::string followers;
        const auto count = static_cast<unsigned>(random() % 12);
        for (unsigned k = 0; k < count; ++k) followers += alphabet[random() % alphabet.size()];
        sets[static_cast<std::uint8_t>(key)] = followers;
      }
      BitWriter w = Sets(sets);
      const auto tail = static_cast<unsigned>(50 + random() % 400);
      for (unsigned k = 0; k < tail; ++k) w.Put(random() & 0xFFu, 8);
      const std::string& packed = w.bytes();
      const auto method = static_cast<std::uint16_t>(2 + random() % 4);
      const auto size = static_cast<std::int32_t>(random() % 2 == 0 ? random() % 6000 : 300);
      SCOPED_TRACE("window " + std::to_string(window) + " round " + std::to_string(round));

      MemIo byByte(packed, size, method);
      vyx::UnreduceState state = reference->State();
      vyx::UnreduceData(state, byByte.io);

      std::vector<std::uint8_t> data(packed.begin(), packed.end());
      std::vector<std::uint8_t> out;
      vyx::MemorySink sink{.bytes = &out};
      vyx::DecoderIo<vyxtest::WindowedSource, vyx::MemorySink&> io(
          vyx::BitReader{}, vyxtest::WindowedSource{&data, window, &scratch}, sink,
          {method, size});
      state = storage_->State();
      vyx::UnreduceData(state, io);
      io.SettleBits();

      ASSERT_EQ(Hex(std::string(out.begin(), out.end())), Hex(byByte.output()));
      ASSERT_EQ(io.source().Taken(), byByte.bytesRead());
      ASSERT_EQ(io.bits().bitBuffer, byByte.io.bits().bitBuffer);
      ASSERT_EQ(io.bits().bitsLeft, byByte.io.bits().bitsLeft);
      ASSERT_EQ(io.bits().needByte, byByte.io.bits().needByte);
    }
  }
}

}  // namespace
