// The fuzz_child_stream corpus replayed without libFuzzer, through the target's own entry point:
// every committed input, the findings among them included, keeps every invariant that the target
// checks (the parser's events and the screen however the stream is cut, everything on the screen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/child_stream_input.h"
#include "fuzz/corpus_replay.h"

namespace {

TEST(FuzzCorpusReplay, ChildStreamInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r =
      vyxfuzz::ReplayCorpus("fuzz_child_stream", vyxfuzz::RunChildStreamInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_child_stream";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
