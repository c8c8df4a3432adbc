/*
 * Turns host settings and arguments into the DOS view a program starts with, then answers
 * questions about it. FromEnvironment reads the drive map and memory size, and the constructor
 * resolves them into one State holding parameters, current drive and directories, vectors and
 * memory pool. The later calls here read or change that same State, so its invariants are set up
 * in the constructor. Memory blocks are real host allocations counted against the pool, and those
 * still held are freed by the destructor.
 */
#include "platform/dos.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/cp437.h"
#include "platform/dos_state.h"

namespace platform {
namespace {

std::string AbsoluteHostPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

// A failed conversion leaves only part of the text in out, so the whole original is returned
// instead of a cut one.
std::string ToCp437(std::string_view utf8) {
  std::string out;
  if (!Utf8ToCp437(utf8, out)) return std::string(utf8);  // keep the bytes as they are
  return out;
}

std::string UpperCase(std::string s) {
  for (char& c : s) c = UpCase(c);
  return s;
}

// The vectors a DOS program saves at start-up and puts back at its end.
constexpr std::uint8_t kSavedVectors[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                          0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                          0x3C, 0x3D, 0x3E, 0x3F, 0x75};

// The interpreter beside the running program, else the one of the build it came from.
std::string DefaultComspec() {
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<std::size_t>(n));
    // Keeps the last slash: /opt/x/prog becomes /opt/x/, then /opt/x/command.
    beside.erase(beside.find_last_of('/') + 1);
    beside += "command";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef VYX_BUILD_COMSPEC
  if (access(VYX_BUILD_COMSPEC, X_OK) == 0) return VYX_BUILD_COMSPEC;
#endif
  return {};
}

}  // namespace

DosSettings DosSettings::FromEnvironment() {
  DosSettings settings;
  bool any = false;
  for (int i = 0; i < 26; ++i) {
    char name[] = "DOS_DRIVE_?";
    // sizeof counts the closing NUL, so the index less 2 is the question mark.
    name[sizeof name - 2] = static_cast<char>('A' + i);
    if (const char* root = std::getenv(name); root != nullptr && *root != '\0') {
      settings.driveRoots[i] = root;
      any = true;
    }
  }
  // Built as a string first: GCC 12 warns falsely on assigning the literal here.
  if (!any) {
    settings.driveRoots['C' - 'A'] = std::string(1, '/');
    settings.driveCByDefault = true;
  }
  if (const char* kb = std::getenv("DOS_MEMORY_KB"); kb != nullptr && *kb != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(kb, &end, 10);
    // The whole text must be a number of at most 1048576 (1 GiB); "640k" stops at the k and leaves
    // the default size.
    if (end != nullptr && *end == '\0' && value <= 1024UL * 1024UL) {
      settings.memoryKb = static_cast<std::uint32_t>(value);
    }
  }
  // Only notes that a search is needed; Environment does it when COMSPEC is first asked for.
  settings.findDefaultComspec = std::getenv("COMSPEC") == nullptr;
  return settings;
}

Dos::Dos(DosSettings settings, int argc, const char* const* argv)
    : state_(std::make_unique<State>()), out_(1) {
  State& s = *state_;
  // getcwd gives a path free of links, so the roots must be resolved too or the prefix test below
  // would miss. An empty root means an unmapped drive and stays empty.
  for (auto& root : settings.driveRoots) {
    if (!root.empty()) root = AbsoluteHostPath(root);
  }
  s.settings = std::move(settings);
  // A paragraph is 16 bytes: 640 KB gives 40960 paragraphs.
  s.poolParagraphs = static_cast<std::uint32_t>(s.settings.memoryKb * 1024ULL / 16);

  // DOS hands a program one command tail; the parameters are its runs of characters above
  // blank. Joining the host arguments first keeps that meaning.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += ToCp437(argv[i]);
  }
  std::string param;
  for (const char c : tail) {
    // The cast keeps bytes from 80h up in the parameter; as signed chars they would be negative
    // and split it. Host arguments "a b" and "c" give three parameters.
    if (static_cast<unsigned char>(c) > 0x20) {
      param += c;
    } else if (!param.empty()) {
      s.params.push_back(param);
      param.clear();
    }
  }
  if (!param.empty()) s.params.push_back(param);

  // The current drive is the mapped drive whose root holds the working directory; the
  // longest root wins.
  char cwd[PATH_MAX];
  const std::string here = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  std::size_t best = 0;
  bool found = false;
  for (int i = 0; i < 26; ++i) {
    const std::string& root = s.settings.driveRoots[i];
    if (root.empty() || here.empty()) continue;
    // The slash test stops the root /home/a from claiming /home/ab. here is longer than root when
    // it is reached, since equality was tested before.
    const bool contains = root == "/" || here == root ||
                          (here.compare(0, root.size(), root) == 0 && here[root.size()] == '/');
    // With C: on / and D: on /home/u, the directory /home/u/src selects D:. Of two equal roots the
    // lower letter wins.
    if (contains && (!found || root.size() > best)) {
      found = true;
      best = root.size();
      s.currentDrive = static_cast<char>('A' + i);
    }
  }
  if (found) {
    const std::string& root = s.settings.driveRoots[s.currentDrive - 'A'];
    std::string rest = root == "/" ? here.substr(1) : here.substr(root.size());
    std::vector<std::string>& dir = s.currentDirs[s.currentDrive - 'A'];
    std::size_t start = 0;
    // Empty pieces, such as the one before a leading slash, are skipped. Each name goes into both
    // lists at the same depth, upper-cased for DOS and as spelled for the host, so the two must
    // stay in step.
    while (start <= rest.size()) {
      std::size_t slash = rest.find('/', start);
      if (slash == std::string::npos) slash = rest.size();
      if (slash > start) {
        const std::string name = rest.substr(start, slash - start);
        dir.push_back(UpperCase(ToCp437(name)));
        s.hostDirs[s.currentDrive - 'A'].push_back(name);
      }
      start = slash + 1;
    }
  } else {
    s.workingDirectoryMapped = false;
    s.currentDrive = 'C';
    for (int i = 0; i < 26; ++i) {
      if (!s.settings.driveRoots[i].empty() && !s.HasDrive('C')) {
        s.currentDrive = static_cast<char>('A' + i);
        break;
      }
    }
  }

  for (const std::uint8_t v : kSavedVectors) s.savedVectors[v] = s.vectors[v];
}

