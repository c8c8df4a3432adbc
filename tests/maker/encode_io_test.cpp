// What the encoders stand on: the size limit held while an input is read, spill buffers that
// move from memory to a file, an archive entry taken out again, and the reduce encoder's bit
// arithmetic at the sizes of a 2 GiB entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extractor/archive/crc.h"
#include "maker/archive_file.h"
#include "maker/encode_io.h"
#include "maker/entry_codec.h"
#include "maker/reduce_encoder.h"
#include "tests/maker/vyxa_test_util.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vyxtest::TempDir;

Bytes AsBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Reads a pass to its end in blocks; how many bytes it gave.
std::uint64_t Drain(vyxa::InputPass& pass) {
  std::vector<std::uint8_t> block(65536);
  std::uint64_t total = 0;
  while (const std::size_t got = pass.Read(block.data(), block.size())) total += got;
  EXPECT_EQ(pass.Read(block.data(), block.size()), 0u);  // and nothing after the end
  return total;
}

TEST(InputPass, TheSizeLimitHoldsWhileAnInputIsRead) {
  constexpr std::uint64_t kLimit = 1 << 20;
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;

  // A FIFO fed without end, as by `yes`: refused at the limit, and the reading ends.
  const fs::path fifo = dir.path() / "ENDLESS";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<std::uint64_t> fed{0};
  std::thread feeder([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string line(4096, 'y');
    while (fd >= 0 && write(fd, line.data(), line.size()) > 0) fed += line.size();
    if (fd >= 0) close(fd);
  });
  {
    vyxa::InputSource source;
    std::string error;
    ASSERT_TRUE(source.Open(fifo.string(), true, error)) << error;
    source.SetSizeLimit(kLimit);
    vyxa::InputPass pass(source, nullptr);
    EXPECT_LT(Drain(pass), kLimit);
    EXPECT_EQ(pass.error(), vyxa::kTooLarge);
  }  // the reading end closes: the feeder's next write fails
  feeder.join();
  EXPECT_LT(fed.load(), kLimit + (1 << 20));  // what the pipe still took after the refusal

  // A file that was small when it was opened and grew past the limit before it was read.
  const fs::path growing = dir.Write("GROWING.BIN", std::string(100000, 'g'));
  vyxa::InputSource source;
  std::string error;
  ASSERT_TRUE(source.Open(growing.string(), false, error)) << error;
  EXPECT_EQ(source.sizeHint(), 100000u);
  std::ofstream(growing, std::ios::app) << std::string(3 << 20, 'g');
  source.SetSizeLimit(kLimit);
  vyxa::InputPass pass(source, nullptr);
  EXPECT_LT(Drain(pass), kLimit);
  EXPECT_EQ(pass.error(), vyxa::kTooLarge);

  // Just below the limit is no refusal, and the CRC is of what was read.
  const std::string data = vyxtest::Pattern(kLimit - 1, 4);
  const fs::path fits = dir.Write("FITS.BIN", data);
  vyxa::InputSource fitting;
  ASSERT_TRUE(fitting.Open(fits.string(), false, error)) << error;
  fitting.SetSizeLimit(kLimit);
  vyxa::InputPass whole(fitting, nullptr);
  EXPECT_EQ(Drain(whole), kLimit - 1);
  EXPECT_FALSE(whole.failed()) << whole.error();
  EXPECT_EQ(whole.Crc(), vyx::Crc(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

TEST(EncodeEntry, AnInputRefusedInOneTrialIsRefusedWholeInAll) {
  // The trial that reaches the limit first stops the others, wherever they are: none of them
  // may then stand for the entry with the part it had read.
  TempDir dir;
  const fs::path path = dir.Write("GROWN.BIN", vyxtest::Pattern(3 << 20, 6));
  for (const int level : {1, 9}) {
    vyxa::InputSource source;
    std::string error;
    ASSERT_TRUE(source.Open(path.string(), false, error)) << error;
    source.SetSizeLimit(1 << 20);
    vyxa::VectorSink archive;
    const vyxa::EntryEncoding made = vyxa::EncodeEntry(
        source, vyxa::PlanEncoding(vyxa::MethodChoice::kBest, level), dir.path().string(), archive);
    EXPECT_EQ(made.failure, vyxa::EntryEncoding::Failure::kInput) << level;
    EXPECT_EQ(made.error, vyxa::kTooLarge) << level;
    EXPECT_TRUE(archive.bytes.empty()) << level;
  }
}

TEST(SpillBuffer, GivesBackEveryByteFromMemoryAndFromItsFile) {
  TempDir dir;
  for (const std::size_t memory : {std::size_t{1} << 30, std::size_t{1000}}) {
    vyxa::SpillBuffer spill(dir.path().string(), memory);
    Bytes all;
    for (unsigned piece = 0; piece < 40; ++piece) {
      const Bytes b = AsBytes(vyxtest::Pattern(997 * piece, piece));
      ASSERT_TRUE(spill.Write(b));
      all.insert(all.end(), b.begin(), b.end());
    }
    EXPECT_EQ(spill.size(), all.size());
    for (int round = 0; round < 2; ++round) {  // as often as asked
      Bytes back;
      EXPECT_TRUE(spill.ReadBack([&](std::span<const std::uint8_t> block) {
        back.insert(back.end(), block.begin(), block.end());
        return true;
      }));
      EXPECT_TRUE(back == all) << memory;
    }
    // The file has no name: nothing is left in the directory.
    EXPECT_TRUE(fs::is_empty(dir.path())) << memory;
  }
}

TEST(EncoderOutput, BitsGoOutInOrderUntilTheBoundIsPassed) {
  // LSB first across bytes and blocks: 3 bits, then 13, then whole bytes, then 24 bits.
  vyxa::VectorSink sink;
  vyxa::EncoderOutput out(sink, 1 << 20);
  out.Put(0b101, 3);
  out.Put(0x1ABC, 13);
  const Bytes middle = AsBytes(vyxtest::Pattern(70000, 3));
  out.PutBytes(middle);
  out.Put(0xC0FFEE, 24);
  ASSERT_TRUE(out.Finish());
  Bytes expected = {static_cast<std::uint8_t>(0b101 | (0x1ABC & 0x1F) << 3),
                    static_cast<std::uint8_t>(0x1ABC >> 5)};
  expected.insert(expected.end(), middle.begin(), middle.end());
  expected.insert(expected.end(), {0xEE, 0xFF, 0xC0});
  EXPECT_TRUE(sink.bytes == expected);
  EXPECT_EQ(out.bytes(), expected.size());

  // Past its bound the output is refused and the job told to stop.
  vyxa::VectorSink small;
  vyxa::JobControl control;
  vyxa::EncoderOutput bounded(small, 1000, &control);
  bounded.PutBytes(AsBytes(std::string(1001, 'x')));
  EXPECT_FALSE(bounded.Finish());
  EXPECT_TRUE(bounded.tooLarge());
  EXPECT_TRUE(control.stop.load());
  EXPECT_TRUE(small.bytes.empty());
}

TEST(ArchiveWriter, AnEntryTakenOutAgainLeavesNoTrace) {
  TempDir dir;
  const std::string path = (dir.path() / "A.VYX").string();
  const Bytes bad = AsBytes(vyxtest::Pattern(200000, 1));  // beyond the write buffer
  const Bytes good = AsBytes("the entry that stays");
  std::string error;
  {
    vyxa::UpdateLock lock;
    ASSERT_TRUE(lock.Acquire(path, {}, error)) << error;
    vyxa::ArchiveWriter w;
    ASSERT_TRUE(w.Open(lock, error)) << error;
    ASSERT_TRUE(w.BeginEntry("BAD.BIN", error));
    ASSERT_TRUE(w.Write(bad));
    ASSERT_TRUE(w.AbandonEntry(error)) << error;
    ASSERT_TRUE(w.BeginEntry("GOOD.TXT", error));
    ASSERT_TRUE(w.Write(good));
    const vyxa::EntryFields fields{vyx::kStored,
                                   {0x6000, 0x2821},
                                   0x12345678,
                                   static_cast<std::uint32_t>(good.size()),
                                   static_cast<std::uint32_t>(good.size())};
    ASSERT_TRUE(w.FinishEntry(fields, error)) << error;
    ASSERT_TRUE(w.Commit(error)) << error;
  }
  Bytes expected;
  vyxa::AppendEntry(expected, "GOOD.TXT", {0x6000, 0x2821}, 0x12345678,
                    static_cast<std::uint32_t>(good.size()), {vyx::kStored, good});
  vyxa::AppendEndSignature(expected);
  EXPECT_TRUE(AsBytes(vyxtest::ReadFile(path)) == expected);
}

TEST(ReduceCosts, ThePredictedSizeIsTheSizeWritten) {
  // The parse with the fewest bits is chosen from its pair counts alone.
  for (const std::string& text :
       {std::string(), std::string("a"), vyxtest::Pattern(50000, 2), std::string(70000, '\x90')}) {
    const Bytes data = AsBytes(text);
    for (int factor = 1; factor <= 4; ++factor) {
      const Bytes stream = vyxa::ReduceIntermediate(data, factor);
      auto counts = std::make_unique<vyxa::PairCounts>();
      std::uint8_t last = 0;
      for (const std::uint8_t b : stream) {
        ++(*counts)[last][b];
        last = b;
      }
      const std::uint64_t bits = vyxa::ReducedBits(*counts, vyxa::ChooseFollowerSets(*counts));
      EXPECT_EQ((bits + 7) / 8, vyxa::Reduce(data, factor).size())
          << text.size() << " bytes, factor " << factor;
    }
  }
}

TEST(ReduceCosts, CountsOfA2GiBEntryDoNotOverflow) {
  // A 2 GiB - 1 entry of bytes 144 is a stream of 2^32 - 2 bytes: every count, total and bit
  // size goes past 32 bits.
  auto counts = std::make_unique<vyxa::PairCounts>();
  constexpr std::uint64_t kPairs = (std::uint64_t{1} << 31) - 1;
  (*counts)[0][144] = 1;
  (*counts)[144][0] = kPairs;
  (*counts)[0][144] += kPairs - 1;
  (*counts)[7][9] = 3000000000u;
  (*counts)[7][8] = 5;
  const vyxa::FollowerSets sets = vyxa::ChooseFollowerSets(*counts);
  ASSERT_EQ(sets[0].count, 1);
  EXPECT_EQ(sets[0].followers[0], 144);
  ASSERT_EQ(sets[144].count, 1);
  EXPECT_EQ(sets[144].followers[0], 0);
  ASSERT_EQ(sets[7].count, 2);
  EXPECT_EQ(sets[7].followers[0], 9);
  EXPECT_EQ(sets[7].followers[1], 8);
  // Each set: 6 bits of count, 8 a follower; each byte in a set: a flag and its index bits.
  const std::uint64_t expected =
      256 * 6 + 4 * 8 + 2 * kPairs * 2 + (std::uint64_t{3000000000u} + 5) * 2;
  EXPECT_EQ(vyxa::ReducedBits(*counts, sets), expected);
}


// Inputs whose tables differ: many pairs, none, one byte, a run of the escape byte, program
// bytes; each leaves state behind that the next must not see.
std::vector<Bytes> VariedInputs() {
  return {AsBytes(vyxtest::Pattern(70000, 5)),
          {},
          AsBytes("a"),
          Bytes(70000, 0x90),
          AsBytes(vyxtest::ReadFile(vyxtest::DataPath("real/expected/TEST.EXE"))),
          AsBytes(vyxtest::Pattern(3000, 8))};
}


TEST(ReduceScratch, TablesKeptFromEntryToEntryGiveTheBytesOfFreshOnes) {
  using Parse = vyxa::ReduceSettings::Parse;
  const std::vector<vyxa::ReduceSettings> settings = {
      {Parse::kGreedy, 4, 32, 1}, {Parse::kLazy, 32, 128, 2}, {Parse::kOptimal, 64, 96, 2}};
  const std::vector<Bytes> inputs = VariedInputs();
  for (int factor = 1; factor <= 4; ++factor) {
    for (const vyxa::ReduceSettings& s : settings) {
      const vyxa::ReduceScratchPtr scratch = vyxa::MakeReduceScratch();
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        vyxa::InputSource source = vyxa::InputSource::Memory(inputs[i]);
        vyxa::VectorSink sink;
        vyxa::EncoderOutput out(sink, ~std::uint64_t{0});
        vyxa::InputRead read;
        std::string error;
        ASSERT_TRUE(vyxa::Reduce(source, factor, s, {nullptr, "", scratch.get()}, out, read, error))
            << error;
        out.Finish();
        EXPECT_EQ(sink.bytes, vyxa::Reduce(inputs[i], factor, s))
            << "input " << i << ", factor " << factor << ", parse " << static_cast<int>(s.parse);
        EXPECT_EQ(read.crc, vyx::Crc(inputs[i].data(), inputs[i].size())) << i;
      }
    }
  }
}

TEST(ReduceCosts, ThePairsSeenChooseWhatTheWholeTableChooses) {
  // Ties go to the lower byte; more than 32 followers leave some out.
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> row;  // follower, count after byte 7
  };
  std::vector<Case> cases = {{"one follower", {{200, 9}}},
                             {"ties", {{9, 5}, {3, 5}, {250, 5}, {4, 8}, {1, 1}}},
                             {"forty followers", {}},
                             {"2 GiB counts", {{144, 3000000000u}, {0, 3000000000u}, {7, 1}}}};
  for (int b = 0; b < 40; ++b) {
    cases[2].row.push_back({static_cast<std::uint8_t>(255 - 6 * b), 100 + 40 * (b % 5)});
  }
  for (const Case& c : cases) {
    auto counts = std::make_unique<vyxa::PairCounts>();
    auto seen = std::make_unique<vyxa::PairsSeen>();
    for (const auto& [follower, n] : c.row) {
      (*counts)[7][follower] = n;
      (*seen)[7][follower >> 6] |= std::uint64_t{1} << (follower & 63u);
    }
    const vyxa::FollowerSets whole = vyxa::ChooseFollowerSets(*counts);
    const vyxa::FollowerSets fromSeen = vyxa::ChooseFollowerSets(*counts, seen.get());
    // The reference order: the larger count first, the lower byte among equals.
    auto order = c.row;
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
      return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
    ASSERT_GT(whole[7].count, 0) << c.what;
    for (std::size_t k = 0; k < whole[7].count; ++k) {
      EXPECT_EQ(whole[7].followers[k], order[k].first) << c.what << " " << k;
    }
    for (std::size_t p = 0; p < 256; ++p) {
      ASSERT_EQ(fromSeen[p].count, whole[p].count) << c.what << " " << p;
      for (std::size_t k = 0; k < whole[p].count; ++k) {
        EXPECT_EQ(fromSeen[p].followers[k], whole[p].followers[k]) << c.what << " " << p;
      }
    }
    EXPECT_EQ(vyxa::ReducedBits(*counts, whole, seen.get()), vyxa::ReducedBits(*counts, whole))
        << c.what;
  }
}

TEST(EncodeEntry, EntriesInARowOnTheSameWorkersGiveWhatEachGivesAlone) {
  // Every level's plan, the inputs in one order and then in the other: the workers' tables
  // hold the last entry's state, which must never show in the next one.
  TempDir dir;
  const std::vector<Bytes> inputs = VariedInputs();
  for (const int level : {1, 6, 8}) {
    const vyxa::EncodingPlan plan = vyxa::PlanEncoding(vyxa::MethodChoice::kBest, level);
    auto encode = [&](const Bytes& data) {
      vyxa::InputSource source = vyxa::InputSource::Memory(data);
      vyxa::VectorSink archive;
      const vyxa::EntryEncoding made =
          vyxa::EncodeEntry(source, plan, dir.path().string(), archive);
      EXPECT_EQ(made.failure, vyxa::EntryEncoding::Failure::kNone) << made.error;
      EXPECT_EQ(made.read.crc, vyx::Crc(data.data(), data.size()));
      return std::make_pair(made.method, archive.bytes);
    };
    std::vector<std::pair<std::uint16_t, Bytes>> forwards;
    for (const Bytes& data : inputs) forwards.push_back(encode(data));
    for (std::size_t i = inputs.size(); i-- > 0;) {
      EXPECT_EQ(encode(inputs[i]), forwards[i]) << "level " << level << ", input " << i;
    }
  }
}

}  // namespace
