// The one way to a host file for a change: the walk that refuses links on the way, and each last
// step on every kind of entry a host may plant, with nothing outside ever touched; then the DOS
// services that change files, over it.
#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using vyxtest::TempDir;

// What a host entry is, as a short text: "none", "link", "dir", "pipe" or "file:<bytes>".
std::string Describe(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISDIR(st.st_mode)) return "dir";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  return "file:" + vyxtest::ReadFile(path);
}

// Everything below a directory: each entry's description and mode.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    seen[fs::relative(e.path(), root)] =
        Describe(e.path()) + " " + std::to_string(st.st_mode & 07777);
  }
  return seen;
}

// IN, the directory of the walk, with one entry of every kind; OUTSIDE elsewhere, where the
// links and the other name of HARD lead.
struct Planted {
  Planted() {
    in.Write("FILE", "file");
    fs::permissions(in.Write("RO", "ro"), fs::perms::owner_read);
    in.Write("DIR/X", "x");
    EXPECT_EQ(mkfifo((in.path() / "PIPE").c_str(), 0666), 0);
    outside.Write("T", "target");
    outside.Write("H", "hard");
    outside.Write("SUB/KEEP", "keep");
    fs::create_symlink(outside.path() / "T", in.path() / "TOFILE");
    fs::create_symlink(outside.path() / "NEW", in.path() / "DANGLING");
    fs::create_directory_symlink(outside.path(), in.path() / "TODIR");
    EXPECT_EQ(link((outside.path() / "H").c_str(), (in.path() / "HARD").c_str()), 0);
    before = Snapshot(outside.path());
    EXPECT_EQ(host::OpenStart(in.path(), directory), 0);
  }
  void ExpectOutsideUntouched(const std::string& what) const {
    EXPECT_EQ(Snapshot(outside.path()), before) << what;
  }

  TempDir in;
  TempDir outside;
  std::map<std::string, std::string> before;
  host::UniqueFd directory;  // IN, open
};

enum class Op {
  kReplace,
  kReplaceKeepReadOnly,
  kAppend,
  kCreateNew,
  kRemoveFile,
  kRemoveDirectory,
  kMakeDirectory,
  kChangeMode,
  kRemoveTree
};

// Runs one last step in IN, writing "new" to a file it opens.
int RunOp(Op op, int directory, const std::string& leaf) {
  host::UniqueFd file;
  int error = 0;
  switch (op) {
    case Op::kReplace:
      error = host::ReplaceAt(directory, leaf, file);
      break;
    case Op::kReplaceKeepReadOnly:
      error = host::ReplaceAt(directory, leaf, file, host::kKeepReadOnly);
      break;
    case Op::kAppend:
      error = host::OpenExistingAt(directory, leaf, file);
      if (error == 0 && lseek(file.get(), 0, SEEK_END) < 0) error = errno;
      break;
    case Op::kCreateNew:
      error = host::CreateNewAt(directory, leaf, file);
      break;
    case Op::kRemoveFile:
      return host::RemoveFileAt(directory, leaf);
    case Op::kRemoveDirectory:
      return host::RemoveDirectoryAt(directory, leaf);
    case Op::kMakeDirectory:
      return host::MakeDirectoryAt(directory, leaf);
    case Op::kChangeMode:
      return host::ChangeModeAt(directory, leaf, 0600);
    case Op::kRemoveTree:
      return host::RemoveTreeAt(directory, leaf);
  }
  if (error == 0 && write(file.get(), "new", 3) != 3) error = errno;
  return error;
}

