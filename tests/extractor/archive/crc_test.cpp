// The archive CRC: its table against the polynomial bit by bit, and the run-at-a-time form
// (eight steps a round where it is exact) against the byte step.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/archive/crc.h"

namespace {

// The register after each byte, bit by bit from the polynomial, with the format's four own
// entries: the oracle of everything the table and the runs compute.
std::uint32_t BitwiseStep(std::uint8_t b, std::uint32_t crc) {
  const std::uint32_t index = (crc ^ b) & 0xFFu;
  std::uint32_t entry = index;
  for (int k = 0; k < 8; ++k) entry = (entry & 1u) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
  if (index == 0) entry = vyx::kCrcEntry0;
  if (index == 1) entry = vyx::kCrcEntry1;
  if (index == 2) entry = vyx::kCrcEntry2;
  if (index == 255) entry = vyx::kCrcEntry255;
  return (crc >> 8) ^ entry;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 23);
  }
  return out;
}

TEST(Crc, StepMatchesThePolynomialBitByBit) {
  for (std::uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u, 0x000000FFu, 0xFFFFFF00u}) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(vyx::CrcUpdate(static_cast<std::uint8_t>(b), crc),
                BitwiseStep(static_cast<std::uint8_t>(b), crc))
          << b;
    }
  }
  EXPECT_EQ(vyx::Crc(nullptr, 0), 0u);
}

TEST(Crc, RunsEqualTheByteStepAtEveryLengthAndStart) {
  // Random bytes, and runs of one value that drive the register into the four own entries.
  std::vector<std::vector<std::uint8_t>> inputs = {Bytes(700, 1), std::vector<std::uint8_t>(700),
                                                   std::vector<std::uint8_t>(700, 0xFF)};
  for (const auto& data : inputs) {
    for (std::size_t start = 0; start < 8; ++start) {
      for (std::size_t n = 0; start + n <= data.size(); n += (n < 40 ? 1 : 37)) {
        std::uint32_t bytewise = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) bytewise = BitwiseStep(data[start + i], bytewise);
        ASSERT_EQ(vyx::CrcUpdateRun(0xFFFFFFFFu, data.data() + start, n), bytewise)
            << start << " " << n;
      }
    }
  }
}

TEST(Crc, LongRunEqualsTheByteStep) {
  // Long enough that every kind of round comes many times: those where an own entry's index
  // falls on each of the eight steps, and those where none does.
  const std::vector<std::uint8_t> data = Bytes(1 << 18, 7);
  std::uint32_t bytewise = 0xFFFFFFFFu;
  for (std::uint8_t b : data) bytewise = BitwiseStep(b, bytewise);
  EXPECT_EQ(vyx::CrcUpdateRun(0xFFFFFFFFu, data.data(), data.size()), bytewise);
}

}  // namespace
