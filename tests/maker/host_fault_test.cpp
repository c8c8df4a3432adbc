// vyxa against a hostile host: standard output on a full device, a file-size limit, a full
// disk under the trials' temporary files, and the signals that end a run while temporary files
// stand. Whatever happens, the old archive stays as it was and no temporary file is left.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "maker/encode_io.h"
#include "maker/entry_codec.h"
#include "tests/maker/vyxa_test_util.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bounded_run.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vyxtest::Names;
using namespace std::chrono_literals;
using vyxtest::Vyxa;
using vyxtest::ArchiveBuilder;
using vyxtest::BoundedOptions;
using vyxtest::BoundedResult;
using vyxtest::TempDir;

// vyxa through the shell, so that a limit or a redirection can be set first: `script` runs
// before it, "$@" are its arguments.
BoundedResult VyxaInShell(const TempDir& dir, const std::string& script,
                          const std::vector<std::string>& args, BoundedOptions o = {}) {
  o.run.workingDirectory = dir.path();
  o.deadline = 20s;
  std::vector<std::string> all = {"-c", script, vyxtest::BuiltProgram("vyxa").string()};
  all.insert(all.end(), args.begin(), args.end());
  return vyxtest::RunBounded("/bin/sh", all, o);
}

TEST(VyxaHostFaults, AFailedWriteToStandardOutputIsReported) {
  TempDir dir;
  dir.Write("A.VYX", ArchiveBuilder().Stored("A.TXT", "a").End().bytes());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "A.VYX"}, {"-t", "A.VYX"}, {"--help"}, {"--version"}}) {
    const auto r = VyxaInShell(dir, "exec \"$0\" \"$@\" >/dev/full", args);
    EXPECT_EQ(r.signal, 0) << args[0];
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.errors, "vyxa: cannot write to standard output: No space left on device\n")
        << args[0];
  }
}

TEST(VyxaHostFaults, AFileSizeLimitIsFileTooLargeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string data = vyxtest::Pattern(300000, 3);
  dir.Write("BIG.BIN", data);
  const std::string old = ArchiveBuilder().Stored("OLD.TXT", "old").End().bytes();
  dir.Write("OLD.VYX", old);
  dir.Write("X.VYX", ArchiveBuilder().Stored("BIG.BIN", data).End().bytes());
  fs::create_directory(dir.path() / "OUT");
  const std::vector<std::string> before = Names(dir.path());
  // 200 blocks of 512 bytes: less than either file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-m", "store", "OLD.VYX", "BIG.BIN"},
        {"-x", "-d", "OUT", "X.VYX"}}) {
    const auto r = VyxaInShell(dir, "ulimit -f 200 && exec \"$0\" \"$@\"", args);
    EXPECT_EQ(r.signal, 0) << args[0];
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.errors.find("File too large"), std::string::npos) << r.errors;
    EXPECT_EQ(dir.Read("OLD.VYX"), old);
    EXPECT_EQ(Names(dir.path()), before) << args[0];
    EXPECT_EQ(Names(dir.path() / "OUT"), std::vector<std::string>{}) << args[0];
  }
}

