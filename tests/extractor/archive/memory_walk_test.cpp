// The extractor's whole walk in this process over an archive held in memory, as a fuzzer runs
// it: reads of any size, block ends anywhere, must give exactly what the archive file gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extractor/archive/archive_source.h"
#include "tests/extractor/archive/memory_extractor.h"
#include "tests/support/archive_builder.h"
#include "tests/support/run_program.h"

namespace vyxtest {
using namespace vyxo;
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One walk over `archive` into C:\OUT of a fresh drive; the files it left there.
Files Walk(const std::string& archive, std::function<std::uint16_t(std::uint16_t)> readSize,
           const char* fileSpec = "*.*") {
  MemoryExtractor m(fileSpec);
  AllocateIoBuffers(m.x);

  MemorySource source(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  source.readSize = std::move(readSize);
  WalkArchiveFrom(m.x, source);

  Files files;
  for (const auto& e : std::filesystem::directory_iterator(m.Out())) {
    files.emplace_back(e.path().filename().string(), vyxtest::ReadFile(e.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MemoryWalk, ReadsOfAnySizeGiveTheFilesOfTheRealArchives) {
  const std::vector<std::string> names = {"TECT.TXT", "TEST.EXE", "TEST.JPG"};
  Files expected;
  for (const std::string& name : names) {
    expected.emplace_back(name, vyxtest::ReadFile(vyxtest::DataPath("real/expected/" + name)));
  }
  std::mt19937 random(2024);
  for (const char* archive : {"shrink", "reduce1", "reduce2", "reduce3", "reduce4"}) {
    const std::string bytes =
        vyxtest::ReadFile(vyxtest::DataPath(std::string("real/") + archive + ".vyx"));
    struct Sizes {
      const char* what;
      std::function<std::uint16_t(std::uint16_t)> size;
    };
    const std::vector<Sizes> sizes = {
        {"whole blocks", nullptr},
        {"one byte a read", [](std::uint16_t) { return std::uint16_t{1}; }},
        {"random sizes",
         [&](std::uint16_t count) { return static_cast<std::uint16_t>(1 + random() % count); }},
    };
    for (const Sizes& s : sizes) {
      SCOPED_TRACE(std::string(archive) + ", " + s.what);
      EXPECT_TRUE(Walk(bytes, s.size) == expected);
    }
  }
}

// Entries that are passed over (not selected, or of an unknown method) and entries that come
// out, with block ends falling at random inside their headers and data.
TEST(MemoryWalk, SkipsAndHeadersAcrossShortReads) {
  std::string big(20000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  vyxtest::EntrySpec unknown;
  unknown.name = "M6.BIN";
  unknown.method = 6;
  unknown.data = big;
  const std::string archive = vyxtest::ArchiveBuilder()
                                  .Stored("A.TXT", "alpha")
                                  .Add(unknown)
                                  .Stored("BIG.BIN", big)
                                  .Stored("B.TXT", "beta")
                                  .End()
                                  .bytes();
  const Files all = {{"A.TXT", "alpha"}, {"B.TXT", "beta"}, {"BIG.BIN", big}, {"M6.BIN", ""}};
  const Files text = {{"A.TXT", "alpha"}, {"B.TXT", "beta"}};
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const auto most = static_cast<std::uint16_t>(1 + random() % 64);
    const bool everything = round % 2 == 0;
    EXPECT_TRUE(Walk(
                    archive,
                    [&](std::uint16_t count) {
                      return static_cast<std::uint16_t>(1 + random() % std::min(count, most));
                    },
                    everything ? "*.*" : "*.TXT") == (everything ? all : text));
  }
}

}  // namespace
}  // namespace vyxtest
