// The corpus of the level bench: text-like and binary-like files of a given size, the same
// bytes on every run and machine (a fixed generator, no library randomness).
//   vyxa_corpus TEXT_FILE BINARY_FILE MIB_EACH
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Lcg {
  std::uint64_t state;
  std::uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The result comes from
    // the upper bits, since the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  // Ranks 0..n-1, small ones far more often (about Zipf's law).
  std::uint32_t Skewed(std::uint32_t n) {
    const double u = (Next() + 1.0) / 4294967296.0;
    return static_cast<std::uint32_t>(static_cast<double>(n) * u * u) % n;
  }
};

std::vector<std::string> Vocabulary(Lcg& rng, std::size_t count) {
  // Text turns a word's first letter into a capital by ASCII arithmetic, so each syllable must
  // start with a lower-case letter. The 27 in the draw below is this table's length and must
  // change with it.
  static const char* kSyllables[] = {"ar", "be", "con", "de", "el", "fa", "gi",  "ho", "in",
                                     "ka", "lo", "me",  "no", "or", "pe", "qui", "ra", "se",
                                     "ti", "un", "ve",  "wa", "xe", "yo", "za",  "st", "th"};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < count; ++i) {
    std::string w;
    // Words 0 to 200 get one to three syllables, later ones up to four, so the low ranks that
    // Skewed favours hold the shorter words.
    const std::uint32_t n = 1 + rng.Below(3) + (i > 200 ? rng.Below(2) : 0);
    for (std::uint32_t k = 0; k < n; ++k) w += kSyllables[rng.Below(27)];
    words.push_back(w);
  }
  return words;
}

std::string Text(std::size_t size, std::uint64_t seed) {
  Lcg rng{seed};
  const std::vector<std::string> words = Vocabulary(rng, 6000);
  std::string out;
  std::size_t column = 0;
  bool capital = true;
  while (out.size() < size) {
    std::string w = words[rng.Skewed(6000)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    if (rng.Below(12) == 0) {
      w += rng.Below(3) == 0 ? "." : ",";
      capital = w.back() == '.';
    }
    // The space is not counted here: at column 66 a six-letter word gives 72 and stays, and with
    // its space the line becomes 73 long.
    if (column + w.size() > 72) {
      out += rng.Below(8) == 0 ? "\r\n\r\n" : "\r\n";
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += w;
    column += w.size();
  }
  // The loop stops at or past size, so the cut may fall inside a word or a line break.
  out.resize(size);
  return out;
}

// Sections as a program file has them: code from a skewed set of instruction patterns, tables
// of growing little-endian numbers, strings, zero padding and some packed (random) data.
std::string Binary(std::size_t size, std::uint64_t seed) {
  Lcg rng{seed};
  std::vector<std::string> patterns;
  for (int i = 0; i < 400; ++i) {
    std::string p;
    const std::uint32_t n = 1 + rng.Below(6);
    for (std::uint32_t k = 0; k < n; ++k) p += static_cast<char>(rng.Skewed(256));
    patterns.push_back(p);
  }
  // Must be longer than the largest section, 255 + 8192 = 8447 bytes, or the offset drawn for a
  // string section has no valid range. One MiB gives 65537 bytes. The seed differs from the
  // caller's, so main's text file isn't repeated here.
  const std::string strings = Text(size / 16 + 1, seed + 1);
  std::string out;
  // Kept across sections, so a later table goes on rising from where the last one stopped.
  std::uint32_t value = 0;
  while (out.size() < size) {
    // Out of 20 draws, on average 11 give code, 3 tables and 2 each strings, zeros and random
    // bytes.
    const std::uint32_t kind = rng.Below(20);
    const std::size_t length = 256 + rng.Below(8192);
    std::string s;
    if (kind < 11) {
      while (s.size() < length) {
        s += patterns[rng.Skewed(400)];
        if (rng.Below(4) == 0) s += static_cast<char>(rng.Below(256));
      }
    } else if (kind < 14) {
      while (s.size() < length) {
        value += rng.Below(64);
        for (int k = 0; k < 4; ++k) s += static_cast<char>(value >> (8 * k));
      }
    } else if (kind < 16) {
      const std::size_t at = rng.Below(static_cast<std::uint32_t>(strings.size() - length));
      s = strings.substr(at, length);
    } else if (kind < 18) {
      s.assign(length, '\0');
    } else {
      while (s.size() < length) s += static_cast<char>(rng.Below(256));
    }
    out += s;
  }
  out.resize(size);
  return out;
}

bool Save(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing buffered bytes.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vyxa_corpus TEXT_FILE BINARY_FILE MIB_EACH\n");
    return 2;
  }
  // An argument that isn't a number reads as 0 and yields two empty files.
  const std::size_t size = std::strtoul(argv[3], nullptr, 10) << 20;
  if (!Save(argv[1], Text(size, 1)) || !Save(argv[2], Binary(size, 2))) {
    std::perror("vyxa_corpus");
    return 1;
  }
  return 0;
}
