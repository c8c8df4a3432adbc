// The output writer: bytes collect in the 8192-byte buffer and go out a full buffer at a time.
// The CRC of a large entry's full buffers is taken on a thread of its own while the next ones
// are filled and written; the CRC itself is exactly the one taken in place, block after block
// in order.
#include "extractor/archive/output_writer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vyxo {
namespace {

// A ring of full buffers handed from the extractor to the CRC thread (128 KB of the program's
// own memory). The thread takes each block in order and goes on from the register after the
// block before (or from the start the block carries); the register after each block is kept
// with it, so that a forked child can take up what was pending from the last one known.
struct CrcThread {
  static constexpr unsigned kSlots = 16;
  struct Slot {
    std::uint8_t bytes[kIoBufferSize];
    std::uint32_t start;  // the register to start from, when chained is false
    std::uint32_t after;  // the register after the block, once done
    bool chained;         // goes on from the block before
  };
  Slot slot[kSlots];
  std::atomic<std::uint32_t> handed{0};  // blocks handed over
  std::atomic<std::uint32_t> done{0};    // blocks whose `after` is set
  // Held by the side taking the next blocks' CRC, the thread or the writer: whichever holds it
  // takes them in order, so that the writer need not wait for a thread that is not running.
  std::atomic<bool> taking{false};
  // Set by a side about to sleep, so that the other wakes it.
  std::atomic<bool> threadSleeps{false};
  std::atomic<bool> writerSleeps{false};
  bool running = false;
  bool failed = false;  // no thread could be started: every CRC is taken in place
};

CrcThread crcThread;

// The register after block n, from the block before it (or its own start).
void TakeBlockCrc(CrcThread& t, std::uint32_t n) {
  CrcThread::Slot& s = t.slot[n % CrcThread::kSlots];
  const std::uint32_t from =
      s.chained ? t.slot[(n + CrcThread::kSlots - 1) % CrcThread::kSlots].after : s.start;
  s.after = vyx::CrcUpdateRun(from, s.bytes, kIoBufferSize);
}

// A side waiting for the other spins a little (a block takes a few microseconds), then gives
// its processor away for a while, which lets the other side run where both share one, and
// then sleeps.
constexpr unsigned kSpins = 256;
constexpr auto kYielding = std::chrono::microseconds(50);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until value is no longer seen; yielding: whether to give the processor away before
// sleeping.
void WaitWhile(std::atomic<std::uint32_t>& value, std::uint32_t seen, std::atomic<bool>& sleeping,
               bool yielding) {
  for (unsigned i = 0; i < kSpins; ++i) {
    if (value.load(std::memory_order_acquire) != seen) return;
    Pause();
  }
  if (yielding) {
    const auto until = std::chrono::steady_clock::now() + kYielding;
    do {
      if (value.load(std::memory_order_acquire) != seen) return;
      sched_yield();
    } while (std::chrono::steady_clock::now() < until);
  }
  sleeping.store(true, std::memory_order_seq_cst);
  while (value.load(std::memory_order_seq_cst) == seen) value.wait(seen, std::memory_order_seq_cst);
  sleeping.store(false, std::memory_order_relaxed);
}

void Wake(std::atomic<std::uint32_t>& value, std::atomic<bool>& sleeping) {
  if (sleeping.load(std::memory_order_seq_cst)) value.notify_one();
}

// The CRC of the blocks from done up to upTo, when the other side is not taking them: false
// when it is. The other side may have gone past upTo meanwhile (the counts wrap).
bool TakeBlocks(CrcThread& t, std::uint32_t upTo) {
  if (t.taking.exchange(true, std::memory_order_acquire)) return false;
  for (std::uint32_t n = t.done.load(std::memory_order_relaxed);
       static_cast<std::int32_t>(upTo - n) > 0; ++n) {
    TakeBlockCrc(t, n);
    t.done.store(n + 1, std::memory_order_seq_cst);
    Wake(t.done, t.writerSleeps);
  }
  t.taking.store(false, std::memory_order_release);
  return true;
}

void* CrcThreadMain(void*) {
  CrcThread& t = crcThread;
  for (;;) {
    // Blocks come every few microseconds from a stored entry, every few tens from a decoder:
    // the thread sleeps between them, and is woken once a few are there (HandOver).
    const std::uint32_t done = t.done.load(std::memory_order_acquire);
    const std::uint32_t handed = t.handed.load(std::memory_order_acquire);
    if (handed == done) {
      WaitWhile(t.handed, handed, t.threadSleeps, false);
    } else if (!TakeBlocks(t, handed)) {
      while (t.taking.load(std::memory_order_acquire)) Pause();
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
  t.taking.store(false, std::memory_order_relaxed);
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
  // Kept off the processor the extractor runs on now: the waits' wake-ups would otherwise keep
  // both on one, each running only while the other waits. No thread where there is no other.
  cpu_set_t cpus;
  const int here = sched_getcpu();
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || here < 0) {
    t.failed = true;
    return false;
  }
  CPU_CLR(here, &cpus);
  if (CPU_COUNT(&cpus) == 0) {
    t.failed = true;
    return false;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setaffinity_np(&attributes, sizeof cpus, &cpus);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, CrcThreadMain, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    t.failed = true;
    return false;
  }
  pthread_detach(thread);
  t.running = true;
  return true;
}

// The blocks waiting for the thread before a hand-over wakes it (it is woken too when the
// writer waits for it).
constexpr std::uint32_t kWakeAt = 12;

// Entries up to this size take their CRC in place: the hand-over would cost them more.
constexpr std::uint32_t kThreadFrom = 8 * kIoBufferSize;

// Whether the thread pays, judged a stretch of blocks at a time: the writer's waits for a full
// ring against what the same blocks cost it in place (the quickest full block it took in place,
// each entry's first ones). A thread that finds no processor of its own loses; the next 4 MB
// of the entry then take their CRC in place, twice as many after each loss, and the thread is
// tried again.
struct CrcCosts {
  static constexpr unsigned kStretch = 64;
  static constexpr std::uint32_t kInPlaceAfterLoss = 512;
  std::chrono::nanoseconds quickestInPlace = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds waited{0};
  unsigned handed = 0;  // in this stretch
};

CrcCosts crcCosts;

std::uint32_t TimedBlockCrc(std::uint32_t crc, const std::uint8_t* bytes) {
  const auto start = std::chrono::steady_clock::now();
  crc = vyx::CrcUpdateRun(crc, bytes, kIoBufferSize);
  crcCosts.quickestInPlace =
      std::min(crcCosts.quickestInPlace, std::chrono::steady_clock::now() - start);
  return crc;
}

// Hands the full buffer to the CRC thread; false when there is none.
bool HandOver(OutputWriter& writer) {
  CrcThread& t = crcThread;
  if (!StartCrcThread(t)) return false;
  const std::uint32_t n = t.handed.load(std::memory_order_relaxed);
  if (n - t.done.load(std::memory_order_acquire) == CrcThread::kSlots) {
    const auto start = std::chrono::steady_clock::now();
    // The oldest block taken here unless the thread is at it.
    for (std::uint32_t done; n - (done = t.done.load(std::memory_order_acquire)) ==
                             CrcThread::kSlots;) {
      if (TakeBlocks(t, done + 1)) break;
      WaitWhile(t.done, done, t.writerSleeps, true);
    }
    crcCosts.waited += std::chrono::steady_clock::now() - start;
  }
  if (++crcCosts.handed == CrcCosts::kStretch) {
    if (crcCosts.waited > crcCosts.quickestInPlace * CrcCosts::kStretch) {
      writer.crcInPlace = CrcCosts::kInPlaceAfterLoss << std::min(writer.crcLosses, 16u);
      ++writer.crcLosses;
    }
    crcCosts.waited = std::chrono::nanoseconds{0};
    crcCosts.handed = 0;
  }
  CrcThread::Slot& s = t.slot[n % CrcThread::kSlots];
  std::memcpy(s.bytes, writer.outputBuffer, kIoBufferSize);
  s.chained = writer.crcPending;
  s.start = writer.runningCrc;
  writer.crcPending = true;
  t.handed.store(n + 1, std::memory_order_seq_cst);
  if (n + 1 - t.done.load(std::memory_order_seq_cst) >= kWakeAt) Wake(t.handed, t.threadSleeps);
  return true;
}

// The CRC thread's blocks into runningCrc.
void CollectCrc(OutputWriter& writer) {
  if (!writer.crcPending) return;
  CrcThread& t = crcThread;
  const std::uint32_t handed = t.handed.load(std::memory_order_relaxed);
  // What is left taken here unless the thread is at it.
  for (std::uint32_t done; (done = t.done.load(std::memory_order_acquire)) != handed;) {
    if (TakeBlocks(t, handed)) break;
    WaitWhile(t.done, done, t.writerSleeps, true);
  }
  writer.runningCrc = t.slot[(handed + CrcThread::kSlots - 1) % CrcThread::kSlots].after;
  writer.crcPending = false;
}

}  // namespace

void StartOutputCrc(OutputWriter& writer) {
  CollectCrc(writer);
  writer.runningCrc = 0xFFFFFFFFu;
  writer.crcInPlace = 0;
  writer.crcLosses = 0;
  crcCosts.waited = std::chrono::nanoseconds{0};
  crcCosts.handed = 0;
}

std::uint32_t OutputCrc(OutputWriter& writer) {
  CollectCrc(writer);
  return vyx::CrcUpdateRun(writer.runningCrc, writer.outputBuffer, writer.outputPos - 1u);
}

CreateOutcome CreateOutputFile(OutputWriter& writer, platform::Dos& dos,
                               const platform::ShortString& outputPath, const EntryHeader& header,
                               bool replace, const platform::DosFile* archive,
                               platform::ResultCode& failure) {
  using Mode = platform::Dos::CreateMode;
  dos.CreateBelow(writer.file, outputPath, header.storedName,
                  replace ? Mode::kReplace : Mode::kNew, archive);
  const platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kFileExists && !replace) return CreateOutcome::kExists;
  if (code == platform::result::kNotBelow) return CreateOutcome::kNotBelow;
  if (code == platform::result::kKeptFile) return CreateOutcome::kArchive;
  failure = code;
  if (code != platform::result::kOk) return CreateOutcome::kFailed;
  writer.outputPos = 1;
  return CreateOutcome::kCreated;
}

