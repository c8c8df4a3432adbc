// The output writer: bytes collect in the 8192-byte buffer and go out a full buffer at a time.
// The CRC of a large entry's full buffers is taken on a thread of its own while the next ones
// are filled and written, so that it costs the writes nothing; the CRC itself is exactly the
// one taken byte by byte, block after block in order.
#include "extractor/archive/output_writer.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "extractor/report/report.h"
#include "platform/runtime.h"

namespace vyxo {
namespace {

// A ring of full buffers handed from the extractor to the CRC thread (128 KB of the program's
// own memory). The thread takes each block in order and continues the register from the block
// before (or from the start the block carries); the result after each block is kept with it, so
// that what a forked child finds pending can be taken up again from the last one known.
struct CrcThread {
  static constexpr unsigned kSlots = 16;
  struct Slot {
    std::uint8_t bytes[kIoBufferSize];
    std::uint32_t start;  // the register to start from, when chained is false
    std::uint32_t after;  // the register after the block, once done
    bool chained;         // continues from the block before
  };
  Slot slot[kSlots];
  std::atomic<std::uint32_t> handed{0};  // blocks handed over
  std::atomic<std::uint32_t> done{0};    // blocks whose `after` is set
  // Set by a side about to sleep, so that the other wakes it; each spins a while first, since
  // blocks come every few microseconds while an entry is written.
  std::atomic<bool> threadSleeps{false};
  std::atomic<bool> writerSleeps{false};
  bool running = false;
  bool failed = false;  // no thread could be started: every CRC taken in place
};

CrcThread crcThread;

// The register after block n, from the block before it (or its own start).
void TakeBlockCrc(CrcThread& t, std::uint32_t n) {
  CrcThread::Slot& s = t.slot[n % CrcThread::kSlots];
  const std::uint32_t from =
      s.chained ? t.slot[(n + CrcThread::kSlots - 1) % CrcThread::kSlots].after : s.start;
  s.after = vyx::CrcUpdateRun(from, s.bytes, kIoBufferSize);
}

// How long a side spins before it sleeps: longer than a block takes, so that neither sleeps
// while an entry goes out.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until value is no longer seen; spins first, then sleeps with sleeping set.
void WaitWhile(std::atomic<std::uint32_t>& value, std::uint32_t seen, std::atomic<bool>& sleeping) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (value.load(std::memory_order_acquire) != seen) return;
    Pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  sleeping.store(true, std::memory_order_seq_cst);
  while (value.load(std::memory_order_seq_cst) == seen) value.wait(seen, std::memory_order_seq_cst);
  sleeping.store(false, std::memory_order_relaxed);
}

void Wake(std::atomic<std::uint32_t>& value, std::atomic<bool>& sleeping) {
  if (sleeping.load(std::memory_order_seq_cst)) value.notify_one();
}

void* CrcThreadMain(void*) {
  CrcThread& t = crcThread;
  std::uint32_t next = 0;
  for (;;) {
    WaitWhile(t.handed, next, t.threadSleeps);
    const std::uint32_t handed = t.handed.load(std::memory_order_acquire);
    for (; next != handed; ++next) {
      TakeBlockCrc(t, next);
      t.done.store(next + 1, std::memory_order_seq_cst);
      Wake(t.done, t.writerSleeps);
    }
  }
  return nullptr;
}

// A forked child has no CRC thread: what the parent's had not finished is taken here, and the
// child starts one of its own when it needs one.
void AfterForkInChild() {
  CrcThread& t = crcThread;
  const std::uint32_t handed = t.handed.load(std::memory_order_relaxed);
  for (std::uint32_t n = t.done.load(std::memory_order_relaxed); n != handed; ++n) {
    TakeBlockCrc(t, n);
  }
  t.done.store(handed, std::memory_order_relaxed);
  t.threadSleeps.store(false, std::memory_order_relaxed);
  t.writerSleeps.store(false, std::memory_order_relaxed);
  t.running = false;
}

// Starts the thread with every signal blocked in it: signals stay the main thread's.
bool StartCrcThread(CrcThread& t) {
  if (t.running) return true;
  if (t.failed) return false;
  static bool forkHandled = false;
  if (!forkHandled) {
    forkHandled = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;
    if (!forkHandled) {
      t.failed = true;
      return false;
    }
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, CrcThreadMain, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    t.failed = true;
    return false;
  }
  pthread_detach(thread);
  t.running = true;
  return true;
}

// Entries up to this size take their CRC in place: a thread's hand-over would cost them more.
constexpr std::uint32_t kThreadFrom = 8 * kIoBufferSize;

// Hands the full buffer to the CRC thread; false when there is none.
bool HandOver(OutputWriter& writer) {
  CrcThread& t = crcThread;
  if (!StartCrcThread(t)) return false;
  const std::uint32_t n = t.handed.load(std::memory_order_relaxed);
  for (std::uint32_t done; n - (done = t.done.load(std::memory_order_acquire)) ==
                           CrcThread::kSlots;) {
    WaitWhile(t.done, done, t.writerSleeps);
  }
  CrcThread::Slot& s = t.slot[n % CrcThread::kSlots];
  std::memcpy(s.bytes, writer.outputBuffer, kIoBufferSize);
  s.chained = writer.crcPending;
  s.start = writer.runningCrc;
  writer.crcPending = true;
  t.handed.store(n + 1, std::memory_order_seq_cst);
  Wake(t.handed, t.threadSleeps);
  return true;
}

// The CRC thread's blocks into runningCrc.
void CollectCrc(OutputWriter& writer) {
  if (!writer.crcPending) return;
  CrcThread& t = crcThread;
  const std::uint32_t handed = t.handed.load(std::memory_order_relaxed);
  for (std::uint32_t done; (done = t.done.load(std::memory_order_acquire)) != handed;) {
    WaitWhile(t.done, done, t.writerSleeps);
  }
  writer.runningCrc = t.slot[(handed + CrcThread::kSlots - 1) % CrcThread::kSlots].after;
  writer.crcPending = false;
}

}  // namespace

