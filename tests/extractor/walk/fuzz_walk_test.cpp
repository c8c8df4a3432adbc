// The fuzz_walk corpus replayed without libFuzzer, through the target's own entry point: for
// every committed input (hostile names, bombs, damaged entries, reads of every size among
// them) the walk writes nothing outside the output directory, replaces no existing file or
// link, makes no more output than the archive's data allows, and reads the archive once from
// front to back, and ends with no run-time error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/walk_input.h"

namespace {

TEST(FuzzCorpusReplay, WalkInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r = vyxfuzz::ReplayCorpus("fuzz_walk", vyxfuzz::RunWalkInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_walk";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
