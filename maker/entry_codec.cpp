#include "maker/entry_codec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/expand/decoder_io.h"
#include "maker/signal_cleanup.h"

namespace vyxa {
namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 16;
// The compressed size is a signed 32-bit count too.
constexpr std::uint64_t kLargestData = kSizeLimit - 1;

// Shrink tries more dictionaries only where a level asks for the smallest result: one greedy
// parse that clears at 12 bits is as fast as shrinking gets, and never worse than the era's.
std::vector<ShrinkOptions> ShrinkOptionsFor(int level) {
  if (level >= 9) return {kShrinkTrials.begin(), kShrinkTrials.end()};
  if (level == 8) {
    return {{false, true, 11}, {true, true, 11},  {false, true, 12},
            {true, true, 12},  {false, true, 13}, {true, true, 13}};
  }
  if (level == 7) return {{false, true, 12}, {true, true, 12}};
  return {{false, true, 12}};
}

// One candidate's run, and what it left.
struct Trial {
  Candidate candidate;
  bool store = false;  // a plain copy
  JobControl control;
  std::unique_ptr<SpillBuffer> spill;  // null: straight into the archive
  int passes = 1;
  EntryEncoding::Failure failure = EntryEncoding::Failure::kNone;
  bool overBound = false;  // larger than it may be, or than storing
  bool stopped = false;    // told to stop because another trial could not read the input
  std::string error;
  InputRead read;
  std::uint64_t bytes = 0;
};

void RunCopy(Trial& t, InputSource& input, ByteSink& sink) {
  InputPass pass(input, &t.control);
  std::vector<std::uint8_t> block(kCopyBlock);
  while (const std::size_t got = pass.Read(block.data(), block.size())) {
    if (!sink.Write({block.data(), got})) {
      t.failure = EntryEncoding::Failure::kArchive;
      t.error = sink.error();
      return;
    }
    t.bytes += got;
  }
  if (pass.failed() || pass.stopped()) {
    t.failure = EntryEncoding::Failure::kInput;
    t.error = pass.error();
    t.stopped = pass.stopped();
    return;
  }
  t.read = {pass.Crc(), pass.size()};
}

void RunTrial(Trial& t, InputSource& input, ByteSink& sink, std::uint64_t bound,
              const std::string& spillDirectory, ReduceScratch& scratch) {
  if (t.store) {
    RunCopy(t, input, sink);
    return;
  }
  EncoderOutput out(sink, bound, &t.control);
  bool ok = true;
  bool temporaryFailed = false;
  std::string error;
  if (t.candidate.method == vyx::kShrunk) {
    InputPass pass(input, &t.control);
    Shrink(pass, t.candidate.shrink, out);
    ok = !pass.failed() && !pass.stopped();
    if (ok) t.read = {pass.Crc(), pass.size()};
    error = pass.error();
    t.stopped = pass.stopped();
  } else {
    ok = Reduce(input, t.candidate.method - 1, t.candidate.reduce,
                {&t.control, spillDirectory, &scratch}, out, t.read, error, &temporaryFailed);
    t.stopped = !ok && error == kStopped;
  }
  const bool written = out.Finish();
  t.bytes = out.bytes();
  if (!written) {
    // Output that outgrew its bound stopped the job; a sink that failed is the disk's fault.
    t.overBound = out.tooLarge();
    t.failure = t.overBound ? EntryEncoding::Failure::kInput : EntryEncoding::Failure::kArchive;
    t.error = out.Error();
  } else if (!ok) {
    // A temporary file that could not be written is the disk's fault, as the archive's is.
    t.failure = temporaryFailed ? EntryEncoding::Failure::kArchive : EntryEncoding::Failure::kInput;
    t.error = error;
  }
}

// The worker threads of the whole run, each with the tables its encoders keep from entry to
// entry: started when first needed (with the ending signals blocked, so that their handler
// interrupts only the main thread), never more than the cores, and kept until the program ends.
// One caller at a time: the entries of a run are encoded one after the other.
class TrialPool {
 public:
  using Job = std::function<void(std::size_t, ReduceScratch&)>;

  static TrialPool& Get() {
    static TrialPool pool;
    return pool;
  }

