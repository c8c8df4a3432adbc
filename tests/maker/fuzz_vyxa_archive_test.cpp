// The fuzz_vyxa_archive corpus replayed without libFuzzer, through the target's own entry point:
// every committed input, the findings among them included, keeps every invariant that the target
// checks (the reader's walks, the extra-field block, expansions within their sizes, -l, -t and -x
// agreeing with them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/corpus_replay.h"
#include "fuzz/vyxa_archive_input.h"

namespace {

TEST(FuzzCorpusReplay, VyxaArchiveInputsKeepTheInvariants) {
  const vyxfuzz::ReplayResult r =
      vyxfuzz::ReplayCorpus("fuzz_vyxa_archive", vyxfuzz::RunVyxaArchiveInput);
  EXPECT_GT(r.inputs, 0u) << "no corpus for fuzz_vyxa_archive";
  EXPECT_EQ(r.findings, std::vector<std::string>{});
}

}  // namespace
