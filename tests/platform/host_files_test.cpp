// The one way to a host file for a change: the walk that refuses links on the way, and each last
// step on every kind of entry a host may plant, with nothing outside ever touched; then the DOS
// services that change files, over it.
#include "platform/host_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "tests/support/private_mounts.h"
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
// links and the other name of HARD lead, and what is mounted at MOUNTED (a file) and MOUNTDIR
// (a directory) where the host allows mounts.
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
    if (mounts.Unavailable().empty()) {
      mounts.Bind(outside.Write("M", "mounted"), in.path() / "MOUNTED");
      outside.Write("MD/K", "keep");
      mounts.Bind(outside.path() / "MD", in.path() / "MOUNTDIR");
    }
    before = Snapshot(outside.path());
    EXPECT_EQ(host::OpenStart(in.path(), directory), 0);
  }
  void ExpectOutsideUntouched(const std::string& what) const {
    EXPECT_EQ(Snapshot(outside.path()), before) << what;
  }

  TempDir in;
  TempDir outside;
  vyxtest::PrivateMounts mounts;  // gone before the directories
  std::map<std::string, std::string> before;
  host::UniqueFd directory;  // IN, open
};

bool IsMounted(const std::string& leaf) {
  return leaf.starts_with("MOUNT");
}

enum class Op {
  kReplace,
  kReplaceKeepReadOnly,
  kAppend,
  kCreateNew,
  kRemoveFile,
  kRemoveDirectory,
  kMakeDirectory,
  kChangeMode,
  kRemoveTree,
  kRenameOnto,  // FILE renamed to the leaf, replacing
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
    case Op::kRenameOnto:
      return host::RenameAt(directory, "FILE", directory, leaf, true);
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
      {Op::kRenameOnto, "TOFILE", 0, "file:file"},
      // A mount point is what a link is, but cannot be removed: what is mounted there stays.
      {Op::kReplace, "MOUNTED", EXDEV, "file:mounted"},
      {Op::kReplace, "MOUNTDIR", EISDIR, "dir"},
      {Op::kAppend, "MOUNTED", EXDEV, "file:mounted"},
      {Op::kAppend, "MOUNTDIR", EISDIR, "dir"},
      {Op::kChangeMode, "MOUNTED", EXDEV, "file:mounted"},
      {Op::kRemoveFile, "MOUNTED", EBUSY, "file:mounted"},
      {Op::kRemoveDirectory, "MOUNTDIR", EBUSY, "dir"},
      {Op::kRemoveTree, "MOUNTED", EXDEV, "file:mounted"},
      {Op::kRemoveTree, "MOUNTDIR", EXDEV, "dir"},  // nothing mounted there is removed
      {Op::kRenameOnto, "MOUNTED", EBUSY, "file:mounted"},
  };
  std::optional<std::string> noMounts;
  for (const Case& c : cases) {
    Planted p;
    if (IsMounted(c.leaf) && !p.mounts.Unavailable().empty()) {
      noMounts = p.mounts.Unavailable();
      continue;
    }
    const std::string what = std::to_string(static_cast<int>(c.op)) + " " + c.leaf;
    const int error = RunOp(c.op, p.directory.get(), c.leaf);
    EXPECT_EQ(error, c.error) << what << ": " << std::strerror(error);
    EXPECT_EQ(Describe(p.in.path() / c.leaf), c.after) << what;
    p.ExpectOutsideUntouched(what);
  }
  if (noMounts) GTEST_SKIP() << "the mount points' cases: " << *noMounts;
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
      {{"MOUNTDIR", "K"}, 0, "K"},  // a mount point on the way is crossed
  };
  for (const Case& c : cases) {
    if (!c.components.empty() && IsMounted(c.components.front()) &&
        !p.mounts.Unavailable().empty()) {
      continue;
    }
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

// What is mounted below a tree stays, entered by nothing, and each mount point is told.
TEST(HostFiles, RemoveTreeLeavesWhatIsMountedBelowItAndSaysWhere) {
  Planted p;
  if (!p.mounts.Unavailable().empty()) GTEST_SKIP() << p.mounts.Unavailable();
  p.in.Write("T/A.TXT", "a");
  p.in.Write("T/SUB/B.TXT", "b");
  p.mounts.Bind(p.outside.path() / "MD", p.in.path() / "T/SUB/MNT");
  p.mounts.Bind(p.outside.path() / "M", p.in.path() / "T/F");
  std::vector<std::string> left;
  EXPECT_EQ(host::RemoveTreeAt(p.directory.get(), "T", {}, &left), EXDEV);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"F", "SUB/MNT"}));
  EXPECT_EQ(Snapshot(p.in.path() / "T").size(), 4u) << "SUB, SUB/MNT and its K, F";
  EXPECT_EQ(Describe(p.in.path() / "T/A.TXT"), "none");
  EXPECT_EQ(Describe(p.in.path() / "T/SUB/B.TXT"), "none");
  left.clear();
  EXPECT_EQ(host::RemoveTreeAt(p.directory.get(), "MOUNTDIR", {}, &left), EXDEV);
  EXPECT_EQ(left, std::vector<std::string>{""});
  p.ExpectOutsideUntouched("tree with mounts");
}