  // job(i, scratch) for every i below n, as many at once as there are cores; poll on this
  // thread about ten times a second until all have finished. helpOut: this thread takes jobs
  // too (for short ones only, as poll then waits for the job in hand).
  template <class Poll>
  void Run(std::size_t n, const Job& job, Poll poll, bool helpOut) {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto wanted = static_cast<std::size_t>(std::min<std::size_t>(n, cores));
    if (threads_.size() < wanted) {
      const SignalBlock block;
      while (threads_.size() < wanted) {
        scratch_.push_back(MakeReduceScratch());
        ReduceScratch* mine = scratch_.back().get();
        threads_.emplace_back([this, mine] { Work(*mine); });
      }
    }
    job_ = &job;
    count_ = n;
    next_ = 0;
    finished_ = 0;
    work_.notify_all();
    while (helpOut && next_ < count_) {
      const std::size_t i = next_++;
      lock.unlock();
      job(i, *caller_);
      lock.lock();
      ++finished_;
    }
    while (finished_ < count_) {
      if (!done_.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return finished_ == count_; })) {
        lock.unlock();
        poll();
        lock.lock();
      }
    }
    job_ = nullptr;
  }

  // The tables for work done on the calling thread.
  ReduceScratch& CallerScratch() { return *caller_; }

  TrialPool(const TrialPool&) = delete;
  TrialPool& operator=(const TrialPool&) = delete;

 private:
  TrialPool() = default;
  ~TrialPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Work(ReduceScratch& scratch) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return quit_ || (job_ != nullptr && next_ < count_); });
      if (quit_) return;
      const std::size_t i = next_++;
      const Job& job = *job_;
      lock.unlock();
      job(i, scratch);
      lock.lock();
      if (++finished_ == count_) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  std::vector<ReduceScratchPtr> scratch_;
  ReduceScratchPtr caller_ = MakeReduceScratch();
  const Job* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  bool quit_ = false;
};

// Runs every trial on the pool and calls poll on this thread about ten times a second until
// all have finished. A small input with one trial is done here: handing it over would cost
// more than it takes.
template <class Run, class Poll>
void RunSideBySide(std::vector<std::unique_ptr<Trial>>& trials, std::uint64_t size, Run run,
                   Poll poll) {
  auto one = [&](std::size_t i, ReduceScratch& scratch) {
    run(*trials[i], scratch);
    // An input that cannot be read, or has grown too large, fails every trial alike; a
    // disk that cannot take what a trial writes fails the whole run.
    const Trial& done = *trials[i];
    if ((done.failure == EntryEncoding::Failure::kInput && !done.overBound && !done.stopped) ||
        done.failure == EntryEncoding::Failure::kArchive) {
      for (auto& other : trials) other->control.stop.store(true);
    }
  };
  TrialPool& pool = TrialPool::Get();
  constexpr std::uint64_t kSmallInput = std::uint64_t{1} << 20;
  if (trials.size() == 1 && size <= kSmallInput) {
    one(0, pool.CallerScratch());
    return;
  }
  pool.Run(trials.size(), one, poll, size <= kSmallInput);
}

std::unique_ptr<Trial> MakeTrial(const Candidate& c) {
  auto t = std::make_unique<Trial>();
  t->candidate = c;
  t->passes = c.method == vyx::kShrunk ? 1 : std::max(c.reduce.parses, 1);
  return t;
}

std::unique_ptr<Trial> MakeCopyTrial() {
  auto t = std::make_unique<Trial>();
  t->store = true;
  return t;
}

// The bytes of input that the slowest trial has read, counted once per pass.
std::uint64_t SlowestDone(const std::vector<std::unique_ptr<Trial>>& trials) {
  std::uint64_t least = ~std::uint64_t{0};
  for (const auto& t : trials) {
    least = std::min(least, t->control.done.load(std::memory_order_relaxed) /
                                static_cast<std::uint64_t>(t->passes));
  }
  return least;
}

}  // namespace