// Waits until a name starting with `prefix` stands in dir; false after a few seconds.
bool WaitForName(const fs::path& dir, const std::string& prefix) {
  for (int i = 0; i < 500; ++i) {
    for (const std::string& name : Names(dir)) {
      if (name.rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(VyxaHostFaults, AnEndingSignalRemovesTheTemporaryFilesAndEndsTheRunByItself) {
  // The child inherits what this process does with the signals: the default.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  const std::string data = vyxtest::Pattern(100000, 4);
  const std::string archive = ArchiveBuilder().Stored("BIG.BIN", data).End().bytes();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool extracting : {false, true}) {
      TempDir dir;
      const std::string old = ArchiveBuilder().Stored("OLD.TXT", "old").End().bytes();
      dir.Write("OLD.VYX", old);
      fs::create_directory(dir.path() / "OUT");
      const fs::path fifo = dir.path() / "IN.FIFO";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const std::vector<std::string> before = Names(dir.path());
      BoundedOptions o;
      bool sawTemporary = false;
      o.whileRunningChild = [&](pid_t pid) {
        // The archive's temporary file is made before the FIFO is opened; the extracted file's
        // once the data starts to come.
        if (!extracting) sawTemporary = WaitForName(dir.path(), ".vyxa-");
        std::ofstream writer(fifo, std::ios::binary);
        writer << (extracting ? archive.substr(0, 50000) : data.substr(0, 50000)) << std::flush;
        if (extracting) sawTemporary = WaitForName(dir.path() / "OUT", ".vyxa-");
        kill(pid, sig);
      };
      const auto r = extracting
                         ? VyxaInShell(dir, "exec \"$0\" -x -d OUT - <IN.FIFO", {}, o)
                         : VyxaInShell(dir, "exec \"$0\" -m shrink OLD.VYX IN.FIFO", {}, o);
      EXPECT_TRUE(sawTemporary) << sig << extracting;
      EXPECT_EQ(r.signal, sig) << extracting << " exit " << r.exitCode << r.errors;
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(dir.Read("OLD.VYX"), old);
      EXPECT_EQ(Names(dir.path()), before) << sig << extracting;
      EXPECT_EQ(Names(dir.path() / "OUT"), std::vector<std::string>{}) << sig << extracting;
    }
  }
}

// A signal that vyxa's parent had it ignore (as `nohup` and a shell's background jobs do)
// stays ignored: sent while the run reads its input, it neither ends the run nor removes
// anything.
TEST(VyxaHostFaults, ASignalIgnoredAtTheStartStaysIgnored) {
  const std::string data = vyxtest::Pattern(100000, 5);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    signal(sig, SIG_IGN);  // inherited by the child
    TempDir dir;
    const fs::path fifo = dir.path() / "IN.FIFO";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    BoundedOptions o;
    o.whileRunningChild = [&](pid_t pid) {
      // Opened once vyxa opens it to read: its signals are set up by then.
      std::ofstream writer(fifo, std::ios::binary);
      writer << data.substr(0, 50000) << std::flush;
      kill(pid, sig);
      writer << data.substr(50000) << std::flush;
    };
    const auto r = VyxaInShell(dir, "exec \"$0\" -m store A.VYX IN.FIFO", {}, o);
    signal(sig, SIG_DFL);
    EXPECT_EQ(r.signal, 0) << sig;
    EXPECT_EQ(r.exitCode, 0) << sig << r.errors;
    EXPECT_TRUE(Vyxa(dir, {"-xp", "A.VYX"}).output == data) << sig;
  }
}

// A temporary file that cannot be made or written is the disk's fault, never the input's:
// the entry is not passed over as if the file were bad (which made the run go on and replace
// the old archive by one without it).
TEST(VyxaHostFaults, ATemporaryFileThatCannotBeWrittenFailsTheArchiveNotTheInput) {
  const std::string text = vyxtest::Pattern(3 << 20, 9);
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  for (const vyxa::MethodChoice choice : {vyxa::MethodChoice::kReduce1, vyxa::MethodChoice::kBest}) {
    vyxa::InputSource input = vyxa::InputSource::Memory(data);
    vyxa::VectorSink archive;
    const vyxa::EntryEncoding made =
        vyxa::EncodeEntry(input, vyxa::PlanEncoding(choice, 7), "/nonexistent/dir", archive);
    EXPECT_EQ(made.failure, vyxa::EntryEncoding::Failure::kArchive)
        << static_cast<int>(choice) << " " << made.error;
  }
}

// vyxa making DISK/OLD.VYX of a file far larger than the disk's room, and of one that would
// fit: the trials run side by side, so which of them meets the full disk first varies (a few
// runs); each time the old archive stays and nothing of the run is left on the disk.
void ExpectAFullDiskLeavesTheOldArchive(const TempDir& dir, const vyxtest::RunOptions& options) {
  dir.Write("R1.DAT", vyxtest::Pattern(3 << 20, 11));
  const std::string old = ArchiveBuilder().Stored("OLD.TXT", "old").End().bytes();
  dir.Write("DISK/OLD.VYX", old);
  dir.Write("SMALL.TXT", "fits");  // an archive of it alone would fit the disk
  for (int run = 0; run < 4; ++run) {
    const auto r = Vyxa(dir, {"-1", "DISK/OLD.VYX", "R1.DAT", "SMALL.TXT"}, options);
    EXPECT_EQ(r.exitCode, 1) << run;
    EXPECT_NE(r.errors.find("R1.DAT: cannot write the archive: "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("No space left on device"), std::string::npos) << r.errors;
    EXPECT_EQ(dir.Read("DISK/OLD.VYX"), old) << run;
    EXPECT_EQ(Names(dir.path() / "DISK"), std::vector<std::string>{"OLD.VYX"}) << run;
  }
}

// A disk of 512 KiB that fills, by the preloaded library: the writes to the files below DISK
// share that room, past it a short write and then ENOSPC, as a full file system gives them.
// No privilege needed.
TEST(VyxaHostFaults, AFullDiskLeavesTheOldArchiveWhateverTheTrialsMeet) {
  TempDir dir;
  fs::create_directory(dir.path() / "DISK");
  const std::string disk = fs::canonical(dir.path() / "DISK").string();
  ExpectAFullDiskLeavesTheOldArchive(dir, vyxtest::Hooked({{"VYX_DISK", disk + ":524288"}}));
}

// The same on a real full file system: a tmpfs of 512 KiB, mounted in a mount namespace of this
// test's own, so that it goes with the process.
TEST(VyxaHostFaults, AFullTmpfsLeavesTheOldArchiveWhateverTheTrialsMeet) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root; the preloaded full disk of "
                    "AFullDiskLeavesTheOldArchiveWhateverTheTrialsMeet runs without";
  }
  TempDir dir;
  fs::create_directory(dir.path() / "DISK");
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", (dir.path() / "DISK").c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "this host forbids mounts: " << std::strerror(errno);
  }
  ExpectAFullDiskLeavesTheOldArchive(dir, {});
  umount2((dir.path() / "DISK").c_str(), MNT_DETACH);
}

}  // namespace
