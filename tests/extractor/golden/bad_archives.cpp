#include "tests/extractor/golden/bad_archives.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <stdexcept>

#include "extractor/archive/vyx_format.h"
#include "maker/entry_codec.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bit_writer.h"

namespace vyxtest {
namespace {

constexpr std::uint32_t k2G = 0x80000000u;
constexpr std::uint32_t kLargest = 0x7FFFFFFFu;

// Entries every case can lean on: one that must come out whatever follows it.
ArchiveBuilder& Good(ArchiveBuilder& a) {
  return a.Stored("GOOD.TXT", "good entry\r\n");
}
ArchiveBuilder WithGood() {
  ArchiveBuilder a;
  Good(a);
  return a;
}

std::string Packed(const std::string& plain, std::uint16_t method) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(plain.data());
  const std::vector<std::uint8_t> data =
      vyxa::EncodeWithMethod(std::span<const std::uint8_t>(p, plain.size()), method);
  return std::string(data.begin(), data.end());
}

// An entry of compressed data with the header a maker would give it.
EntrySpec PackedEntry(const std::string& name, const std::string& plain, std::uint16_t method) {
  EntrySpec e;
  e.name = name;
  e.method = method;
  e.data = Packed(plain, method);
  e.crcGiven = true;
  e.crc = ArchiveCrc(plain);
  e.uncompressedSizeGiven = true;
  e.uncompressedSize = static_cast<std::uint32_t>(plain.size());
  return e;
}

EntrySpec RawEntry(const std::string& name, std::uint16_t method, const std::string& data,
                   std::uint32_t uncompressedSize) {
  EntrySpec e;
  e.name = name;
  e.method = method;
  e.data = data;
  e.uncompressedSizeGiven = true;
  e.uncompressedSize = uncompressedSize;
  return e;
}

std::string Text() {
  std::string s;
  const char* words[] = {"archive", "entry ", "of the ", "data,", "bytes ", "\r\n", "sysop "};
  for (unsigned i = 0; s.size() < 3000; ++i) s += words[(i * 7 + i / 5) % 7];
  return s;
}

// Fields of given widths, packed LSB first.
std::string Bits(const std::vector<std::pair<std::uint32_t, unsigned>>& fields) {
  vyxtest::BitWriter w;
  for (auto [value, width] : fields) w.Put(value, width);
  return w.bytes();
}

// Reduced data: the 256 follower sets (set 255 first, a 6-bit count, 8-bit followers), then the
// intermediate bytes as literals: 8 bits, after a flag bit 1 when the set of the byte before
// is not empty.
std::string Reduced(const std::vector<std::pair<int, std::string>>& sets,
                    const std::string& intermediate) {
  std::string followersOf[256];
  for (const auto& [n, f] : sets) followersOf[n] = f;
  std::vector<std::pair<std::uint32_t, unsigned>> fields;
  for (int set = 255; set >= 0; --set) {
    fields.push_back({static_cast<std::uint32_t>(followersOf[set].size()), 6});
    for (char c : followersOf[set]) fields.push_back({static_cast<std::uint8_t>(c), 8});
  }
  std::uint8_t last = 0;
  for (char c : intermediate) {
    if (!followersOf[last].empty()) fields.push_back({1, 1});
    last = static_cast<std::uint8_t>(c);
    fields.push_back({last, 8});
  }
  return Bits(fields);
}

std::string Cut(const std::string& bytes, std::size_t length) {
  return bytes.substr(0, length);
}

}  // namespace