std::optional<MethodChoice> ParseMethodChoice(std::string_view name) {
  if (name == "store") return MethodChoice::kStore;
  if (name == "shrink") return MethodChoice::kShrink;
  if (name == "reduce1") return MethodChoice::kReduce1;
  if (name == "reduce2") return MethodChoice::kReduce2;
  if (name == "reduce3") return MethodChoice::kReduce3;
  if (name == "reduce4") return MethodChoice::kReduce4;
  if (name == "best") return MethodChoice::kBest;
  return std::nullopt;
}

const char* MethodName(std::uint16_t method) {
  switch (method) {
    case vyx::kStored:
      return "stored";
    case vyx::kShrunk:
      return "shrunk";
    case vyx::kReduced1:
      return "reduced1";
    case vyx::kReduced2:
      return "reduced2";
    case vyx::kReduced3:
      return "reduced3";
    case vyx::kReduced4:
      return "reduced4";
    default:
      return nullptr;
  }
}

// The lazy parse with a short chain is as small as the era's packer and faster than common
// general-purpose compressors at their defaults; the optimal parse, priced again by the follower
// sets of the parse before, gives the last few percent at many times the cost.
ReduceSettings ReduceSettingsFor(int level) {
  using P = ReduceSettings::Parse;
  switch (std::clamp(level, kFastestLevel, kSmallestLevel)) {
    case 1:
      return {P::kGreedy, 4, 32, 1};
    case 2:
      return {P::kGreedy, 8, 64, 1};
    case 3:
      return {P::kLazy, 8, 64, 1};
    case 4:
      return {P::kLazy, 16, 96, 1};
    case 5:
      return {P::kLazy, 24, 128, 1};
    case 6:
      return {P::kLazy, 32, 128, 1};
    case 7:
      return {P::kLazy, 64, 192, 2};
    case 8:
      return {P::kOptimal, 128, 96, 2};
    default:
      return {P::kOptimal, 512, 96, 3};
  }
}

EncodingPlan PlanEncoding(MethodChoice choice, int level) {
  EncodingPlan plan;
  auto addShrink = [&] {
    for (const ShrinkOptions& o : ShrinkOptionsFor(level)) {
      plan.candidates.push_back({vyx::kShrunk, o, {}});
    }
  };
  auto addReduce = [&](std::uint16_t method) {
    plan.candidates.push_back({method, {}, ReduceSettingsFor(level)});
  };
  switch (choice) {
    case MethodChoice::kStore:
      plan.store = true;
      break;
    case MethodChoice::kShrink:
      addShrink();
      break;
    case MethodChoice::kBest:
      plan.store = true;
      addShrink();
      for (std::uint16_t m = vyx::kReduced1; m <= vyx::kReduced4; ++m) addReduce(m);
      break;
    default:
      addReduce(static_cast<std::uint16_t>(choice));
      break;
  }
  return plan;
}

bool ReadsInputAgain(const EncodingPlan& plan) {
  if (plan.candidates.size() + (plan.store ? 1 : 0) > 1) return true;
  for (const Candidate& c : plan.candidates) {
    if (c.method != vyx::kShrunk && c.reduce.parses > 1) return true;
  }
  return false;
}