Dos::~Dos() {
  for (const State::Block& block : state_->blocks) {
    ::operator delete(block.address, std::align_val_t(16));
  }
}

int Dos::ParamCount() const {
  return static_cast<int>(state_->params.size());
}

// Zero and negative numbers also give an empty string, so the program's own name is not offered
// here.
ShortString Dos::ParamStr(int n) const {
  if (n < 1 || n > ParamCount()) return {};
  return ShortString(state_->params[static_cast<std::size_t>(n - 1)]);
}

ResultCode Dos::TakeResult() {
  const ResultCode code = state_->result;
  state_->result = 0;
  return code;
}

bool Dos::WorkingDirectoryMapped() const {
  return state_->workingDirectoryMapped;
}

void Dos::EndIfUnmapped() {
  if (!state_->workingDirectoryMapped) {
    out_.WriteLn("The working directory is on no DOS drive.");
    EndProgram(2);
  }
}

char Dos::CurrentDrive() const {
  return state_->currentDrive;
}

// The root of an existing drive gives true with an empty string, so only the return value tells it
// from a missing drive.
bool Dos::CurrentDirectory(std::uint8_t drive, ShortString& directory) const {
  directory.Clear();
  if (drive < 1 || drive > 26) return false;
  const char letter = static_cast<char>('A' + drive - 1);
  if (!state_->HasDrive(letter)) return false;
  bool first = true;
  for (const std::string& part : state_->currentDirs[drive - 1]) {
    if (!first) directory += '\\';
    directory += part;
    first = false;
  }
  return true;
}

ShortString Dos::Environment(std::string_view name) const {
  std::string key(name.substr(0, 31));
  for (char& c : key) c = UpCase(c);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr && key == "COMSPEC") {
    DosSettings& settings = state_->settings;
    // The search runs once and its answer, even an empty one, is kept for later calls.
    if (settings.findDefaultComspec) {
      settings.defaultComspec = DefaultComspec();
      settings.findDefaultComspec = false;
    }
    return ShortString(settings.defaultComspec);
  }
  if (value == nullptr) return {};
  return ShortString(ToCp437(value));
}

InterruptVector Dos::GetInterruptVector(std::uint8_t number) const {
  return state_->vectors[number];
}

void Dos::SetInterruptVector(std::uint8_t number, InterruptVector vector) {
  state_->vectors[number] = vector;
}

void Dos::SwapVectors() {
  // A second call undoes the first, so calls around a child program must come in pairs.
  for (const std::uint8_t v : kSavedVectors) std::swap(state_->vectors[v], state_->savedVectors[v]);
}

ResultCode Dos::AllocateMemory(std::uint16_t paragraphs, void*& block) {
  State& s = *state_;
  block = nullptr;
  // With 40000 of 40960 paragraphs used, 960 more are granted and 961 refused. A request for zero
  // is refused too.
  if (paragraphs == 0 || s.usedParagraphs + paragraphs > s.poolParagraphs) {
    return result::kNotEnoughMemory;
  }
  const std::size_t bytes = std::size_t{paragraphs} * 16;
  void* address = ::operator new(bytes, std::align_val_t(16), std::nothrow);
  if (address == nullptr) return result::kNotEnoughMemory;
  // DOS gives no promise about a new block's contents; zero bytes keep every run alike.
  std::memset(address, 0, bytes);
  s.blocks.push_back({address, paragraphs});
  s.usedParagraphs += paragraphs;
  block = address;
  return result::kOk;
}

ResultCode Dos::ReleaseMemory(void* block) {
  State& s = *state_;
  for (std::size_t i = 0; i < s.blocks.size(); ++i) {
    // Only the exact start address of a held block matches; null is never in the list and gives
    // the invalid block code.
    if (s.blocks[i].address == block) {
      ::operator delete(block, std::align_val_t(16));
      s.usedParagraphs -= s.blocks[i].paragraphs;
      s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(i));
      return result::kOk;
    }
  }
  return result::kInvalidBlock;
}

}  // namespace platform