TEST(HostFiles, EachLastStepActsOnTheEntryItselfNeverThroughIt) {
  struct Case {
    Op op;
    std::string leaf;
    int error;
    std::string after;  // what IN/<leaf> is afterwards
  };
  const Case cases[] = {
      {Op::kReplace, "FILE", 0, "file:new"},
      {Op::kReplace, "TOFILE", 0, "file:new"},    // the link replaced, its target as it was
      {Op::kReplace, "DANGLING", 0, "file:new"},  // no file made where it points
      {Op::kReplace, "HARD", 0, "file:new"},      // a new file: the other name keeps "hard"
      {Op::kReplace, "NONE", 0, "file:new"},
      {Op::kReplace, "DIR", EISDIR, "dir"},
      {Op::kReplace, "PIPE", EPERM, "pipe"},  // refused at once: an open would wait
      {Op::kReplaceKeepReadOnly, "RO", EACCES, "file:ro"},
      {Op::kAppend, "FILE", 0, "file:filenew"},
      {Op::kAppend, "TOFILE", ELOOP, "link"},  // only the target could take the bytes
      {Op::kAppend, "DANGLING", ELOOP, "link"},
      {Op::kAppend, "HARD", EMLINK, "file:hard"},
      {Op::kAppend, "PIPE", EPERM, "pipe"},
      {Op::kAppend, "DIR", EISDIR, "dir"},
      {Op::kAppend, "NONE", ENOENT, "none"},
      {Op::kCreateNew, "DANGLING", EEXIST, "link"},
      {Op::kCreateNew, "NONE", 0, "file:new"},
      {Op::kRemoveFile, "TOFILE", 0, "none"},
      {Op::kRemoveFile, "TODIR", 0, "none"},
      {Op::kRemoveFile, "HARD", 0, "none"},
      {Op::kRemoveFile, "DIR", EISDIR, "dir"},
      {Op::kRemoveDirectory, "TODIR", ENOTDIR, "link"},
      {Op::kRemoveDirectory, "DIR", ENOTEMPTY, "dir"},
      {Op::kMakeDirectory, "DANGLING", EEXIST, "link"},
      {Op::kMakeDirectory, "NONE", 0, "dir"},
      {Op::kChangeMode, "TOFILE", ELOOP, "link"},
      {Op::kChangeMode, "HARD", EMLINK, "file:hard"},  // the other name would see the change
      {Op::kRemoveTree, "TODIR", 0, "none"},
      {Op::kRemoveTree, "TOFILE", 0, "none"},
      {Op::kRemoveTree, "DIR", 0, "none"},
  };
  for (const Case& c : cases) {
    Planted p;
    const std::string what = std::to_string(static_cast<int>(c.op)) + " " + c.leaf;
    const int error = RunOp(c.op, p.directory.get(), c.leaf);
    EXPECT_EQ(error, c.error) << what << ": " << std::strerror(error);
    EXPECT_EQ(Describe(p.in.path() / c.leaf), c.after) << what;
    p.ExpectOutsideUntouched(what);
  }
}