platform::ResultCode FlushOutput(OutputWriter& writer, platform::Dos& dos) {
  if (writer.outputPos <= 1) return platform::result::kOk;
  const auto count = static_cast<std::uint16_t>(writer.outputPos - 1);
  // A block joins the thread's when an earlier one of the entry is there, so that they stay in
  // order; a large entry's full buffers go there, the rest is taken in place.
  const bool full = count == kIoBufferSize;
  bool inPlace = false;
  if (full && writer.crcInPlace > 0) {
    --writer.crcInPlace;
    inPlace = true;
  }
  const bool handed = full && !inPlace &&
                      (writer.crcPending || writer.bytesWritten > kThreadFrom) && HandOver(writer);
  if (!handed) {
    CollectCrc(writer);
    writer.runningCrc = full && writer.bytesWritten <= kThreadFrom
                            ? TimedBlockCrc(writer.runningCrc, writer.outputBuffer)
                            : vyx::CrcUpdateRun(writer.runningCrc, writer.outputBuffer, count);
  }
  const std::uint16_t written = dos.WriteBlock(writer.file, writer.outputBuffer, count);
  platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kOk && written < count) code = platform::result::kShortWrite;
  writer.outputPos = 1;
  return code;
}

FinishResult FinishOutputFile(OutputWriter& writer, platform::Dos& dos, const EntryHeader& header) {
  FinishResult result;
  result.flush = FlushOutput(writer, dos);
  if (result.flush != platform::result::kOk) return result;
  // Stamped after the last write, so that the close keeps it. A failed stamp is no error of
  // the close: its code is taken and dropped here.
  const std::uint32_t stamp =
      static_cast<std::uint32_t>(header.fileTime) | (std::uint32_t{header.fileDate} << 16);
  dos.SetFileTime(writer.file, stamp);
  dos.TakeResult();
  dos.Close(writer.file);
  result.close = dos.TakeResult();
  return result;
}

}  // namespace vyxo
