// Names that match only with case folded, through the cache of what directories hold: the
// rules are those of a full listing, whoever changed the directory and however.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/name_cache.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_drive.h"

namespace {

namespace fs = std::filesystem;
using platform::Dos;
using platform::DosFile;
using platform::DosSettings;
using platform::ResultCode;
using vyxtest::TempDir;
namespace result = platform::result;
using Mode = platform::Dos::CreateMode;

class NameCacheTest : public vyxtest::TempDriveTest {
 protected:
  void SetUp() override {
    c_.Write("OUT/Mixed.Txt", "mixed");
    ASSERT_EQ(chdir(c_.path().c_str()), 0);
    dos_ = std::make_unique<Dos>(vyxtest::DriveSettings(c_.path()), 0, nullptr);
  }

  fs::path out() const { return c_.path() / "OUT"; }
  ResultCode Find(std::string_view name) {
    std::uint8_t attribute = 0;
    return dos_->FindBelow("OUT\\", name, attribute);
  }
  // Writes the name through the layer; the result code of the create.
  ResultCode Put(std::string_view name, Mode mode, const std::string& bytes) {
    DosFile file;
    dos_->CreateBelow(file, "OUT\\", name, mode);
    const ResultCode code = dos_->TakeResult();
    if (code != result::kOk) return code;
    dos_->WriteBlock(file, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    dos_->Close(file);
    EXPECT_EQ(dos_->TakeResult(), result::kOk) << name;
    return code;
  }
  std::string Host(std::string_view path) {
    std::string host;
    EXPECT_TRUE(dos_->HostPath(path, 79, host)) << path;
    return fs::relative(host, c_.path()).generic_string();
  }

  std::unique_ptr<Dos> dos_;
};

TEST_F(NameCacheTest, CreatesThroughTheLayerAreFoundCaseFolded) {
  EXPECT_EQ(Find("NEW.TXT"), result::kFileNotFound);
  EXPECT_EQ(Put("New.Txt", Mode::kNew, "1"), result::kOk);
  EXPECT_EQ(Find("NEW.TXT"), result::kOk);
  EXPECT_EQ(Put("new.txt", Mode::kNew, "2"), result::kFileExists);
  EXPECT_EQ(Put("NEW.TXT", Mode::kReplace, "3"), result::kOk);
  EXPECT_EQ(vyxtest::ReadFile(out() / "New.Txt"), "3");
  EXPECT_FALSE(fs::exists(out() / "NEW.TXT"));
  EXPECT_EQ(Host("OUT\\new.TXT"), "OUT/New.Txt");
  // Many names in one directory: each new one is found again, and an absent one is not.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    ASSERT_EQ(Find(name), result::kFileNotFound) << name;
    ASSERT_EQ(Put(name, Mode::kNew, "x"), result::kOk) << name;
  }
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Find("f" + std::to_string(i) + ".txt"), result::kOk);
  EXPECT_EQ(Find("F300.TXT"), result::kFileNotFound);
}

TEST_F(NameCacheTest, ChangesBesideTheLayerAreSeen) {
  EXPECT_EQ(Find("BESIDE.TXT"), result::kFileNotFound);
  EXPECT_EQ(Host("OUT\\BESIDE.TXT"), "OUT/BESIDE.TXT");
  c_.Write("OUT/Beside.txt", "b");
  EXPECT_EQ(Find("BESIDE.TXT"), result::kOk);
  EXPECT_EQ(Host("OUT\\BESIDE.TXT"), "OUT/Beside.txt");

  EXPECT_EQ(Find("MIXED.TXT"), result::kOk);
  fs::remove(out() / "Mixed.Txt");
  EXPECT_EQ(Find("MIXED.TXT"), result::kFileNotFound);
  EXPECT_EQ(Host("OUT\\MIXED.TXT"), "OUT/MIXED.TXT");

  // Two that match with case folded: the exact one wins, else the first in byte order.
  c_.Write("OUT/mixed.txt", "lower");
  c_.Write("OUT/MiXed.txt", "some");
  EXPECT_EQ(Host("OUT\\MIXED.TXT"), "OUT/MiXed.txt");
  EXPECT_EQ(Host("OUT\\mixed.txt"), "OUT/mixed.txt");
  EXPECT_EQ(Put("MIXED.TXT", Mode::kReplace, "first"), result::kOk);
  EXPECT_EQ(Put("mixed.txt", Mode::kReplace, "exact"), result::kOk);
  EXPECT_EQ(vyxtest::ReadFile(out() / "MiXed.txt"), "first");
  EXPECT_EQ(vyxtest::ReadFile(out() / "mixed.txt"), "exact");
  EXPECT_FALSE(fs::exists(out() / "MIXED.TXT"));

  // A directory replaced by another of the same name is a directory of its own.
  fs::remove_all(out());
  c_.Write("OUT/Other.Txt", "o");
  EXPECT_EQ(Find("MIXED.TXT"), result::kFileNotFound);
  EXPECT_EQ(Find("OTHER.TXT"), result::kOk);
}

// The cache against the listing it stands for, over names that fold together, names with no
// code page 437 form and names that do not exist.
TEST(NameCache, ChoosesAsAWholeListingDoes) {
  TempDir d;
  for (const char* name :
       {"ab.txt", "AB.TXT", "Ab.Txt", "zz", "ZZ", "caf\xc3\xa9", "CAF\xc3\x89", "\xff\xfe", "q"}) {
    d.Write(name, "x");
  }
  const int directory = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  platform::NameCache cache;
  for (const char* component : {"AB.TXT", "ab.TXT", "Zz", "q", "Q", "NONE", "caf\x82", "CAF\x90"}) {
    std::string fromCache, fromListing;
    const bool cached = cache.FindFolded(directory, component, fromCache);
    EXPECT_EQ(cached, platform::ScanFolded(directory, component, fromListing)) << component;
    EXPECT_EQ(fromCache, fromListing) << component;
  }
  std::string host;
  EXPECT_TRUE(cache.FindFolded(directory, "ab.txt", host));
  EXPECT_EQ(host, "AB.TXT");
  EXPECT_FALSE(cache.FindFolded(directory, "Q.TXT", host));
  close(directory);
}

TEST(FoldedNameSet, HoldsWhatWasAddedThroughItsGrowth) {
  platform::FoldedNameSet set;
  EXPECT_FALSE(set.MayHold(7));
  for (std::uint32_t f = 1; f < 200000; f += 2) set.Add(f);
  for (std::uint32_t f = 1; f < 200000; f += 2) ASSERT_TRUE(set.MayHold(f)) << f;
  for (std::uint32_t f = 2; f < 200000; f += 2) ASSERT_FALSE(set.MayHold(f)) << f;
  EXPECT_EQ(platform::FoldedFingerprint("Ab.Txt"), platform::FoldedFingerprint("AB.TXT"));
  EXPECT_NE(platform::FoldedFingerprint("AB.TXT"), platform::FoldedFingerprint("AB.TXU"));
}

}  // namespace
