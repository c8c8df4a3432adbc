// The fuzz_file_spec corpus replayed without libFuzzer, through the target's own entry point: every
// committed input, the findings among them included, keeps every invariant that the target
// checks (selection and the stored-name test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/file_spec_input.h"

namespace {

TEST(FuzzCorpusReplay, FileSpecInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r =
      vyxfuzz::ReplayCorpus("fuzz_file_spec", vyxfuzz::RunFileSpecInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_file_spec";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