std::vector<BadArchive> BadArchives() {
  std::vector<BadArchive> cases;
  auto add = [&](const std::string& name, const std::string& what, const std::string& bytes,
                 const std::vector<std::string>& specs = {}) {
    cases.push_back({name, what, bytes, specs});
  };

  // Cut at every field of an entry that follows a good one. The entry has an extra field, so
  // that a cut can fall inside it.
  {
    EntrySpec e;
    e.name = "CUT.TXT";
    e.extra = "EX";
    e.data = "0123456789abcdef";
    const std::string entry = ArchiveBuilder().Add(e).bytes();
    const std::string before = WithGood().bytes();
    const struct {
      const char* name;
      std::size_t length;
    } cuts[] = {
        {"signature", 2},
        {"version", 5},
        {"flags", 7},
        {"method", 9},
        {"time", 11},
        {"date", 13},
        {"crc", 16},
        {"compressed-size", 20},
        {"uncompressed-size", 24},
        {"name-length", 27},
        {"extra-length", 29},
        {"name", 33},
        {"extra", 38},
        {"data", 44},
    };
    for (const auto& c : cuts) {
      add(std::string("cut-in-") + c.name,
          std::string("the second entry ends inside its ") + c.name, before + Cut(entry, c.length));
    }
    add("cut-after-data", "the archive ends after an extracted entry, with no end signature",
        before + entry);
    add("cut-in-end-signature", "two bytes of the end signature", before + entry + "\x22\x22");
    add("cut-empty-file", "an archive of no bytes at all", "");
    const std::string shrunk = ArchiveBuilder().Add(PackedEntry("CUT.TXT", Text(), 1)).bytes();
    add("cut-in-shrunk-data", "a shrunk entry cut in the middle of its data",
        before + Cut(shrunk, shrunk.size() / 2));
    const std::string reduced = ArchiveBuilder().Add(PackedEntry("CUT.TXT", Text(), 3)).bytes();
    add("cut-in-reduced-data", "a reduced entry cut in the middle of its data",
        before + Cut(reduced, reduced.size() / 2));
  }

  // Signatures.
  add("signature-foreign", "another format's entry signature",
      std::string("PK\x03\x04", 4) + std::string(26, '\0') + "A.TXT");
  add("signature-entry-then-end", "the words 1111h then 2222h",
      WithGood().Raw("\x11\x11\x22\x22").bytes());
  add("signature-end-then-entry", "the words 2222h then 1111h",
      WithGood().Raw("\x22\x22\x11\x11").bytes());
  add("signature-zero", "four zero bytes where the next signature belongs",
      WithGood().Raw(std::string(4, '\0')).bytes());
  add("signature-end-then-more", "entries after the end signature are never read",
      WithGood().End().Raw("junk").Stored("AFTER.TXT", "after the end").End().bytes());

  // Name and extra lengths.
  {
    EntrySpec e;
    e.name = std::string(251, 'N') + ".TXT";
    e.data = "name of 255";
    add("name-length-255", "the longest name the header allows",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes());
    e.name = std::string(252, 'N') + ".TXT";
    add("name-length-256", "a name one byte longer than allowed",
        ArchiveBuilder().Add(e).End().bytes());
    e.name = "SHORT.TXT";
    e.nameLengthGiven = true;
    e.nameLength = 0xFFFF;
    add("name-length-65535", "the largest name length, with a short name after it",
        ArchiveBuilder().Add(e).End().bytes());
  }
  {
    EntrySpec e;
    e.name = "EXTRA.TXT";
    e.data = "extra of 255";
    e.extra = std::string(255, '\x7E');
    add("extra-length-255", "the longest extra field the header allows",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes());
    e.extra = std::string(256, '\x7E');
    add("extra-length-256", "an extra field one byte longer than allowed",
        ArchiveBuilder().Add(e).End().bytes());
    e.extra = "XY";
    e.extraLengthGiven = true;
    e.extraLength = 0xFFFF;
    add("extra-length-65535", "the largest extra length, with a short field after it",
        ArchiveBuilder().Add(e).End().bytes());
  }
  add("name-empty", "an entry with no name below an output directory",
      ArchiveBuilder().Stored("", "nameless").Stored("NEXT.TXT", "next").End().bytes());

  // Sizes of 2^31 and more, and data that does not fill its size or runs past it.
  {
    EntrySpec e;
    e.name = "HUGE.BIN";
    e.data = "0123456789";
    e.compressedSizeGiven = true;
    e.compressedSize = k2G;
    add("size-compressed-2g", "a stored entry claiming 2^31 bytes of data",
        ArchiveBuilder().Add(e).End().bytes());
    e.compressedSize = 0xFFFFFFFFu;
    add("size-compressed-4g", "a stored entry claiming 2^32 - 1 bytes of data",
        ArchiveBuilder().Add(e).End().bytes());
    EntrySpec s = PackedEntry("HUGE.TXT", Text(), 1);
    s.uncompressedSize = k2G;
    add("size-uncompressed-2g-shrunk", "a shrunk entry claiming 2^31 bytes of output",
        ArchiveBuilder().Add(s).End().bytes());
    EntrySpec r = PackedEntry("HUGE.TXT", Text(), 2);
    r.uncompressedSize = 0xFFFFFFFFu;
    add("size-uncompressed-4g-reduced", "a reduced entry claiming 2^32 - 1 bytes of output",
        ArchiveBuilder().Add(r).End().bytes());
    EntrySpec skipped;
    skipped.name = "SUB\\SKIP.BIN";  // *.* passes over names with a directory part
    skipped.data = "skipped";
    skipped.compressedSizeGiven = true;
    skipped.compressedSize = kLargest;
    add("size-largest-passed-over",
        "an entry not selected claims 2^31 - 1 bytes: the skip "
        "lands beyond the end",
        ArchiveBuilder().Add(skipped).Stored("GOOD.TXT", "never reached").End().bytes());
  }
  {
    EntrySpec e;
    e.name = "LONGER.TXT";
    e.data = "0123456789abcdef";
    e.compressedSizeGiven = true;
    e.compressedSize = 5;
    add("data-longer-stored", "16 bytes of stored data after a compressedSize of 5",
        ArchiveBuilder().Add(e).End().bytes());
    e.name = "SHORTER.TXT";
    e.data = "0123456789";
    e.compressedSize = 40;
    add("data-shorter-stored", "a stored entry's size reaches into the next entry",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes());

    const std::string text = Text();
    for (const std::uint16_t method : {std::uint16_t{1}, std::uint16_t{4}}) {
      const std::string kind = method == 1 ? "shrunk" : "reduced";
      EntrySpec p = PackedEntry("PACKED.TXT", text, method);
      const auto size = static_cast<std::uint32_t>(p.data.size());
      p.compressedSizeGiven = true;
      p.compressedSize = size / 2;
      add("data-longer-" + kind,
          "a " + kind + " entry's data runs on past its compressedSize into the next header",
          ArchiveBuilder().Add(p).Stored("NEXT.TXT", "next").End().bytes());
      p.compressedSize = size + 40;
      add("data-shorter-" + kind,
          "a " + kind + " entry's compressedSize reaches 40 bytes into the next entry",
          ArchiveBuilder().Add(p).Stored("NEXT.TXT", "next").End().bytes());
    }
  }

  // The first entry's size runs 100,000 bytes past the archive's end: it swallows the headers
  // of the entries after it, and the walk never reaches the end signature.
  {
    const std::string rest =
        ArchiveBuilder().Stored("SECOND.TXT", "second").Stored("THIRD.TXT", "third").End().bytes();
    EntrySpec e;
    e.name = "FIRST.TXT";
    e.data = "first";
    e.crcGiven = true;
    e.crc = ArchiveCrc("first");
    e.compressedSizeGiven = true;
    e.compressedSize = static_cast<std::uint32_t>(e.data.size() + rest.size() + 100000);
    e.uncompressedSizeGiven = true;
    e.uncompressedSize = e.compressedSize;
    add("size-compressed-past-end", "the first entry's compressedSize runs past the end",
        ArchiveBuilder().Add(e).Raw(rest).bytes());
  }
  // Sizes the data does not bear out, with the CRC of the data that is there: the entry came out
  // at another length than its header gives.
  {
    EntrySpec larger;
    larger.name = "LARGER.TXT";
    larger.data = "stored data";
    larger.uncompressedSizeGiven = true;
    larger.uncompressedSize = static_cast<std::uint32_t>(larger.data.size() + 500);
    add("size-stored-uncompressed-larger", "a stored entry whose uncompressedSize is 500 more",
        ArchiveBuilder().Add(larger).Stored("NEXT.TXT", "next").End().bytes());
    EntrySpec smaller = larger;
    smaller.name = "SMALLER.TXT";
    smaller.uncompressedSize = 3;
    add("size-stored-uncompressed-smaller", "a stored entry whose uncompressedSize is 3",
        ArchiveBuilder().Add(smaller).Stored("NEXT.TXT", "next").End().bytes());
    for (const std::uint16_t method : {std::uint16_t{1}, std::uint16_t{3}}) {
      const std::string kind = method == 1 ? "shrunk" : "reduced";
      EntrySpec p = PackedEntry("PACKED.TXT", Text(), method);
      p.uncompressedSize += 500;
      add("size-uncompressed-larger-" + kind,
          "a " + kind + " entry whose uncompressedSize is 500 more than its data gives",
          ArchiveBuilder().Add(p).Stored("NEXT.TXT", "next").End().bytes());
    }
  }

  // The decoders' errors, and methods there is no decoder for.
  add("shrink-invalid-code", "five escapes to 14-bit codes, then the code 9000",
      ArchiveBuilder()
          .Add(RawEntry("BAD.BIN", 1,
                        Bits({{65, 9},
                              {256, 9},
                              {1, 9},
                              {256, 10},
                              {1, 10},
                              {256, 11},
                              {1, 11},
                              {256, 12},
                              {1, 12},
                              {256, 13},
                              {1, 13},
                              {9000, 14}}),
                        100))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("shrink-bad-escape", "the escape followed by 3, between A and B",
      ArchiveBuilder()
          .Add(RawEntry("ESCAPE.BIN", 1, std::string("\x41\x00\x0E\x10\x02", 5), 2))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("shrink-escape-last", "the escape as the very last code",
      ArchiveBuilder()
          .Add(RawEntry("ESCAPE.BIN", 1, Bits({{65, 9}, {66, 9}, {256, 9}}), 2))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("shrink-stack-overflow", "a partial clear that lets 257 become its own child",
      ArchiveBuilder()
          .Add(RawEntry("STACK.BIN", 1, "\x41\x84\x04\x04\x28\x20\x48\x40", 5))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  {
    std::vector<std::pair<std::uint32_t, unsigned>> codes = {{65, 9}};
    for (unsigned width = 9; width < 16; ++width) {
      codes.push_back({256, width});
      codes.push_back({1, width});
    }
    codes.push_back({66, 16});
    codes.push_back({67, 16});
    add("shrink-16-bit-codes", "seven escapes raise the code size to 16 bits",
        ArchiveBuilder()
            .Add(RawEntry("WIDE.BIN", 1, Bits(codes), 3))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes());
  }
  add("shrink-unused-code", "the first code names a string not yet in the dictionary",
      ArchiveBuilder()
          .Add(RawEntry("UNUSED.BIN", 1, Bits({{300, 9}, {65, 9}}), 2))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  for (const std::uint16_t method : {std::uint16_t{6}, std::uint16_t{0xFFFF}}) {
    EntrySpec e;
    e.name = "METHOD.BIN";
    e.method = method;
    e.data = "abcdef";
    add("method-unknown-" + std::to_string(method),
        "method " + std::to_string(method) + ", which no decoder handles",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes());
  }
  add("reduce-follower-count-40", "a follower set of 40, more than its 32 slots",
      ArchiveBuilder()
          .Add(RawEntry("SETS.BIN", 2, Reduced({{'A', std::string(40, 'B')}}, "AAB"), 3))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("reduce-cut-in-sets", "the data ends among the follower sets",
      ArchiveBuilder()
          .Add(RawEntry("SETS.BIN", 3, std::string(20, '\0'), 16))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("reduce-copy-past-size", "a back copy of 257 bytes where 4 are left",
      ArchiveBuilder()
          .Add(RawEntry("COPY.BIN", 2, Reduced({}, std::string("AB\x90\x7F\x7F\x00", 6)), 6))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("reduce-copy-before-start", "a back copy from 4096 bytes back at the first byte",
      ArchiveBuilder()
          .Add(RawEntry("COPY.BIN", 5, Reduced({}, "\x90\xF5\xFF"), 20))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  add("reduce-size-zero", "a reduced entry whose uncompressedSize is 0",
      ArchiveBuilder()
          .Add(RawEntry("ZERO.BIN", 2, Reduced({}, "ABC"), 0))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes());
  for (const std::uint16_t method : {std::uint16_t{1}, std::uint16_t{2}}) {
    const std::string kind = method == 1 ? "shrunk" : "reduced";
    EntrySpec e = PackedEntry("DAMAGED.TXT", Text(), method);
    e.data[e.data.size() / 3] = static_cast<char>(e.data[e.data.size() / 3] ^ 0x5A);
    add("damaged-" + kind + "-then-intact",
        "one bad byte in a " + kind + " entry; intact entries follow",
        ArchiveBuilder()
            .Add(e)
            .Stored("NEXT.TXT", "next")
            .Add(PackedEntry("LAST.TXT", Text().substr(0, 500), method))
            .End()
            .bytes());
  }

  // Names that must not be written as given. Names with a directory part are selected by
  // specifications of their own; *.* takes the rest.
  auto names = [&](const std::string& name, const std::string& what,
                   const std::vector<std::string>& stored, std::vector<std::string> specs = {}) {
    ArchiveBuilder a;
    for (const auto& n : stored) a.Stored(n, "hostile\r\n");
    if (!specs.empty()) specs.push_back("*.*");
    add(name, what, Good(a).End().bytes(), specs);
  };
  {
    const std::vector<std::string> absolute = {"\\ABS.TXT", "/ABS.TXT"};
    names("names-absolute", "names from the root of the drive", absolute, absolute);
    const std::vector<std::string> drive = {"C:X.TXT", "C:\\X.TXT", "Z:Y.TXT"};
    names("names-drive", "names with a drive", drive, drive);
    // "..", "." and "SUB\.." would name directories on the command line, so they stand only
    // in the archive, for *.* to meet.
    const std::vector<std::string> up = {"..\\UP.TXT", "A\\..\\..\\UP.TXT", "SUB\\..\\..\\UP.TXT"};
    std::vector<std::string> stored = up;
    stored.insert(stored.end(), {"..", ".", "SUB\\.."});
    names("names-dot-dot", "names that climb out of the output directory", stored, up);
  }
  names("names-control-bytes", "control bytes in names",
        {"A\x01"
         "B.TXT",
         "E\x1B[2J.TXT", "CR\rLF\n.TXT", "DEL\x7F.TXT", "T\tB.TXT", std::string("N\0L.TXT", 7)});
  names("names-wildcards", "wildcards and other bytes no DOS name holds",
        {"*.TXT", "A?B.TXT", "Q\".TXT", "L<G>.TXT", "P|P.TXT"});
  names("names-trailing-separator", "a name that ends in a separator, after the name itself",
        {"KEEP.TXT", "KEEP.TXT\\", "KEEP.TXT/"}, {"KEEP.TXT\\*.*"});
  names("names-nul-star", "a name cut at a NUL that find-first would read as a wildcard",
        {"KEEP.TXT", std::string("KEEP.TXT\0*", 10)});
  names("names-backspace-spoof", "a name whose backspaces would show another name",
        {"KEEP.TXT", std::string("KEEP.TXT\0", 9) + std::string(9, '\b') + "JUNK.TMP"});
  {
    const std::string stem(70, 'L');
    names("names-cut-collision", "two names that the 79-character cut makes equal",
          {stem + " and a long file name one.txt", stem + " and a long file name two.txt"});
  }
  {
    std::string pattern;
    for (int i = 0; i < 20; ++i) pattern += "*A";
    pattern += "*B";
    names("names-wildcard-hang", "a name of wildcards matched against 50 As",
          {std::string(50, 'A'), pattern});
  }

  // Bombs: a little archive that claims far more output than it holds.
  // The CRC is whatever the maker claimed for the data it says there is; it is not that of
  // the bytes present, so the verdict has to report the damage.
  constexpr std::uint32_t kClaimedCrc = 0x5A5A5A5Au;
  {
    EntrySpec e = RawEntry("BOMB.BIN", 2, "", kLargest);
    e.crcGiven = true;
    e.crc = kClaimedCrc;
    add("bomb-reduced-no-data", "a 42-byte archive: a reduced entry with no data claiming 2 GiB",
        ArchiveBuilder().Add(e).End().bytes());
  }
  {
    EntrySpec e;
    e.name = "BOMB.BIN";
    e.data = "0123456789";
    e.crcGiven = true;
    e.crc = kClaimedCrc;
    e.compressedSizeGiven = true;
    e.compressedSize = kLargest;
    add("bomb-stored-padding", "a stored entry claiming 2 GiB with 10 bytes of data",
        ArchiveBuilder().Add(e).bytes());
  }
  {
    EntrySpec e = PackedEntry("BOMB.BIN", std::string(400000, 'A'), 1);
    e.uncompressedSize = 1;
    e.crcGiven = true;
    e.crc = ArchiveCrc("A");
    add("bomb-shrunk-ratio", "a shrunk entry of 400000 As whose header says 1 byte",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes());
  }
  return cases;
}

void WriteBadArchives(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string index;
  for (const BadArchive& c : BadArchives()) {
    std::ofstream file(folder / (c.name + ".vyx"), std::ios::binary | std::ios::trunc);
    file.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + c.name);
    const std::filesystem::path args = folder / (c.name + ".args");
    if (c.specs.empty()) {
      std::filesystem::remove(args);
    } else {
      std::ofstream list(args, std::ios::binary | std::ios::trunc);
      for (const auto& spec : c.specs) list << spec << '\n';
      if (!list) throw std::runtime_error("cannot write " + c.name + ".args");
    }
    index += c.name + ": " + c.what + "\n";
  }
  std::ofstream file(folder / "INDEX", std::ios::binary | std::ios::trunc);
  file << index;
  if (!file) throw std::runtime_error("cannot write the index");
}

}  // namespace vyxtest