EntryEncoding EncodeEntry(InputSource& input, const EncodingPlan& plan,
                          const std::string& spillDirectory, ByteSink& archive,
                          const std::function<void(std::uint64_t)>& progress) {
  EntryEncoding result;
  std::vector<std::unique_ptr<Trial>> trials;
  const bool direct = plan.candidates.size() + (plan.store ? 1 : 0) == 1;
  if (direct && plan.store) {
    trials.push_back(MakeCopyTrial());
  } else {
    for (const Candidate& c : plan.candidates) trials.push_back(MakeTrial(c));
  }
  // With storing beside them, only a result smaller than the input can win.
  const std::uint64_t size = input.sizeHint();
  const std::uint64_t bound = plan.store ? (size == 0 ? 0 : size - 1) : kLargestData;
  for (auto& t : trials) {
    if (!direct) t->spill = std::make_unique<SpillBuffer>(spillDirectory);
  }
  // A stream's size is known only at its end: its bytes read are told as they come.
  const bool stream = !input.rereadable();
  auto report = [&] {
    if (progress) progress(stream ? SlowestDone(trials) : std::min(SlowestDone(trials), size));
  };
  // A stream is never small ahead of its end: it goes to the pool, and this thread reports.
  RunSideBySide(
      trials, stream ? ~std::uint64_t{0} : size,
      [&](Trial& t, ReduceScratch& scratch) {
        ByteSink& sink = t.spill ? static_cast<ByteSink&>(*t.spill) : archive;
        RunTrial(t, input, sink, bound, spillDirectory, scratch);
      },
      report);

  // The smallest, the first of equals: the candidates go from the simplest method up.
  const Trial* winner = nullptr;
  for (const auto& t : trials) {
    if (t->failure == EntryEncoding::Failure::kArchive) {
      result.failure = t->failure;
      result.error = t->error;
      return result;
    }
    if (t->failure == EntryEncoding::Failure::kNone && (!winner || t->bytes < winner->bytes)) {
      winner = t.get();
    }
  }
  // The bound came from the size the host claimed, which may be more than the file holds (a
  // sysfs file says 4096): only what was read tells whether storing is smaller.
  const bool storeSmaller =
      plan.store && winner != nullptr && !winner->store && winner->bytes >= winner->read.size;
  if (winner == nullptr && !storeSmaller) {
    // The reason of a trial that could not read its input comes before any other.
    const Trial* failed = nullptr;
    for (const auto& t : trials) {
      if (!t->overBound && !t->stopped) {
        failed = t.get();
        break;
      }
      if (failed == nullptr && (!t->overBound || !plan.store)) failed = t.get();
    }
    if (failed != nullptr) {
      result.failure = EntryEncoding::Failure::kInput;
      result.error = failed->error;
      return result;
    }
  }
  if (winner == nullptr || storeSmaller) {
    // Nothing smaller than the input: it is stored, read once more.
    std::vector<std::unique_ptr<Trial>> copy;
    copy.push_back(MakeCopyTrial());
    RunSideBySide(
        copy, size, [&](Trial& t, ReduceScratch&) { RunCopy(t, input, archive); }, [] {});
    winner = copy.front().get();
    result.failure = winner->failure;
    result.error = winner->error;
    result.method = vyx::kStored;
    result.read = winner->read;
    result.written = winner->bytes;
    return result;
  }
  result.method = winner->store ? std::uint16_t{vyx::kStored} : winner->candidate.method;
  result.read = winner->read;
  result.written = winner->bytes;
  if (winner->spill && !winner->spill->CopyTo(archive)) {
    result.failure = EntryEncoding::Failure::kArchive;
    result.error = archive.error();
  }
  return result;
}

std::vector<std::uint8_t> EncodeWithMethod(std::span<const std::uint8_t> data, std::uint16_t method,
                                           int level) {
  if (method == vyx::kStored) return {data.begin(), data.end()};
  const EncodingPlan plan = PlanEncoding(static_cast<MethodChoice>(method), level);
  std::vector<std::uint8_t> best;
  bool first = true;
  for (const Candidate& c : plan.candidates) {
    std::vector<std::uint8_t> bytes =
        c.method == vyx::kShrunk ? Shrink(data, c.shrink) : Reduce(data, c.method - 1, c.reduce);
    if (first || bytes.size() < best.size()) best = std::move(bytes);
    first = false;
  }
  return best;
}

DecodedEntry DecodeEntry(std::uint16_t method, std::span<const std::uint8_t> data,
                         std::uint32_t uncompressedSize, bool keepOutput) {
  DecodedEntry result;
  vyx::MemorySink sink;
  if (keepOutput) sink.bytes = &result.output;
  // Sizes of 2^31 and more are no sizes of the format: nothing may be put for them.
  const std::int32_t size = uncompressedSize > static_cast<std::uint32_t>(vyx::kNoSizeLimit)
                                ? -1
                                : static_cast<std::int32_t>(uncompressedSize);
  auto storage = std::make_unique<vyx::ExpansionStorage>();
  if (!vyx::ExpandInMemory({method, size}, data.data(), data.size(), *storage, sink,
                           &result.bytesRead)) {
    result.status = DecodeStatus::kUnknownMethod;
    return result;
  }
  if (sink.StopCount() != 0) result.status = DecodeStatus::kBadData;
  result.crc = ~sink.crc;
  result.bytesOut = sink.written;
  return result;
}

}  // namespace vyxa