// body's result as the exit code of a forked child; nullopt when it was still running at the
// deadline (it is killed then).
std::optional<int> RunForked(const std::function<int()>& body, std::chrono::seconds deadline) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void PutFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// D/D/.../D, depth levels; at each level a file and a directory with a file beside the next D.
fs::path DeepTree(const fs::path& top, int depth) {
  fs::path at = top;
  for (int level = 0; level < depth; ++level) {
    PutFile(at / "F", "f");
    PutFile(at / "S/G", "g");
    at /= "D";
  }
  fs::create_directories(at);
  return at;
}

// One entry deep down that stays is tried once: the walk never goes over the directories above
// it again (each pass over every level walked all below it again, 3 ^ depth walks in all).
TEST(HostFiles, RemoveTreeWalksEachDirectoryOnceWhateverStaysBelow) {
  Planted p;
  const fs::path bottom = DeepTree(p.in.path() / "T", 16);
  PutFile(bottom / "LOCKED/STAYS", "s");
  fs::permissions(bottom / "LOCKED", fs::perms::owner_read | fs::perms::owner_exec);
  // The superuser may remove anything: the walk runs as nobody, owner of the tree.
  const bool root = geteuid() == 0;
  if (root) {
    for (const auto& e : fs::recursive_directory_iterator(p.in.path())) {
      ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(p.in.path().c_str(), 65534, 65534), 0);
  }
  const int directory = p.directory.get();
  const std::optional<int> end = RunForked(
      [&] {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 100;
        return host::RemoveTreeAt(directory, "T");
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(end.has_value()) << "still removing after a minute";
  EXPECT_EQ(*end, EACCES);
  // Only the way down to what stays is left.
  std::vector<std::string> left;
  for (const auto& [path, what] : Snapshot(p.in.path() / "T")) left.push_back(path);
  EXPECT_EQ(left.size(), 16u + 1 + 1) << "D 16 times, LOCKED, STAYS";
  for (const std::string& path : left) {
    EXPECT_TRUE(path.starts_with("D")) << path;
  }
  EXPECT_EQ(Describe(bottom / "LOCKED/STAYS"), "file:s");
}

// A tree deeper than the descriptors a process may have is removed whole: the listings above
// are closed on the way down (more of them where opens fail for want of descriptors) and
// opened again through "..".
TEST(HostFiles, RemoveTreeOfAnyDepthNeedsFewDescriptors) {
  for (const rlim_t descriptors : {40, 8}) {
    Planted p;
    DeepTree(p.in.path() / "T", 100);
    const int directory = p.directory.get();
    const std::optional<int> end = RunForked(
        [&] {
          const rlimit few{descriptors, descriptors};
          if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 100;
          return host::RemoveTreeAt(directory, "T");
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(end.has_value()) << descriptors << ": still removing after a minute";
    EXPECT_EQ(*end, 0) << descriptors << ": " << std::strerror(*end);
    EXPECT_EQ(Describe(p.in.path() / "T"), "none") << descriptors;
    p.ExpectOutsideUntouched("deep tree");
  }
}

// C:\WORK current; LDIR a link to OUTSIDE, L.TXT a link to a file there; where the host allows
// mounts, M.TXT a file and MDIR a directory of OUTSIDE mounted there.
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
    mounts_.reset();
    fs::remove_all(c_.path() / "WORK");
    for (const auto& e : fs::directory_iterator(outside_.path())) fs::remove_all(e.path());
    c_.Write("WORK/FILE.TXT", "file");
    fs::create_directories(c_.path() / "WORK/EMPTY");
    outside_.Write("T.TXT", "target");
    outside_.Write("SUB2/X", "x");
    fs::create_directories(outside_.path() / "SUB");
    fs::create_directory_symlink(outside_.path(), c_.path() / "WORK/LDIR");
    fs::create_symlink(outside_.path() / "T.TXT", c_.path() / "WORK/L.TXT");
    mounts_.emplace();
    if (mounts_->Unavailable().empty()) {
      mounts_->Bind(outside_.Write("M.TXT", "mounted"), c_.path() / "WORK/M.TXT");
      outside_.Write("MD/X", "x");
      mounts_->Bind(outside_.path() / "MD", c_.path() / "WORK/MDIR");
    }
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
  std::optional<vyxtest::PrivateMounts> mounts_;  // gone before the directories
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
      // A mount point: what is mounted there is neither written, nor removed, nor changed.
      {"create", CreateNew, "M.TXT", 5, "M.TXT", "file:mounted"},
      {"append", Append, "M.TXT", 5, "M.TXT", "file:mounted"},
      {"delete", Delete, "M.TXT", 5, "M.TXT", "file:mounted"},
      {"attrib", ReadOnly, "M.TXT", 5, "M.TXT", "file:mounted"},
      {"rmdir", RemoveDir, "MDIR", 5, "MDIR", "dir"},
      {"tree", Tree, "MDIR", 5, "MDIR", "dir"},
      {"tree", Tree, "M.TXT", 5, "M.TXT", "file:mounted"},
  };
  std::optional<std::string> noMounts;
  for (const Case& c : cases) {
    Plant();
    if (c.entry.starts_with("M") && !mounts_->Unavailable().empty()) {
      noMounts = mounts_->Unavailable();
      continue;
    }
    platform::Dos dos = MakeDos(c_.path());
    const std::string what = std::string(c.what) + " " + c.path;
    EXPECT_EQ(c.change(dos, c.path), c.code) << what;
    EXPECT_EQ(Describe(c_.path() / "WORK" / c.entry), c.after) << what;
    EXPECT_EQ(Snapshot(outside_.path()), before_) << what;
  }
  if (noMounts) GTEST_SKIP() << "the mount points' cases: " << *noMounts;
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
