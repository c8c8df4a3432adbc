// Faults of the host, injected into the built extractor: transfers, creates, closes and seeks
// that fail (through a library preloaded into the program), an archive that is a pipe,
// standard output on a full device, and Ctrl-C on a terminal in the middle of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/extractor/driver/extractor_run.h"
#include "tests/extractor/expand/mem_io.h"
#include "tests/platform/terminal_watch.h"
#include "tests/support/bounded_run.h"
#include "tests/support/pty_session.h"

namespace vyxtest {
namespace {
namespace fs = std::filesystem;

// The sanitizer runtime insists on coming first among the preloaded libraries; a program built
// with it (as the extractor is when these tests are) gets it named in front of ours.
std::string Preload() {
  const std::string asan = AddressSanitizerRuntime();
  return asan.empty() ? std::string(VYX_FAULT_PRELOAD) : asan + ":" + VYX_FAULT_PRELOAD;
}

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 97) & 0xFF);
  return s;
}

// An entry that *.* passes over (it has a directory part) and whose data reaches far beyond
// the first block: the skip must ask for the position and seek.
ArchiveBuilder PassedOverThenGood() {
  return ArchiveBuilder().Stored("SUB\\SKIP.BIN", Bytes(20000)).Stored("A.TXT", "a").End();
}

// One run of vyxo ARC OUT with a fault injected (or none), and all it must show.
struct FaultCase {
  const char* name;
  const char* fault;  // VYX_FAULT, empty for none
  ArchiveBuilder archive;
  std::string output;  // after the banner
  int exitCode;
  // Below OUT afterwards: a file that must not be there, and one that must hold keptBytes
  // (either empty for none).
  std::string gone;
  std::string kept = {};
  std::string keptBytes = {};
};

// A shrunk or reduced BIG.BIN that gives `plain`, then B.TXT.
ArchiveBuilder PackedThenB(std::uint16_t method, const std::string& data,
                           const std::string& plain) {
  return ArchiveBuilder()
      .Add(PackedEntrySpec("BIG.BIN", method, data, plain))
      .Stored("B.TXT", "b")
      .End();
}

class ExtractorFaultTest : public ExtractorRun {
 protected:
  ExtractorFaultTest() { fs::create_directory(work() / "OUT"); }

  // vyxo ARC OUT with the fault given as VYX_FAULT (none when empty).
  BoundedResult RunWith(const std::string& fault, const ArchiveBuilder& archive,
                        const std::string& archiveName = "ARC") {
    if (!archive.bytes().empty()) Put(archiveName + ".VYX", archive.bytes());
    BoundedOptions options;
    options.run.workingDirectory = work();
    options.run.environment = {{"DOS_DRIVE_C", drive.path().string()}};
    if (!fault.empty()) {
      options.run.environment.emplace_back("VYX_FAULT", fault);
      options.run.environment.emplace_back("LD_PRELOAD", Preload());
    }
    options.run.unsetEnvironment = {"DOS_MEMORY_KB", "DOS_DRIVE_D"};
    options.deadline = std::chrono::seconds(30);
    options.whileRunning = whileRunning;
    // vyxo itself is linked statically: the preloaded faults reach only its twin, the same
    // program linked against the shared C library.
    const fs::path program = fault.empty() ? BuiltProgram("vyxo") : fs::path(VYXO_INTERPOSABLE);
    return RunBounded(program, {archiveName, "OUT"}, options);
  }

  // vyxo ARCHIVE OUT on a terminal of its own.
  std::unique_ptr<vyxtest::PtySession> StartOnTerminal(const std::string& archive) const {
    vyxtest::PtyOptions options;
    options.workingDirectory = work().string();
    options.environment = {"DOS_DRIVE_C=" + drive.path().string()};
    return std::make_unique<vyxtest::PtySession>(BuiltProgram("vyxo").string(),
                                                 std::vector<std::string>{archive, "OUT"}, options);
  }

