// The fuzz_painting corpus replayed without libFuzzer, through the target's own entry point: every
// committed input, the findings among them included, keeps every invariant that the target
// checks (picture decoding and colour-coded text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/painting_input.h"

namespace {

TEST(FuzzCorpusReplay, PaintingInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r = vyxfuzz::ReplayCorpus("fuzz_painting", vyxfuzz::RunPaintingInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_painting";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