CreateOutcome CreateOutputFile(OutputWriter& writer, platform::Dos& dos,
                               const platform::ShortString& outputPath, const EntryHeader& header,
                               bool replace) {
  // Nothing of an earlier entry stays with the CRC thread.
  CollectCrc(writer);
  using Mode = platform::Dos::CreateMode;
  dos.CreateBelow(writer.file, outputPath, header.storedName,
                  replace ? Mode::kReplace : Mode::kNew);
  const platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kFileExists && !replace) return CreateOutcome::kExists;
  if (code == platform::result::kNotBelow) return CreateOutcome::kNotBelow;
  if (!ReportResultCode(dos, code)) return CreateOutcome::kFailed;
  writer.outputPos = 1;
  return CreateOutcome::kCreated;
}

void FlushOutput(OutputWriter& writer, platform::Dos& dos) {
  if (writer.outputPos <= 1) return;
  const auto count = static_cast<std::uint16_t>(writer.outputPos - 1);
  // A block joins the thread's when an earlier one of the entry is there, so that they stay in
  // order; a large entry's full buffers go there, the rest is taken in place.
  const bool handed = (writer.crcPending || (count == kIoBufferSize &&
                                             writer.bytesWritten > kThreadFrom)) &&
                      count == kIoBufferSize && HandOver(writer);
  if (!handed) {
    CollectCrc(writer);
    writer.runningCrc = vyx::CrcUpdateRun(writer.runningCrc, writer.outputBuffer, count);
  }
  const std::uint16_t written = dos.WriteBlock(writer.file, writer.outputBuffer, count);
  platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kOk && written < count) code = platform::result::kShortWrite;
  if (!ReportResultCode(dos, code)) EndUnreadable();
  writer.outputPos = 1;
}

std::uint32_t OutputCrc(OutputWriter& writer) {
  CollectCrc(writer);
  return vyx::CrcUpdateRun(writer.runningCrc, writer.outputBuffer, writer.outputPos - 1u);
}

bool FinishOutputFile(OutputWriter& writer, platform::Dos& dos, const EntryHeader& header) {
  FlushOutput(writer, dos);
  // Stamped after the last write, so that the close keeps it. A failed stamp is no error of
  // the close: its code is taken and dropped here.
  const std::uint32_t stamp =
      static_cast<std::uint32_t>(header.fileTime) | (std::uint32_t{header.fileDate} << 16);
  dos.SetFileTime(writer.file, stamp);
  dos.TakeResult();
  dos.Close(writer.file);
  return ReportIoError(dos);
}

}  // namespace vyxo
