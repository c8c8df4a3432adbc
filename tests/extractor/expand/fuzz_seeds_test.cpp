// The fuzz target's seeds replayed without libFuzzer: every seed runs clean, and the ones taken
// from the described sequences give their known output.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "extractor/archive/crc.h"
#include "fuzz/expand_input.h"
#include "tests/support/run_program.h"

namespace {

// Takes the CRC over the full size of the string, so an expected output can be given as plain text
// in the table below.
std::uint32_t CrcOf(const std::string& s) {
  return vyx::Crc(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(FuzzSeeds, ReplayCleanly) {
  const std::filesystem::path dir =
      std::filesystem::path(VYX_SOURCE_DIR) / "fuzz" / "corpus" / "fuzz_expand";
  // Each value is the number of bytes written, the CRC of the output and the number of stops. A
  // bad escape counts 0 because decoding goes on after it; the stack overflow ends the decoding
  // and counts 1.
  const std::map<std::string, vyxfuzz::Result> known = {
      {"shrink_aaa", {3, CrcOf("AAA"), 0}},
      {"shrink_abababa", {7, CrcOf("ABABABA"), 0}},
      {"shrink_partial_clear", {6, CrcOf("ABCCCD"), 0}},
      {"shrink_stack_overflow", {5, CrcOf("ABABA"), 1}},
      {"shrink_bad_escape", {2, CrcOf("AB"), 0}},
      {"reduce1_copy", {6, CrcOf("ABABAB"), 0}},
      {"reduce1_long_copy", {134, CrcOf(std::string(134, 'A')), 0}},
  };
  int seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = vyxtest::ReadFile(file.path());
    const vyxfuzz::Result r =
        vyxfuzz::RunExpandInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // A seed that is not in the table is still run, but its result is not compared.
    const auto it = known.find(file.path().filename().string());
    if (it != known.end()) {
      SCOPED_TRACE(it->first);
      EXPECT_EQ(r.written, it->second.written);
      EXPECT_EQ(r.crc, it->second.crc);
      EXPECT_EQ(r.stops, it->second.stops);
      ++seen;
    }
  }
  // Without this, a known seed that was renamed or deleted would lose its checks unnoticed.
  EXPECT_EQ(seen, static_cast<int>(known.size()));
}

}  // namespace
