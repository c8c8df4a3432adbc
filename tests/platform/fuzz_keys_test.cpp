// The fuzz_keys corpus replayed without libFuzzer, through the target's own entry point: every
// committed input, the findings among them included, keeps every invariant that the target checks
// (keys and cursor reports of the bytes they come from, however the input is split).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/keys_input.h"

namespace {

TEST(FuzzCorpusReplay, KeysInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r = vyxfuzz::ReplayCorpus("fuzz_keys", vyxfuzz::RunKeysInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_keys";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