  // Runs the case in a fresh OUT and checks all it must show.
  void ExpectRun(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work() / "OUT");
    fs::create_directory(work() / "OUT");
    const BoundedResult r = RunWith(c.fault, c.archive);
    EXPECT_EQ(r.output, kBanner + c.output);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (!c.gone.empty()) {
      EXPECT_FALSE(Has("OUT/" + c.gone)) << c.gone;
    }
    if (!c.kept.empty()) {
      ASSERT_TRUE(Has("OUT/" + c.kept)) << c.kept;
      EXPECT_TRUE(Get("OUT/" + c.kept) == c.keptBytes) << c.kept;
    }
  }

  std::function<void()> whileRunning;
};

// Failed transfers end the program where they failed, with nothing shown after them (a
// decoder's own messages included): writes of the output file (no space, an I/O error, at a
// full buffer or at the finish), reads and the seek of a skip of the archive, also while a
// decoder runs. Without a fault the same archives come out whole.
TEST_F(ExtractorFaultTest, FailedTransfersEndTheProgram) {
  const ArchiveBuilder stored =
      ArchiveBuilder().Stored("BIG.BIN", Bytes(10000)).Stored("B.TXT", "b").End();
  // 20000 bytes, none of them DLE: as shrunk data, 9-bit literal codes; as reduced data with
  // empty follower sets, the bytes themselves. Either reaches past the first block of the
  // archive and fills the output buffer twice.
  std::string plain = Bytes(20000);
  for (char& c : plain) c = static_cast<char>(c == '\x90' ? 'x' : c);
  vyxtest::BitWriter literals;
  for (char c : plain) literals.Put(static_cast<std::uint8_t>(c), 9);
  const ArchiveBuilder shrunk = PackedThenB(1, literals.bytes(), plain);
  const ArchiveBuilder reduced = PackedThenB(2, PlainReduced(plain), plain);
  const std::string big = "Extracting: OUT\\BIG.BIN ...    ";
  const std::vector<FaultCase> cases = {
      {"no space at the first full buffer", "write:BIG.BIN:0:ENOSPC", stored, big + "Disk Full\r\n",
       2, "B.TXT"},
      {"an I/O error at the first full buffer", "write:BIG.BIN:0:EIO", stored,
       big + "I/O Error # 162\r\n", 2, "B.TXT"},
      {"no space for the rest at the finish", "write:BIG.BIN:1:ENOSPC", stored,
       big + " done\r\nDisk Full\r\n", 2, "B.TXT"},
      {"the first read", "read:ARC.VYX:0:EIO", PassedOverThenGood(), "Runtime error 162\r\n", 162,
       "A.TXT"},
      // The second block is read in the middle of the entry's data.
      {"a later read", "read:ARC.VYX:1:EIO", ArchiveBuilder().Stored("BIG.BIN", Bytes(20000)).End(),
       big + "Runtime error 162\r\n", 162, "A.TXT"},
      // A failed seek is reported like any failed file operation (DOS's seek error).
      {"the seek of a skip", "seek:ARC.VYX:0:EIO", PassedOverThenGood(), "I/O Error # 25\r\n", 2,
       "A.TXT"},
      {"shrunk, a later read", "read:ARC.VYX:1:EIO", shrunk, big + "Runtime error 162\r\n", 162,
       "B.TXT"},
      {"shrunk, no space at the first full buffer", "write:BIG.BIN:0:ENOSPC", shrunk,
       big + "Disk Full\r\n", 2, "B.TXT"},
      {"reduced, a later read", "read:ARC.VYX:2:EIO", reduced, big + "Runtime error 162\r\n", 162,
       "B.TXT"},
      {"reduced, an I/O error at the second full buffer", "write:BIG.BIN:1:EIO", reduced,
       big + "I/O Error # 162\r\n", 2, "B.TXT"},
      {"shrunk, no fault", "", shrunk,
       Extracted("OUT\\BIG.BIN", 20000) + Extracted("OUT\\B.TXT", 1), 0, "", "BIG.BIN", plain},
      {"reduced, no fault", "", reduced,
       Extracted("OUT\\BIG.BIN", 20000) + Extracted("OUT\\B.TXT", 1), 0, "", "BIG.BIN", plain},
  };
  for (const FaultCase& c : cases) ExpectRun(c);
}

