// The fuzz_cp437 corpus replayed without libFuzzer, through the target's own entry point: every
// committed input, the findings among them included, keeps every invariant that the target checks
// (the UTF-8 decoder against the UTF-8 table, code page 437 there and back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/cp437_input.h"

namespace {

TEST(FuzzCorpusReplay, Cp437InputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r = vyxfuzz::ReplayCorpus("fuzz_cp437", vyxfuzz::RunCp437Input);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_cp437";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
