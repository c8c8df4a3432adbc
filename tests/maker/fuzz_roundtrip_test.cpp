// The fuzz_roundtrip corpus replayed without libFuzzer, through the target's own entry point: every
// committed input, the findings among them included, keeps every invariant that the target
// checks (each encoder's output expands to its input).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/roundtrip_input.h"

namespace {

TEST(FuzzCorpusReplay, RoundTripInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r =
      vyxfuzz::ReplayCorpus("fuzz_roundtrip", vyxfuzz::RunRoundTripInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_roundtrip";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