// A failed create is reported and the walk goes on with the next entry; so is a close that
// reports an error after buffered writes (a file system that writes back late), the output
// file's or the archive's own.
TEST_F(ExtractorFaultTest, FailedCreatesAndClosesAreReportedAndTheWalkGoesOn) {
  const ArchiveBuilder three =
      ArchiveBuilder().Stored("A.TXT", "a").Stored("B.TXT", "b").Stored("C.TXT", "c").End();
  const auto notCreated = [](const std::string& line) {
    return Extracted("OUT\\A.TXT", 1) + line +
           "\r\nCould not open output file OUT\\B.TXT!  Skipping to next file ...\r\n" +
           Extracted("OUT\\C.TXT", 1);
  };
  const std::string big = Bytes(20000);
  const ArchiveBuilder bigThenB =
      ArchiveBuilder().Stored("BIG.BIN", big).Stored("B.TXT", "b").End();
  const std::vector<FaultCase> cases = {
      {"a read-only file system", "create:B.TXT:0:EROFS", three, notCreated("I/O Error # 150"), 1,
       "B.TXT", "C.TXT", "c"},
      {"access denied", "create:B.TXT:0:EACCES", three, notCreated("Access Denied"), 1, "B.TXT",
       "C.TXT", "c"},
      {"the output file's close", "close:BIG.BIN:0:EIO", bigThenB,
       "Extracting: OUT\\BIG.BIN ...     done\r\nI/O Error # 162\r\n20000" +
           Extracted("OUT\\B.TXT", 1),
       1, "", "BIG.BIN", big},
      {"the archive's close", "close:ARC.VYX:0:EIO", bigThenB,
       Extracted("OUT\\BIG.BIN", 20000) + Extracted("OUT\\B.TXT", 1) + "I/O Error # 162\r\n", 0, "",
       "B.TXT", "b"},
  };
  for (const FaultCase& c : cases) ExpectRun(c);
}

// Standard output on a device that takes nothing: the text is buffered, so the failure comes
// when it is written at the end, after the extraction, and the report goes to standard error.
TEST_F(ExtractorFaultTest, StandardOutputThatCannotBeWrittenIsARunTimeError) {
  Put("ARC.VYX", ArchiveBuilder().Stored("A.TXT", "contents").End().bytes());
  BoundedOptions options;
  options.run.workingDirectory = work();
  options.run.environment = {{"DOS_DRIVE_C", drive.path().string()}};
  options.run.unsetEnvironment = {"DOS_MEMORY_KB", "DOS_DRIVE_D"};
  const BoundedResult r = RunBounded(
      "/bin/sh", {"-c", "exec \"$0\" ARC OUT >/dev/full", BuiltProgram("vyxo").string()}, options);
  EXPECT_EQ(r.exitCode, 101);
  EXPECT_EQ(r.errors, "Runtime error 101\r\n");
  EXPECT_EQ(Get("OUT/A.TXT"), "contents");
}

// Writes an archive into a pipe that the extractor reads as its archive, once the extractor
// has opened it; the writing end stays open while `keepOpen` says so.
class PipeWriter {
 public:
  explicit PipeWriter(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0644), 0) << std::strerror(errno);
  }
  ~PipeWriter() { Close(); }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Waits (up to the deadline) for a reader, then writes all of `bytes`.
  bool Open(const std::function<void()>& pump = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
      fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) break;
      if (pump) pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd_ >= 0;
  }
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// An archive that is a pipe reads well, but the skip's position query fails.
TEST_F(ExtractorFaultTest, PositionQueryOnAPipeIsARunTimeError) {
  PipeWriter pipe(work() / "PIPE.VYX");
  bool written = false;
  whileRunning = [&] {
    written = pipe.Open() && pipe.Write(PassedOverThenGood().bytes());
    pipe.Close();
  };
  const BoundedResult r = RunWith("", ArchiveBuilder(), "PIPE");
  EXPECT_TRUE(written);
  EXPECT_EQ(r.output, kBanner + "Runtime error 162\r\n");
  EXPECT_EQ(r.exitCode, 162);
  EXPECT_FALSE(Has("OUT/A.TXT"));
}

