// The committed corpus of one target (fuzz/corpus/<target>/), for the tests that replay it
// without libFuzzer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/finding.h"

namespace vyxfuzz {

struct ReplayResult {
  std::size_t inputs = 0;
  std::vector<std::string> findings;  // "<input>: <broken invariant>"
};

// Runs every input of the target's corpus folder, in name order, through run.
template <class Run>
ReplayResult ReplayCorpus(const std::string& target, Run run) {
  const std::filesystem::path dir = std::filesystem::path(VYX_SOURCE_DIR) / "fuzz/corpus" / target;
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(dir)) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  ReplayResult result;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++result.inputs;
    const Finding finding = run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (finding != nullptr) result.findings.push_back(file.filename().string() + ": " + finding);
  }
  return result;
}

}  // namespace vyxfuzz
