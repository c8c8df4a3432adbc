// The corpus of bad archives, replayed: tests/data/bad/<case>.vyx is extracted with
// `vyxo <case> OUT` from C:\WORK of a fresh drive, with no terminal, and must give exactly
// <case>.out on standard output, the exit code in <case>.code and, in OUT, exactly the files
// that <case>.files lists (none when there is no such file). Whatever the expectation, the
// program must end by itself, never by a signal, and touch nothing outside OUT.
//
// Apart from those snapshots, each case's verdict in bad_archives.cpp (its exit code and the
// screen its rule makes) is held on its own, also while the snapshots are rewritten: a
// rewritten snapshot cannot carry a break of the rule into the expectations.
//
// To rewrite the expectations from the program as it now is (the normal build, not the
// sanitizer one), then read the diff:
//   VYX_REGENERATE=1 ctest --test-dir build -R Golden
// The archives themselves come from bad_archives.cpp:
//   cmake --build build --target bad_archives
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/extractor/golden/bad_archives.h"
#include "tests/support/bounded_run.h"
#include "tests/support/file_tree.h"
#include "tests/support/run_program.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

// Far above what any archive here needs once its faults are mended; a bomb that is not
// mended is held to this much output per file, so that it ends as a short write.
constexpr long long kFileSizeLimit = 1 << 20;
constexpr std::chrono::seconds kDeadline{30};

fs::path Folder() {
  return DataPath("bad");
}