// Ctrl-C while the extractor waits for more of a long entry (its archive a pipe that the test
// holds open), and while it waits for the answer to its question (the terminal in raw mode):
// exit code 255 both times, and the terminal as it was.
TEST_F(ExtractorFaultTest, CtrlCEndsTheProgramAndRestoresTheTerminal) {
  const termios fresh = vyxtest::FreshPtyModes();
  {
    SCOPED_TRACE("in a long extraction");
    PipeWriter pipe(work() / "LONG.VYX");
    auto s = StartOnTerminal("LONG");
    const std::string archive = ArchiveBuilder().Stored("BIG.BIN", Bytes(100000)).End().bytes();
    ASSERT_TRUE(pipe.Open([&] { s->Pump(); }));
    // More than the first two blocks: the copy then waits in the read of the third.
    ASSERT_TRUE(pipe.Write(archive.substr(0, 20000)));
    ASSERT_TRUE(s->WaitForText("Extracting: OUT\\BIG.BIN")) << s->ScreenText();
    s->SendKeys("\x03");
    EXPECT_EQ(s->WaitForExit(), 255) << s->ScreenText();
    termios after{};
    ASSERT_TRUE(s->GetTermios(after));
    vyxtest::ExpectSameModes(fresh, after);
  }
  {
    SCOPED_TRACE("at the question");
    Put("ARC.VYX",
        ArchiveBuilder().Stored("KEEP.TXT", "first").Stored("KEEP.TXT", "second").End().bytes());
    auto s = StartOnTerminal("ARC");
    ASSERT_TRUE(s->WaitForText("Overwrite (Y/N)?")) << s->ScreenText();
    ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
    s->SendKeys("\x03");
    EXPECT_EQ(s->WaitForExit(), 255) << s->ScreenText();
    termios after{};
    ASSERT_TRUE(s->GetTermios(after));
    vyxtest::ExpectSameModes(fresh, after);
    EXPECT_EQ(Get("OUT/KEEP.TXT"), "first");
  }
}

// Every other signal that ends a program, sent while the extractor waits for the answer to its
// question: the terminal as it was, and the run ended by that signal.
TEST_F(ExtractorFaultTest, EveryEndingSignalAtTheQuestionRestoresTheTerminal) {
  const termios fresh = vyxtest::FreshPtyModes();
  Put("ARC.VYX",
      ArchiveBuilder().Stored("KEEP.TXT", "first").Stored("KEEP.TXT", "second").End().bytes());
  for (const vyxtest::EndingSignal& signal : vyxtest::OtherEndingSignals()) {
    SCOPED_TRACE(signal.name);
    fs::remove_all(work() / "OUT");
    fs::create_directory(work() / "OUT");
    auto s = StartOnTerminal("ARC");
    ASSERT_TRUE(s->WaitForText("Overwrite (Y/N)?")) << s->ScreenText();
    ASSERT_TRUE(s->WaitForKeyRead()) << s->ScreenText();
    kill(s->Pid(), signal.number);
    const int exitCode = s->WaitForExit();
    EXPECT_TRUE(vyxtest::EndedBy(exitCode, signal.number)) << "exit code " << exitCode << "\n"
                                                           << s->ScreenText();
    termios after{};
    ASSERT_TRUE(s->GetTermios(after));
    vyxtest::ExpectSameModes(fresh, after);
    EXPECT_EQ(Get("OUT/KEEP.TXT"), "first");
  }
}

}  // namespace
}  // namespace vyxtest
