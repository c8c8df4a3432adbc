// The fuzz_find_first corpus replayed without libFuzzer, through the target's own entry point:
// every committed input, the findings among them included, keeps every invariant that the target
// checks (find-first's match against the rule).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/find_first_input.h"

namespace {

TEST(FuzzCorpusReplay, FindFirstInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r =
      vyxfuzz::ReplayCorpus("fuzz_find_first", vyxfuzz::RunFindFirstInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_find_first";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