TEST(HostFiles, TheWalkRefusesALinkOnTheWayButFollowsItsStart) {
  Planted p;
  p.in.Write("A/B/C", "c");
  struct Case {
    std::vector<std::string> components;
    int error;
    std::string leaf;
  };
  const Case cases[] = {
      {{"A", "B", "C"}, 0, "C"},
      {{"A", "B", "NEW"}, 0, "NEW"},  // the last component need not exist
      {{}, 0, ""},                    // the start itself
      {{"TODIR", "T"}, ELOOP, ""},
      {{"TODIR", "SUB", "KEEP"}, ELOOP, ""},
      {{"A", "NOSUCH", "C"}, ENOENT, ""},
      {{"FILE", "C"}, ENOTDIR, ""},
  };
  for (const Case& c : cases) {
    host::Place place;
    EXPECT_EQ(host::WalkTo(p.in.path(), c.components, place), c.error) << c.components.size();
    EXPECT_EQ(place.leaf, c.leaf);
  }
  // A start reached through a link is followed: the user named it.
  host::Place place;
  ASSERT_EQ(host::WalkTo(p.in.path() / "TODIR", std::vector<std::string>{"SUB", "KEEP"}, place), 0);
  struct stat st {};
  EXPECT_EQ(host::StatAt(place.directory.get(), place.leaf, st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(HostFiles, RenameReplacesALinkItselfOrLeavesIt) {
  Planted p;
  p.in.Write("NEWFILE", "renamed");
  const int d = p.directory.get();
  EXPECT_EQ(host::RenameAt(d, "NEWFILE", d, "TOFILE", false), EEXIST);
  EXPECT_EQ(host::RenameAt(d, "NEWFILE", d, "DANGLING", false), EEXIST);
  EXPECT_EQ(Describe(p.in.path() / "TOFILE"), "link");
  EXPECT_EQ(Describe(p.in.path() / "NEWFILE"), "file:renamed");
  EXPECT_EQ(host::RenameAt(d, "NEWFILE", d, "TOFILE", true), 0);
  EXPECT_EQ(Describe(p.in.path() / "TOFILE"), "file:renamed");
  EXPECT_EQ(Describe(p.in.path() / "NEWFILE"), "none");
  p.in.Write("SECOND", "2");
  EXPECT_EQ(host::RenameAt(d, "SECOND", d, "FRESH", false), 0);
  EXPECT_EQ(Describe(p.in.path() / "FRESH"), "file:2");
  p.ExpectOutsideUntouched("rename");
}

// Host names whatever their bytes, read-only files, links to outside below the tree; a kept
// directory (a current directory) emptied but left.
TEST(HostFiles, RemoveTreeTakesEveryHostNameAndKeepsWhatItIsTold) {
  Planted p;
  p.in.Write("T/\xff\xfe-not-utf8", "a");
  p.in.Write("T/\xe6\x97\xa5\xe6\x9c\xac.txt", "b");  // UTF-8 with no code page 437 form
  fs::permissions(p.in.Write("T/DEEP/ER/RO", "r"), fs::perms::owner_read);
  fs::create_directory_symlink(p.outside.path(), p.in.path() / "T/DEEP/OUT");
  fs::create_symlink(p.outside.path() / "T", p.in.path() / "T/DEEP/ER/FILE");
  p.in.Write("T/KEPT/GOES", "g");
  struct stat kept {};
  ASSERT_EQ(stat((p.in.path() / "T/KEPT").c_str(), &kept), 0);
  const host::FileIdentity keep[] = {host::FileIdentity::Of(kept)};
  EXPECT_EQ(host::RemoveTreeAt(p.directory.get(), "T", keep), EBUSY);
  EXPECT_EQ(Snapshot(p.in.path() / "T").size(), 1u);
  EXPECT_EQ(Describe(p.in.path() / "T/KEPT"), "dir");
  EXPECT_EQ(host::RemoveTreeAt(p.directory.get(), "T"), 0);
  EXPECT_EQ(Describe(p.in.path() / "T"), "none");
  EXPECT_EQ(host::RemoveTreeAt(p.directory.get(), "T"), ENOENT);
  p.ExpectOutsideUntouched("tree");
}

// C:\WORK current; LDIR a link to OUTSIDE, L.TXT a link to a file there.
class DosChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    Plant();
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  // The scene afresh.
  void Plant() {
    fs::remove_all(c_.path() / "WORK");
    for (const auto& e : fs::directory_iterator(outside_.path())) fs::remove_all(e.path());
    c_.Write("WORK/FILE.TXT", "file");
    fs::create_directories(c_.path() / "WORK/EMPTY");
    outside_.Write("T.TXT", "target");
    outside_.Write("SUB2/X", "x");
    fs::create_directories(outside_.path() / "SUB");
    fs::create_directory_symlink(outside_.path(), c_.path() / "WORK/LDIR");
    fs::create_symlink(outside_.path() / "T.TXT", c_.path() / "WORK/L.TXT");
    before_ = Snapshot(outside_.path());
  }

  platform::Dos MakeDos(const fs::path& root) {
    EXPECT_EQ(chdir((c_.path() / "WORK").c_str()), 0);
    platform::DosSettings settings;
    settings.driveRoots['C' - 'A'] = root;
    return platform::Dos(settings, 0, nullptr);
  }

  TempDir c_;
  TempDir outside_;
  std::map<std::string, std::string> before_;
  std::string saved_;
};

using Change = platform::ResultCode (*)(platform::Dos&, std::string_view);

platform::ResultCode CreateNew(platform::Dos& dos, std::string_view path) {
  platform::DosFile file;
  dos.Create(file, path);
  const platform::ResultCode code = dos.TakeResult();
  if (file.IsOpen()) {
    dos.WriteBlock(file, "new", 3);
    dos.Close(file);
  }
  return code;
}
platform::ResultCode Append(platform::Dos& dos, std::string_view path) {
  platform::TextFile text;
  dos.AppendText(text, path);
  const platform::ResultCode code = dos.TakeResult();
  if (text.file.IsOpen()) {
    dos.WriteTextLine(text, "NEW");
    dos.CloseText(text);
  }
  return code;
}
platform::ResultCode Delete(platform::Dos& dos, std::string_view path) {
  return dos.DeleteFile(path);
}
platform::ResultCode MakeDir(platform::Dos& dos, std::string_view path) {
  return dos.MakeDirectory(path);
}
platform::ResultCode RemoveDir(platform::Dos& dos, std::string_view path) {
  return dos.RemoveDirectory(path);
}
platform::ResultCode ReadOnly(platform::Dos& dos, std::string_view path) {
  return dos.SetFileAttributes(path, platform::attr::kReadOnly);
}
platform::ResultCode Tree(platform::Dos& dos, std::string_view path) {
  return dos.RemoveTree(path);
}

TEST_F(DosChangesTest, ALinkOnTheWayIsRefusedAndALastOneIsTheFileItself) {
  struct Case {
    const char* what;
    Change change;
    std::string path;
    platform::ResultCode code;
    std::string entry;  // below C:\WORK
    std::string after;
  };
  const Case cases[] = {
      {"create", CreateNew, "LDIR\\NEW.TXT", 5, "LDIR", "link"},
      {"create", CreateNew, "ldir/t.txt", 5, "LDIR", "link"},
      {"create", CreateNew, "C:\\WORK\\LDIR\\T.TXT", 5, "LDIR", "link"},
      {"append", Append, "LDIR\\T.TXT", 5, "LDIR", "link"},
      {"delete", Delete, "LDIR\\T.TXT", 5, "LDIR", "link"},
      {"mkdir", MakeDir, "LDIR\\NEW", 5, "LDIR", "link"},
      {"rmdir", RemoveDir, "LDIR\\SUB", 5, "LDIR", "link"},
      {"attrib", ReadOnly, "LDIR\\T.TXT", 5, "LDIR", "link"},
      {"tree", Tree, "LDIR\\SUB2", 5, "LDIR", "link"},
      // The link itself: replaced, removed, or refused where only its target could change.
      {"create", CreateNew, "L.TXT", 0, "L.TXT", "file:new"},
      {"append", Append, "L.TXT", 5, "L.TXT", "link"},
      {"delete", Delete, "L.TXT", 0, "L.TXT", "none"},
      {"mkdir", MakeDir, "L.TXT", 5, "L.TXT", "link"},
      {"rmdir", RemoveDir, "LDIR", 3, "LDIR", "link"},
      {"attrib", ReadOnly, "L.TXT", 5, "L.TXT", "link"},
      {"tree", Tree, "LDIR", 0, "LDIR", "none"},
      {"tree", Tree, "L.TXT", 0, "L.TXT", "none"},
      // What has no link still changes as before.
      {"append", Append, "FILE.TXT", 0, "FILE.TXT", "file:fileNEW\r\n"},
      {"tree", Tree, "EMPTY", 0, "EMPTY", "none"},
      {"tree", Tree, "NONE", 2, "NONE", "none"},
      {"tree", Tree, "C:\\", 5, "FILE.TXT", "file:file"},
  };
  for (const Case& c : cases) {
    Plant();
    platform::Dos dos = MakeDos(c_.path());
    const std::string what = std::string(c.what) + " " + c.path;
    EXPECT_EQ(c.change(dos, c.path), c.code) << what;
    EXPECT_EQ(Describe(c_.path() / "WORK" / c.entry), c.after) << what;
    EXPECT_EQ(Snapshot(outside_.path()), before_) << what;
  }
}

TEST_F(DosChangesTest, TheDrivesRootMayItselfBeALink) {
  TempDir links;
  fs::create_directory_symlink(c_.path(), links.path() / "C");
  platform::Dos dos = MakeDos(links.path() / "C");
  EXPECT_EQ(CreateNew(dos, "C:\\ROOT.TXT"), 0);
  EXPECT_EQ(c_.Read("ROOT.TXT"), "new");
  EXPECT_EQ(dos.MakeDirectory("C:\\NEWDIR"), 0);
  EXPECT_EQ(dos.RemoveTree("C:\\NEWDIR"), 0);
  EXPECT_EQ(dos.DeleteFile("C:\\ROOT.TXT"), 0);
  EXPECT_FALSE(c_.Exists("ROOT.TXT"));
  EXPECT_FALSE(c_.Exists("NEWDIR"));
}

TEST_F(DosChangesTest, SameFileIsTheSameDeviceAndInodeUnderAnyName) {
  c_.Write("WORK/A.TXT", "a");
  c_.Write("WORK/B.TXT", "a");
  fs::create_symlink(c_.path() / "WORK/A.TXT", c_.path() / "WORK/LA.TXT");
  ASSERT_EQ(link((c_.path() / "WORK/A.TXT").c_str(), (c_.path() / "WORK/H.TXT").c_str()), 0);
  platform::Dos dos = MakeDos(c_.path());
  platform::DosFile a;
  dos.OpenRead(a, "A.TXT");
  ASSERT_EQ(dos.TakeResult(), 0);
  for (const char* same :
       {"A.TXT", "a.txt", "C:\\WORK\\A.TXT", "LA.TXT", "H.TXT", "EMPTY\\..\\A.TXT"}) {
    EXPECT_TRUE(dos.SameFile(a, same)) << same;
  }
  for (const char* other : {"B.TXT", "NONE.TXT", "L.TXT", "EMPTY", "D:\\A.TXT"}) {
    EXPECT_FALSE(dos.SameFile(a, other)) << other;
  }
  dos.Close(a);
  platform::DosFile link;
  dos.OpenRead(link, "LA.TXT");
  EXPECT_TRUE(dos.SameFile(link, "A.TXT"));
  dos.Close(link);
  EXPECT_FALSE(dos.SameFile(link, "A.TXT")) << "a closed file is no file";
  dos.TakeResult();
}

}  // namespace