bool Regenerating() {
  const char* v = std::getenv("VYX_REGENERATE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::vector<std::string> CasesInFolder() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Folder(), ec)) {
    if (e.path().extension() == ".vyx") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::string ReadIfThere(const fs::path& path) {
  return fs::exists(path) ? ReadFile(path) : std::string();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The exit as the .code file records it.
std::string CodeText(const BoundedResult& r) {
  if (r.timedOut) return "timed out\n";
  if (r.signal != 0) return "signal " + std::to_string(r.signal) + "\n";
  return std::to_string(r.exitCode) + "\n";
}

// An end the program chose: 0, or a run-time error whose number is the exit code.
bool DefinedEnd(const BoundedResult& r) {
  if (r.timedOut || r.signal != 0) return false;
  if (r.exitCode >= 0 && r.exitCode <= 3) return true;  // the program's own ends
  const std::string line = "Runtime error " + std::to_string(r.exitCode) + "\r\n";
  return r.output.ends_with(line) || r.errors.ends_with(line);
}

// Where `piece` stands in `screen` from `from` on: a piece that ends in a digit (a byte count)
// only where no further digit follows it. npos: nowhere.
std::size_t FindPiece(const std::string& screen, const std::string& piece, std::size_t from) {
  const bool count = !piece.empty() && piece.back() >= '0' && piece.back() <= '9';
  for (std::size_t at = screen.find(piece, from); at != std::string::npos;
       at = screen.find(piece, at + 1)) {
    const std::size_t end = at + piece.size();
    if (!count || end == screen.size() || screen[end] < '0' || screen[end] > '9') return at;
  }
  return std::string::npos;
}

// The case's verdict against the run: its exit code, and its screen by its rule.
void ExpectVerdict(const BadArchive& c, const BoundedResult& r) {
  const Verdict& v = c.verdict;
  ASSERT_FALSE(v.rule.empty()) << c.name << " has no rule";
  ASSERT_FALSE(v.shows.empty() && v.endsWith.empty()) << c.name << " expects no screen";
  const std::string screen = "screen:\n" + EscapeBytes(r.output);
  EXPECT_EQ(CodeText(r), std::to_string(v.exitCode) + "\n") << v.rule;
  std::size_t from = 0;
  for (const std::string& piece : v.shows) {
    const std::size_t at = FindPiece(r.output, piece, from);
    EXPECT_NE(at, std::string::npos) << v.rule << "\nmissing, after what came before:\n"
                                     << EscapeBytes(piece) << "\n"
                                     << screen;
    if (at != std::string::npos) from = at + piece.size();
  }
  EXPECT_TRUE(r.output.ends_with(v.endsWith)) << v.rule << "\nthe screen does not end with:\n"
                                              << EscapeBytes(v.endsWith) << "\n"
                                              << screen;
  for (const std::string& text : v.never) {
    EXPECT_EQ(r.output.find(text), std::string::npos)
        << v.rule << "\nshows what it must not: " << EscapeBytes(text) << "\n"
        << screen;
  }
}

const BadArchive* GeneratedCase(const std::vector<BadArchive>& cases, const std::string& name) {
  for (const BadArchive& c : cases) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

class GoldenBadArchive : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenBadArchive, Replays) {
  const std::string name = GetParam();
  const fs::path stem = Folder() / name;
  TempDir drive;
  const fs::path work = drive.path() / "WORK";
  const fs::path out = work / "OUT";
  fs::create_directories(out);
  fs::copy_file(stem.string() + ".vyx", work / (name + ".vyx"));
  const FileTree before = SnapshotTree(drive.path(), out);

  BoundedOptions options;
  options.run.workingDirectory = work;
  options.run.environment = {{"DOS_DRIVE_C", drive.path().string()}};
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (letter != 'C') options.run.unsetEnvironment.push_back(std::string("DOS_DRIVE_") + letter);
  }
  options.run.unsetEnvironment.push_back("DOS_MEMORY_KB");
  options.run.fileSizeLimit = kFileSizeLimit;
  options.deadline = kDeadline;
  std::vector<std::string> args = {name, "OUT"};
  const std::vector<std::string> specs = Lines(ReadIfThere(stem.string() + ".args"));
  args.insert(args.end(), specs.begin(), specs.end());
  const BoundedResult r = RunBounded(BuiltProgram("vyxo"), args, options);

  EXPECT_TRUE(DefinedEnd(r)) << CodeText(r) << EscapeBytes(r.output) << "\n" << r.errors;
  EXPECT_EQ(TreeDifference(before, SnapshotTree(drive.path(), out)), "")
      << "written outside the output directory";
  const std::string files = TreeManifest(SnapshotTree(out));
  const std::vector<BadArchive> generated = BadArchives();
  const BadArchive* c = GeneratedCase(generated, name);
  if (c == nullptr) {
    ADD_FAILURE() << name << " is no generated case";
  } else {
    ExpectVerdict(*c, r);
  }

  if (Regenerating()) {
    if (r.timedOut) {
      ADD_FAILURE() << "timed out: expectations not rewritten";
      return;
    }
    WriteWhole(stem.string() + ".out", r.output);
    WriteWhole(stem.string() + ".code", CodeText(r));
    if (files.empty()) {
      fs::remove(stem.string() + ".files");
    } else {
      WriteWhole(stem.string() + ".files", files);
    }
    // Rewriting the expectations is a tool, not a replay: what was just written is compared
    // with nothing, so the case must not count as passed.
    GTEST_SKIP() << "VYX_REGENERATE: rewrote " << (files.empty() ? 2 : 3) << " files of " << name
                 << "; not a test run";
  }
  ASSERT_TRUE(fs::exists(stem.string() + ".out")) << "no expectation: regenerate";
  const std::string expected = ReadFile(stem.string() + ".out");
  EXPECT_TRUE(r.output == expected) << "expected:\n"
                                    << EscapeBytes(expected) << "\nactual:\n"
                                    << EscapeBytes(r.output);
  EXPECT_EQ(CodeText(r), ReadIfThere(stem.string() + ".code"));
  EXPECT_EQ(files, ReadIfThere(stem.string() + ".files"));
}

INSTANTIATE_TEST_SUITE_P(Corpus, GoldenBadArchive, ::testing::ValuesIn(CasesInFolder()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string id = param.param;
                           std::replace(id.begin(), id.end(), '-', '_');
                           return id;
                         });

// The folder is what the generator makes: no archive edited by hand, none left over, none
// missing, and an expectation for each.
TEST(GoldenBadArchives, FolderHoldsExactlyTheGeneratedCases) {
  std::map<std::string, std::string> generated;
  for (const BadArchive& c : BadArchives()) {
    EXPECT_TRUE(generated.emplace(c.name, c.bytes).second) << "two cases named " << c.name;
    EXPECT_LE(c.bytes.size(), 16384u) << c.name << ": keep each archive small";
    EXPECT_EQ(Lines(ReadIfThere(Folder() / (c.name + ".args"))), c.specs) << c.name;
  }
  const std::vector<std::string> inFolder = CasesInFolder();
  for (const auto& name : inFolder) {
    const auto it = generated.find(name);
    if (it == generated.end()) {
      ADD_FAILURE() << name << ".vyx is no generated case";
      continue;
    }
    EXPECT_TRUE(ReadFile(Folder() / (name + ".vyx")) == it->second)
        << name << ".vyx differs from its generator: cmake --build build --target bad_archives";
    EXPECT_TRUE(fs::exists(Folder() / (name + ".code"))) << name << " has no expectation";
  }
  for (const auto& [name, bytes] : generated) {
    EXPECT_TRUE(std::find(inFolder.begin(), inFolder.end(), name) != inFolder.end())
        << name << " is not in the folder: cmake --build build --target bad_archives";
  }
}

}  // namespace
}  // namespace vyxtest
