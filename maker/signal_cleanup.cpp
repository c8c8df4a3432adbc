/*
 * Keeps a fixed table of temporary file names, which a signal handler walks to unlink the files
 * before the signal ends the program. Register and Forget fill and release the slots in normal
 * flow, while the handler only reads them. A slot's directory and name count only while its used
 * flag is set. CreateTemporaryFile holds the ending signals blocked across both the create and the
 * registration.
 */
#include "maker/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/host_files.h"

namespace vyxa {
namespace {

// A few at most are open at once: the archive being made, a file being extracted.
constexpr int kSlots = 8;
constexpr std::size_t kNameSize = 4096;

struct Slot {
  volatile sig_atomic_t used;
  int directory;
  char name[kNameSize];
};

Slot slots[kSlots];
volatile sig_atomic_t progressShown = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls here.
void OnEndingSignal(int sig) {
  for (Slot& slot : slots) {
    if (slot.used != 0) unlinkat(slot.directory, slot.name, 0);
  }
  if (progressShown != 0) {
    static constexpr char kErase[] = "\r\033[K";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kErase, sizeof kErase - 1);
  }
  // Ended by the signal itself, so that the parent sees what ended us.
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // A signal stays blocked while its handler runs, so without this the raise would stay pending
  // until the handler returned.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

}  // namespace

void InstallSignalCleanup() {
  signal(SIGXFSZ, SIG_IGN);
  for (const int s : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    action.sa_mask = EndingSignals();  // one cleanup at a time
    sigaction(s, &action, nullptr);
  }
}

SignalBlock::SignalBlock() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool TemporaryFile::Register(int directory, const char* name) {
  // One object holds at most one slot: registering again gives up the earlier one, even if the new
  // name is then refused.
  Forget();
  const std::size_t length = std::strlen(name);
  // The terminator needs a byte as well, so 4095 characters fit and 4096 do not.
  if (length >= kNameSize) return false;
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used != 0) continue;
    slots[i].directory = directory;
    std::memcpy(slots[i].name, name, length + 1);
    // The name is whole before the handler may look at it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[i].used = 1;
    slot_ = i;
    return true;
  }
  return false;
}

void TemporaryFile::Forget() {
  if (slot_ < 0) return;
  slots[slot_].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot_ = -1;
}

void SetProgressLineShown(bool shown) {
  progressShown = shown ? 1 : 0;
}

int CreateTemporaryFile(int directory, UniqueFd& file, std::string& name, TemporaryFile& cleanup) {
  static std::mt19937_64 random{std::random_device{}()};
  int why = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char text[32];
    std::snprintf(text, sizeof text, ".vyxa-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    // Scoped to one attempt: a signal that arrives meanwhile is delivered when the block ends, by
    // which time Register has run for a created file.
    const SignalBlock block;
    why = platform::host::CreateNewAt(directory, text, file);
    if (why == 0) {
      cleanup.Register(directory, text);
      name = text;
      return 0;
    }
    // Only a name collision is worth another random name; after 100 of them EEXIST is returned.
    if (why != EEXIST) break;
  }
  return why;
}

}  // namespace vyxa
