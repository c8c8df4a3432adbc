/*
 * Builds a set of damaged or unusual archives in memory, pairs each with the exit code and screen
 * text expected of vyxo, and can write the set to a folder. Small helpers make the entry bytes
 * (packed, raw bit fields, cut), while a second group spells out the screen text piece by piece.
 * BadArchives joins the two into one list, and WriteBadArchives turns that list into archives,
 * argument lists and an index. A case's name ties the parts together: it is the archive's file
 * name and, in upper case, part of the expected missing-header message. The expected output paths
 * all assume the output directory OUT.
 */
#include "tests/extractor/golden/bad_archives.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <stdexcept>

#include "extractor/archive/vyx_format.h"
#include "maker/entry_codec.h"
#include "tests/support/archive_builder.h"
#include "tests/support/bit_writer.h"

namespace vyxtest {
namespace {

// The two sides of the size limit: 2^31 is the smallest size the verdicts expect to be rejected in
// a header, and 2^31 - 1 the largest that must pass the header check and be dealt with later.
constexpr std::uint32_t k2G = 0x80000000u;
constexpr std::uint32_t kLargest = 0x7FFFFFFFu;

// 12 bytes with its line end, so the verdict for GOOD.TXT closes with the count 12. The count is
// taken from the string, so the text can change without touching the verdicts.
const std::string kGoodText = "good entry\r\n";
const std::string kHostile = "hostile\r\n";

// Entries every case can lean on: one that must come out whatever follows it.
ArchiveBuilder& Good(ArchiveBuilder& a) {
  // Hands back the caller's own builder, so that End() or further entries can be chained to it.
  return a.Stored("GOOD.TXT", kGoodText);
}
// The archive is left open, with no end signature: callers append the bytes that are to stand
// where the next signature belongs.
ArchiveBuilder WithGood() {
  ArchiveBuilder a;
  Good(a);
  return a;
}

// The packed bytes travel in a std::string, as entry data does here; it is built from a pair of
// iterators, so zero bytes in the data are kept.
std::string Packed(const std::string& plain, std::uint16_t method) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(plain.data());
  const std::vector<std::uint8_t> data =
      vyxa::EncodeWithMethod(std::span<const std::uint8_t>(p, plain.size()), method);
  return std::string(data.begin(), data.end());
}

// An entry of compressed data with the header a maker would give it.
EntrySpec PackedEntry(const std::string& name, const std::string& plain, std::uint16_t method) {
  // The plain text goes along with the packed data because the header describes the unpacked
  // content, while the codes alone would give another CRC and size.
  return PackedEntrySpec(name, method, Packed(plain, method), plain);
}

// For hand-made codes. The CRC is not set here, so the builder takes it over the codes themselves;
// an entry that decodes to something else therefore ends in a CRC warning, and the verdicts expect
// ArchiveCrc(data) as the stored value.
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

// Repeatable text, the same on each call, so a verdict can call it again instead of keeping a
// copy. As i * 7 drops out modulo 7, the index is i / 5 modulo 7: five times "archive", then five
// times "entry ", and so on. One round of the seven words gives 195 bytes, and the loop stops at
// 3004, the first length not below 3000.
std::string Text() {
  std::string s;
  const char* words[] = {"archive", "entry ", "of the ", "data,", "bytes ", "\r\n", "sysop "};
  for (unsigned i = 0; s.size() < 3000; ++i) s += words[(i * 7 + i / 5) % 7];
  return s;
}

// Fields of given widths, packed LSB first.
std::string Bits(const std::vector<std::pair<std::uint32_t, unsigned>>& fields) {
  // A value goes in with its lowest bit first and the next field starts at the very next bit, so
  // fields cross byte borders. {65, 9} fills the first byte with 41h and puts its ninth bit, a 0,
  // at the bottom of the second.
  vyxtest::BitWriter w;
  for (auto [value, width] : fields) w.Put(value, width);
  return w.bytes();
}

// Reduced data: the 256 follower sets (set 255 first, a 6-bit count, 8-bit followers), then the
// intermediate bytes as literals: 8 bits, after a flag bit 1 when the set of the byte before
// is not empty.
std::string Reduced(const std::vector<std::pair<int, std::string>>& sets,
                    const std::string& intermediate) {
  // Sets not named by the caller stay empty and still cost their 6-bit count. With no sets at all,
  // 256 counts of 6 bits put 192 zero bytes before the first literal.
  std::string followersOf[256];
  for (const auto& [n, f] : sets) followersOf[n] = f;
  std::vector<std::pair<std::uint32_t, unsigned>> fields;
  // The order is part of the format: a decoder fills set 255 first, so counting upwards would hand
  // the followers to the wrong sets.
  for (int set = 255; set >= 0; --set) {
    // Six bits hold counts up to 63, which lets a case state more followers than the 32 slots of a
    // set.
    fields.push_back({static_cast<std::uint32_t>(followersOf[set].size()), 6});
    for (char c : followersOf[set]) fields.push_back({static_cast<std::uint8_t>(c), 8});
  }
  // The first literal has no byte before it and is judged by set 0. For the sets {'A': 40 times B}
  // and the bytes AAB, the first A is 8 bits without a flag, because set 0 is empty; the second A
  // and the B each carry the flag, because they follow an A.
  std::uint8_t last = 0;
  for (char c : intermediate) {
    if (!followersOf[last].empty()) fields.push_back({1, 1});
    // The cast keeps bytes from 80h up in the range 0 to 255; a negative char would index outside
    // the sets and spoil the field's value.
    last = static_cast<std::uint8_t>(c);
    fields.push_back({last, 8});
  }
  return Bits(fields);
}

// A length beyond the end gives the whole string, since substr clamps it.
std::string Cut(const std::string& bytes, std::size_t length) {
  return bytes.substr(0, length);
}

// The screen as vyxo writes it to a file, piece by piece, for the verdicts. Every case runs as
// `vyxo <case> OUT`.
std::string Hex(std::uint32_t value) {
  // Eight digits, the h and the closing zero take 10 of the 12 bytes. Small values are padded, so
  // 1 becomes 00000001h.
  char text[12];
  std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(value));
  return text;
}
std::string Count(std::size_t bytes) {
  return std::to_string(bytes);
}
// The progress line of an entry up to its verdict.
std::string Begun(const std::string& name) {
  // The four spaces before the verdict are part of the expected text; what follows (" done", a
  // message or a line end) is joined on directly by the callers.
  return "Extracting: OUT\\" + name + " ...    ";
}
// Extracted with a matching CRC, then its byte count.
std::string Done(const std::string& name, std::size_t bytes) {
  // The text stops right after the count, with no line end, so that it can also serve as the end
  // of the whole screen, as it does for the last entry of many cases.
  return Begun(name) + " done\r\n" + Count(bytes);
}
// Stops just before the calculated CRC, the first part that depends on the bytes written. That
// makes it usable where the output of damaged data is not worked out.
std::string WarningOf(const std::string& name, std::uint32_t stored) {
  return "WARNING: File OUT\\" + name + " fails CRC check!\r\n   Stored CRC = " + Hex(stored) +
         "   Calculated CRC = ";
}
// Takes the expected output itself and derives both its CRC and its count, so a verdict pins
// content and length together. It stands apart from Warned because another message can come
// between the progress line and the warning, as with a bad escape.
std::string Warning(const std::string& name, std::uint32_t stored, const std::string& written) {
  return WarningOf(name, stored) + Hex(ArchiveCrc(written)) + "\r\n done\r\n" +
         Count(written.size());
}
// The CRC warning of an entry that gave exactly `written`.
std::string Warned(const std::string& name, std::uint32_t stored, const std::string& written) {
  return Begun(name) + "\r\n" + Warning(name, stored, written);
}
// The CRC warning of an entry whose output is not told here.
std::string WarnedOf(const std::string& name, std::uint32_t stored) {
  return Begun(name) + "\r\n" + WarningOf(name, stored);
}
// A stored name passed over with its reason.
std::string Refused(const std::string& reason, const std::string& name) {
  // The name is put in byte for byte, twice, control bytes and zeros included; an empty name
  // leaves just the blanks around it.
  return reason + " " + name + "\r\nSkipping " + name + " ...\r\n";
}
// The frame of an error that ends the walk.
std::string Fatal(const std::string& message) {
  return "\r\n" + message + "\r\nReturning to DOS\r\n\r\n";
}
// Upper-cases a to z and leaves digits and hyphens alone: cut-after-data gives CUT-AFTER-DATA.VYX.
// The argument has to equal the name the case is added under, so a case is renamed in both places
// or its verdict no longer fits.
std::string MissingHeaderIn(const std::string& name) {
  std::string archive;
  for (char c : name) archive += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return Fatal("Missing or invalid local file header in " + archive + ".VYX");
}
// The expected end of the screen when vyxo prints nothing after its banner.
const std::string kBannerEnd = "Version 1.7 - Compiled on December 25, 1998\r\n\r\n";
// Ends at the key prompt; the CRC warning that comes later is expected as a string of its own.
const std::string kBadEscape =
    "\r\nEncountered code 256 not followed by 1 or 2!\r\n\r\nPress a key to continue ...";
const std::string kMissingHeader = "Missing or invalid local file header";

// The rows of vyxo's exit-code table.
const std::string kRow0 = "0, every selected entry extracted with a matching CRC: ";
const std::string kRow1 = "1, the end reached but a selected entry not intact: ";
const std::string kRow2 = "2, the archive not read to its end: ";

}  // namespace

// Each case is a complete archive of its own and needs no other case. Where an entry is damaged
// and the walk also breaks off before the end signature, the exit code is 2: row 2 wins over row
// 1. Case names must differ, since they become file names.
std::vector<BadArchive> BadArchives() {
  std::vector<BadArchive> cases;
  // A verdict in braces gives, in order, the exit code, the rule behind it, the texts the screen
  // must show, the text it must end with and the texts it must never show.
  auto add = [&](const std::string& name, const std::string& what, const std::string& bytes,
                 const Verdict& verdict, const std::vector<std::string>& specs = {}) {
    // The specifications come last in the parameters so that most cases can leave them out, but
    // they stand before the verdict in BadArchive; the order here follows the struct.
    cases.push_back({name, what, bytes, specs, verdict});
  };
  const std::string good = Done("GOOD.TXT", kGoodText.size());
  const std::string next = Done("NEXT.TXT", 4);

  // Cut at every field of an entry that follows a good one. The entry has an extra field, so
  // that a cut can fall inside it.
  {
    EntrySpec e;
    e.name = "CUT.TXT";
    e.extra = "EX";
    e.data = "0123456789abcdef";
    // Offset of the first data byte, counted from the start of the entry: the signature's 4 bytes,
    // the fixed fields, then name and extra field.
    const std::size_t dataStart = vyx::kFixedHeaderSize + 4 + e.name.size() + e.extra.size();
    // Built without End(), so the string holds this entry and nothing else, and a cut of it is a
    // cut of the entry.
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
      const std::string name = std::string("cut-in-") + c.name;
      Verdict v;
      v.exitCode = 2;
      // Splits the table by consequence. A cut in the header means there is no entry to speak of,
      // and the walk ends with an error; a cut in the data still gives an entry, here the bytes
      // 01234, judged against the CRC of all 16.
      if (c.length > dataStart) {
        v.rule = kRow2 +
                 "the input ends inside an entry's data: nothing printed for it, the entry ends "
                 "there and its CRC verdict reports it";
        v.shows = {good,
                   Warned("CUT.TXT", ArchiveCrc(e.data), e.data.substr(0, c.length - dataStart))};
        v.never = {kMissingHeader, "Returning to DOS"};
      } else {
        v.rule = kRow2 + kMissingHeader + ": the archive ends inside an entry's header";
        v.shows = {good};
        v.endsWith = MissingHeaderIn(name);
        v.never = {"CUT.TXT"};  // no file of a name the archive does not wholly hold
      }
      add(name, std::string("the second entry ends inside its ") + c.name,
          before + Cut(entry, c.length), v);
    }
    // The entry itself is whole and counts as done; the exit code is 2 solely because the walk
    // needs an end signature to finish.
    add("cut-after-data", "the archive ends after an extracted entry, with no end signature",
        before + entry,
        {2,
         kRow2 + kMissingHeader + ": the archive ends where the next signature belongs",
         {good, Done("CUT.TXT", e.data.size())},
         MissingHeaderIn("cut-after-data"),
         {}});
    add("cut-in-end-signature", "two bytes of the end signature", before + entry + "\x22\x22",
        {2,
         kRow2 + kMissingHeader + ": half an end signature is none",
         {good, Done("CUT.TXT", e.data.size())},
         MissingHeaderIn("cut-in-end-signature"),
         {}});
    // Zero length is told apart from an archive that merely lacks its end: the missing-header
    // message must not appear here.
    add("cut-empty-file", "an archive of no bytes at all", "",
        {2,
         kRow2 + "an empty file has no end signature, and nothing is printed for it",
         {},
         kBannerEnd,
         {"Extracting", kMissingHeader}});
    // Shared by both packing methods. How many bytes come out before the cut is not worked out,
    // hence WarnedOf; the ban on Stack Overflow says that running out of codes is an end of data
    // and not a decoder error.
    const Verdict cutData = {
        2,
        kRow2 +
            "the input ends inside an entry's data: nothing printed for it, the entry ends "
            "there and its CRC verdict reports it",
        {good, WarnedOf("CUT.TXT", ArchiveCrc(Text()))},
        "",
        {kMissingHeader, "Returning to DOS", "Stack Overflow"}};
    const std::string shrunk = ArchiveBuilder().Add(PackedEntry("CUT.TXT", Text(), 1)).bytes();
    // Half is taken of header and data together, so the cut lies in the data only while the packed
    // text is longer than the header with its name.
    add("cut-in-shrunk-data", "a shrunk entry cut in the middle of its data",
        before + Cut(shrunk, shrunk.size() / 2), cutData);
    const std::string reduced = ArchiveBuilder().Add(PackedEntry("CUT.TXT", Text(), 3)).bytes();
    add("cut-in-reduced-data", "a reduced entry cut in the middle of its data",
        before + Cut(reduced, reduced.size() / 2), cutData);
  }

  // Signatures.
  const std::string mixed = kRow2 + kMissingHeader + ": neither signature whole";
  // Shaped like a ZIP local file header: 4 signature bytes, 26 of fixed fields, then a name. The
  // explicit length 4 fixes the signature's size whatever its bytes are.
  add("signature-foreign", "another format's entry signature",
      std::string("PK\x03\x04", 4) + std::string(26, '\0') + "A.TXT",
      {2, mixed, {}, MissingHeaderIn("signature-foreign"), {"Extracting"}});
  // An entry signature is 1111h twice and an end signature 2222h twice, so each word here is right
  // on its own. Both words have to be compared before the walk takes either branch.
  add("signature-entry-then-end", "the words 1111h then 2222h",
      WithGood().Raw("\x11\x11\x22\x22").bytes(),
      {2, mixed, {good}, MissingHeaderIn("signature-entry-then-end"), {}});
  // The mirror image: a reader that trusted the first word would end the walk as if it were
  // complete, with exit code 0.
  add("signature-end-then-entry", "the words 2222h then 1111h",
      WithGood().Raw("\x22\x22\x11\x11").bytes(),
      {2, mixed, {good}, MissingHeaderIn("signature-end-then-entry"), {}});
  // A string built by count, because a literal of zeros passed as a C string would come out empty.
  add("signature-zero", "four zero bytes where the next signature belongs",
      WithGood().Raw(std::string(4, '\0')).bytes(),
      {2, mixed, {good}, MissingHeaderIn("signature-zero"), {}});
  // The builder goes on adding after End(), which puts a readable entry behind the end signature.
  // The screen has to end with GOOD.TXT, so neither the junk nor AFTER.TXT may leave a trace.
  add("signature-end-then-more", "entries after the end signature are never read",
      WithGood().End().Raw("junk").Stored("AFTER.TXT", "after the end").End().bytes(),
      {0,
       kRow0 + "nothing after the end signature is read",
       {},
       good,
       {"AFTER.TXT", kMissingHeader}});

  // Name and extra lengths.
  {
    EntrySpec e;
    // 251 + 4 = 255 bytes, which the header allows. The output path is far past 79 characters,
    // though, so this entry alone is refused and the walk goes on to NEXT.TXT; at 256 the header
    // itself is rejected and the walk ends.
    e.name = std::string(251, 'N') + ".TXT";
    e.data = "name of 255";
    add("name-length-255", "the longest name the header allows",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes(),
        {1,
         kRow1 + "Name too long: an output path past 79 characters",
         {Refused("Name too long", e.name)},
         next,
         {}});
    const Verdict tooLong = {
        2,
        kRow2 + "a name over 255: Filename of compressed file exceeds 255 characters!",
        {},
        Fatal("Filename of compressed file exceeds 255 characters!"),
        {"Extracting"}};
    e.name = std::string(252, 'N') + ".TXT";
    add("name-length-256", "a name one byte longer than allowed",
        ArchiveBuilder().Add(e).End().bytes(), tooLong);
    e.name = "SHORT.TXT";
    e.nameLengthGiven = true;
    // The archive does not hold 65535 bytes of name. Expecting the length message and not the
    // missing-header one means the limit is checked before the name is read.
    e.nameLength = 0xFFFF;
    add("name-length-65535", "the largest name length, with a short name after it",
        ArchiveBuilder().Add(e).End().bytes(), tooLong);
  }
  {
    EntrySpec e;
    e.name = "EXTRA.TXT";
    e.data = "extra of 255";
    // Filler for the extra field; the same spec is then changed for the next two cases, first by
    // its real length and then by a length that is merely claimed.
    e.extra = std::string(255, '\x7E');
    add("extra-length-255", "the longest extra field the header allows",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes(),
        {0,
         kRow0 + "an extra field of 255 is passed over",
         {Done("EXTRA.TXT", e.data.size())},
         next,
         {}});
    const Verdict tooLong = {
        2,
        kRow2 + "an extra field over 255: Extra field of compressed file exceeds 255 characters!",
        {},
        Fatal("Extra field of compressed file exceeds 255 characters!"),
        {"Extracting"}};
    e.extra = std::string(256, '\x7E');
    add("extra-length-256", "an extra field one byte longer than allowed",
        ArchiveBuilder().Add(e).End().bytes(), tooLong);
    e.extra = "XY";
    e.extraLengthGiven = true;
    e.extraLength = 0xFFFF;
    add("extra-length-65535", "the largest extra length, with a short field after it",
        ArchiveBuilder().Add(e).End().bytes(), tooLong);
  }
  add("name-empty", "an entry with no name below an output directory",
      ArchiveBuilder().Stored("", "nameless").Stored("NEXT.TXT", "next").End().bytes(),
      {1,
       kRow1 + "Unsafe file name: an empty stored name",
       {Refused("Unsafe file name", "")},
       next,
       {}});

  // Sizes of 2^31 and more, and data that does not fill its size or runs past it.
  {
    const std::string outOfRange =
        kRow2 + kMissingHeader + ": a size of 2^31 or more (an entry's sizes stay below 2 GiB)";
    // Just the claimed size changes between the next two cases; the ten data bytes stay. Both
    // claims are negative if read as signed 32-bit numbers, and both must be rejected before a
    // progress line appears.
    EntrySpec e;
    e.name = "HUGE.BIN";
    e.data = "0123456789";
    e.compressedSizeGiven = true;
    e.compressedSize = k2G;
    add("size-compressed-2g", "a stored entry claiming 2^31 bytes of data",
        ArchiveBuilder().Add(e).End().bytes(),
        {2, outOfRange, {}, MissingHeaderIn("size-compressed-2g"), {"Extracting"}});
    e.compressedSize = 0xFFFFFFFFu;
    add("size-compressed-4g", "a stored entry claiming 2^32 - 1 bytes of data",
        ArchiveBuilder().Add(e).End().bytes(),
        {2, outOfRange, {}, MissingHeaderIn("size-compressed-4g"), {"Extracting"}});
    // The same limit for the other size field: the data and its compressedSize are in order, and
    // the claimed output alone makes the header invalid.
    EntrySpec s = PackedEntry("HUGE.TXT", Text(), 1);
    s.uncompressedSize = k2G;
    add("size-uncompressed-2g-shrunk", "a shrunk entry claiming 2^31 bytes of output",
        ArchiveBuilder().Add(s).End().bytes(),
        {2, outOfRange, {}, MissingHeaderIn("size-uncompressed-2g-shrunk"), {"Extracting"}});
    EntrySpec r = PackedEntry("HUGE.TXT", Text(), 2);
    r.uncompressedSize = 0xFFFFFFFFu;
    add("size-uncompressed-4g-reduced", "a reduced entry claiming 2^32 - 1 bytes of output",
        ArchiveBuilder().Add(r).End().bytes(),
        {2, outOfRange, {}, MissingHeaderIn("size-uncompressed-4g-reduced"), {"Extracting"}});
    EntrySpec skipped;
    skipped.name = "SUB\\SKIP.BIN";  // *.* passes over names with a directory part
    skipped.data = "skipped";
    skipped.compressedSizeGiven = true;
    // One below the limit, so the header is accepted and the walk really tries to skip that far.
    // GOOD.TXT directly behind it is then never reached, and the screen stays at the banner.
    skipped.compressedSize = kLargest;
    add("size-largest-passed-over",
        "an entry not selected claims 2^31 - 1 bytes: the skip "
        "lands beyond the end",
        ArchiveBuilder().Add(skipped).Stored("GOOD.TXT", "never reached").End().bytes(),
        {2,
         kRow2 + "a size sent the skip past the end before the end signature; nothing printed",
         {},
         kBannerEnd,
         {"Extracting", kMissingHeader}});
  }
  {
    // The next header is read where compressedSize ends: inside the data when it is too small,
    // inside the next entry when it is too large.
    const std::string misplaced =
        kRow2 + kMissingHeader + ": the next header read where compressedSize ends";
    EntrySpec e;
    e.name = "LONGER.TXT";
    e.data = "0123456789abcdef";
    e.compressedSizeGiven = true;
    // The copy takes 01234, and the next header is looked for at the 5 of the data, where no
    // signature stands. The stored CRC is still that of all 16 bytes, hence the warning before the
    // error.
    e.compressedSize = 5;
    add("data-longer-stored", "16 bytes of stored data after a compressedSize of 5",
        ArchiveBuilder().Add(e).End().bytes(),
        {2,
         misplaced + "; a stored entry is its compressedSize bytes",
         {Warned("LONGER.TXT", ArchiveCrc(e.data), e.data.substr(0, 5))},
         MissingHeaderIn("data-longer-stored"),
         {}});
    // The spec is used again with its compressedSizeGiven still set, so the new size of 40 also
    // overrides the real one.
    e.name = "SHORTER.TXT";
    e.data = "0123456789";
    e.compressedSize = 40;
    {
      const std::string bytes = ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes();
      const std::size_t dataStart = vyx::kFixedHeaderSize + 4 + e.name.size();
      add("data-shorter-stored", "a stored entry's size reaches into the next entry", bytes,
          {2,
           misplaced + "; a stored entry is its compressedSize bytes",
           {Warned("SHORTER.TXT", ArchiveCrc(e.data), bytes.substr(dataStart, 40))},
           MissingHeaderIn("data-shorter-stored"),
           {"NEXT.TXT"}});
    }

    const std::string text = Text();
    for (const std::uint16_t method : {std::uint16_t{1}, std::uint16_t{4}}) {
      const std::string kind = method == 1 ? "shrunk" : "reduced";
      EntrySpec p = PackedEntry("PACKED.TXT", text, method);
      const auto size = static_cast<std::uint32_t>(p.data.size());
      p.compressedSizeGiven = true;
      // Half the codes cannot give the whole text, so a CRC warning is certain, but the number of
      // bytes that come out is left open.
      p.compressedSize = size / 2;
      add("data-longer-" + kind,
          "a " + kind + " entry's data runs on past its compressedSize into the next header",
          ArchiveBuilder().Add(p).Stored("NEXT.TXT", "next").End().bytes(),
          {2,
           misplaced + "; the expander ends with the data, and the CRC verdict reports it",
           {WarnedOf("PACKED.TXT", ArchiveCrc(text))},
           MissingHeaderIn("data-longer-" + kind),
           {"NEXT.TXT"}});
      // Here the expander has all its codes and stops at uncompressedSize before it meets the 40
      // foreign bytes. The entry is therefore intact, and the damage shows up just once the next
      // header is read.
      p.compressedSize = size + 40;
      add("data-shorter-" + kind,
          "a " + kind + " entry's compressedSize reaches 40 bytes into the next entry",
          ArchiveBuilder().Add(p).Stored("NEXT.TXT", "next").End().bytes(),
          {2,
           misplaced + "; the expander stops at uncompressedSize, whole, and the rest of "
                       "compressedSize is passed over",
           {Done("PACKED.TXT", text.size())},
           MissingHeaderIn("data-shorter-" + kind),
           {"NEXT.TXT", "WARNING"}});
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
    // The CRC of the entry's own five bytes, set by hand. The copy also takes in the rest of the
    // archive, so the calculated CRC is that of both together.
    e.crc = ArchiveCrc("first");
    e.compressedSizeGiven = true;
    // Derived from the real length of the rest, so the claim stays 100,000 bytes past the end even
    // if the entries behind it change.
    e.compressedSize = static_cast<std::uint32_t>(e.data.size() + rest.size() + 100000);
    e.uncompressedSizeGiven = true;
    e.uncompressedSize = e.compressedSize;
    add("size-compressed-past-end", "the first entry's compressedSize runs past the end",
        ArchiveBuilder().Add(e).Raw(rest).bytes(),
        {2,
         kRow2 + "the input ends inside the entry's data: nothing printed for it; the stored "
                 "copy takes every byte there is and its CRC verdict reports it",
         {Warned("FIRST.TXT", e.crc, e.data + rest)},
         "",
         {"SECOND.TXT", "THIRD.TXT", kMissingHeader}});
  }
  // Sizes the data does not bear out, with the CRC of the data that is there: the entry came out
  // at another length than its header gives.
  {
    const std::string otherLength =
        kRow1 +
        "a length other than the entry's uncompressedSize, the screen as the CRC "
        "verdict has it";
    EntrySpec larger;
    larger.name = "LARGER.TXT";
    // 11 bytes, with a header that says 511. The builder's CRC fits the data, so the screen shows
    // a plain done with the count 11, and the exit code 1 is the sole sign of the wrong length.
    larger.data = "stored data";
    larger.uncompressedSizeGiven = true;
    larger.uncompressedSize = static_cast<std::uint32_t>(larger.data.size() + 500);
    add("size-stored-uncompressed-larger", "a stored entry whose uncompressedSize is 500 more",
        ArchiveBuilder().Add(larger).Stored("NEXT.TXT", "next").End().bytes(),
        {1, otherLength, {Done("LARGER.TXT", larger.data.size())}, next, {"WARNING"}});
    EntrySpec smaller = larger;
    smaller.name = "SMALLER.TXT";
    // All 11 bytes come out although the header says 3: a stored entry is copied by
    // compressedSize. An expander would stop at 3.
    smaller.uncompressedSize = 3;
    add("size-stored-uncompressed-smaller", "a stored entry whose uncompressedSize is 3",
        ArchiveBuilder().Add(smaller).Stored("NEXT.TXT", "next").End().bytes(),
        {1,
         otherLength + " (a stored entry is its compressedSize bytes)",
         {Done("SMALLER.TXT", smaller.data.size())},
         next,
         {"WARNING"}});
    for (const std::uint16_t method : {std::uint16_t{1}, std::uint16_t{3}}) {
      const std::string kind = method == 1 ? "shrunk" : "reduced";
      EntrySpec p = PackedEntry("PACKED.TXT", Text(), method);
      p.uncompressedSize += 500;
      add("size-uncompressed-larger-" + kind,
          "a " + kind + " entry whose uncompressedSize is 500 more than its data gives",
          ArchiveBuilder().Add(p).Stored("NEXT.TXT", "next").End().bytes(),
          {1,
           otherLength + " (no byte made up where the data ends)",
           {Done("PACKED.TXT", Text().size())},
           next,
           {"WARNING"}});
    }
  }

  // The decoders' errors, and methods there is no decoder for. An entry of raw codes carries
  // the builder's CRC of those codes, so it ends with a CRC warning whose calculated CRC is that
  // of what the rule makes of them.
  {
    // Each pair of 256 and 1 is still written at the old width and makes the following codes one
    // bit wider, from 9 up to 14. That width is needed because 13 bits end at 8191, and 9000 has
    // to be above that.
    const std::string data = Bits({{65, 9},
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
                                   {9000, 14}});
    add("shrink-invalid-code", "five escapes to 14-bit codes, then the code 9000",
        ArchiveBuilder()
            .Add(RawEntry("BAD.BIN", 1, data, 100))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {2,
         kRow2 + "Invalid code encountered!: a code above 8191",
         {Begun("BAD.BIN")},
         Fatal("Invalid code encountered!"),
         {"NEXT.TXT"}});
  }
  {
    const std::string badEscape =
        kRow1 +
        "a bad escape: Encountered code 256 not followed by 1 or 2!, then decoding goes "
        "on (and the CRC warning)";
    // The length is given because the codes contain a zero byte, at which a plain literal would
    // end.
    const std::string escape("\x41\x00\x0E\x10\x02", 5);
    add("shrink-bad-escape", "the escape followed by 3, between A and B",
        ArchiveBuilder()
            .Add(RawEntry("ESCAPE.BIN", 1, escape, 2))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         badEscape,
         {Begun("ESCAPE.BIN") + kBadEscape, Warning("ESCAPE.BIN", ArchiveCrc(escape), "AB")},
         next,
         {}});
    // Nothing follows the escape, and that counts as not followed by 1 or 2: the message is the
    // same as for a wrong number.
    const std::string last = Bits({{65, 9}, {66, 9}, {256, 9}});
    add("shrink-escape-last", "the escape as the very last code",
        ArchiveBuilder()
            .Add(RawEntry("ESCAPE.BIN", 1, last, 2))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         badEscape,
         {Begun("ESCAPE.BIN") + kBadEscape, Warning("ESCAPE.BIN", ArchiveCrc(last), "AB")},
         next,
         {}});
  }
  // A string is unpacked by going from a code to its parent until a literal is reached. When 257
  // is its own parent that path has no end, and the full stack is what stops it.
  add("shrink-stack-overflow", "a partial clear that lets 257 become its own child",
      ArchiveBuilder()
          .Add(RawEntry("STACK.BIN", 1, "\x41\x84\x04\x04\x28\x20\x48\x40", 5))
          .Stored("NEXT.TXT", "next")
          .End()
          .bytes(),
      {2,
       kRow2 + "a stack overflow: Stack Overflow (8192)!, with no Returning to DOS",
       {Begun("STACK.BIN")},
       "\r\nStack Overflow (8192)!\r\n",
       {"Returning to DOS", "NEXT.TXT"}});
  {
    std::vector<std::pair<std::uint32_t, unsigned>> codes = {{65, 9}};
    // Seven rounds, widths 9 to 15, each escape written at the width in force before it takes
    // effect. B and C are then the first codes of 16 bits.
    for (unsigned width = 9; width < 16; ++width) {
      codes.push_back({256, width});
      codes.push_back({1, width});
    }
    codes.push_back({66, 16});
    codes.push_back({67, 16});
    const std::string data = Bits(codes);
    add("shrink-16-bit-codes", "seven escapes raise the code size to 16 bits",
        ArchiveBuilder()
            .Add(RawEntry("WIDE.BIN", 1, data, 3))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         kRow1 + "a CRC warning; 16-bit codes below 8000h read as they are: the literals B, C",
         {Warned("WIDE.BIN", ArchiveCrc(data), "ABC")},
         next,
         {}});
  }
  {
    // 300 is 256 + 44, and 44 is the comma. With no earlier code to build on, the first code
    // counts by its low 8 bits; the second is a plain A.
    const std::string data = Bits({{300, 9}, {65, 9}});
    add("shrink-unused-code", "the first code names a string not yet in the dictionary",
        ArchiveBuilder()
            .Add(RawEntry("UNUSED.BIN", 1, data, 2))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         kRow1 + "a CRC warning; the first code is the literal of its low 8 bits (300: ',')",
         {Warned("UNUSED.BIN", ArchiveCrc(data), ",A")},
         next,
         {}});
  }
  // 6 lies directly above the methods 1 to 5 used by the other cases, and 0xFFFF is the top of the
  // field.
  for (const std::uint16_t method : {std::uint16_t{6}, std::uint16_t{0xFFFF}}) {
    EntrySpec e;
    e.name = "METHOD.BIN";
    e.method = method;
    e.data = "abcdef";
    add("method-unknown-" + std::to_string(method),
        "method " + std::to_string(method) + ", which no decoder handles",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes(),
        {1,
         kRow1 + "an unknown method: Unknown compression method used on, an empty file",
         {Begun("METHOD.BIN") +
          "Unknown compression method used on METHOD.BIN\r\nSkipping METHOD.BIN ...\r\n done\r\n0"},
         next,
         {}});
  }
  const std::string reducedCrc = kRow1 + "a CRC warning; ";
  {
    // The 8 followers beyond the 32 slots still have to be read from the bit stream. Leaving them
    // there would shift the sets below A and the literals, and AAB would not come out.
    const std::string data = Reduced({{'A', std::string(40, 'B')}}, "AAB");
    add("reduce-follower-count-40", "a follower set of 40, more than its 32 slots",
        ArchiveBuilder()
            .Add(RawEntry("SETS.BIN", 2, data, 3))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         reducedCrc + "a set of 40 keeps 32 followers and reads past the rest: AAB",
         {Warned("SETS.BIN", ArchiveCrc(data), "AAB")},
         next,
         {}});
  }
  {
    // 20 bytes are 160 bits: 26 empty sets and 4 bits over, far short of the 256 counts needed
    // before the first literal.
    const std::string data(20, '\0');
    add("reduce-cut-in-sets", "the data ends among the follower sets",
        ArchiveBuilder()
            .Add(RawEntry("SETS.BIN", 3, data, 16))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         reducedCrc + "the data ends among the follower sets: nothing written",
         {Warned("SETS.BIN", ArchiveCrc(data), "")},
         next,
         {}});
  }
  {
    // The explicit length keeps the closing zero byte. A and B fill 2 of the 6 bytes, so 4 of the
    // 257 copied bytes fit; each repeats the B before it.
    const std::string data = Reduced({}, std::string("AB\x90\x7F\x7F\x00", 6));
    add("reduce-copy-past-size", "a back copy of 257 bytes where 4 are left",
        ArchiveBuilder()
            .Add(RawEntry("COPY.BIN", 2, data, 6))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         reducedCrc + "the back copy stops at uncompressedSize: ABBBBB",
         {Warned("COPY.BIN", ArchiveCrc(data), "ABBBBB")},
         next,
         {}});
  }
  {
    // The header claims 20 bytes, but the data is used up after a copy of 8. The output ends there
    // and is not filled up to the claimed size.
    const std::string data = Reduced({}, "\x90\xF5\xFF");
    add("reduce-copy-before-start", "a back copy from 4096 bytes back at the first byte",
        ArchiveBuilder()
            .Add(RawEntry("COPY.BIN", 5, data, 20))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         reducedCrc + "8 bytes from before the start read the zeroed window, then the data ends",
         {Warned("COPY.BIN", ArchiveCrc(data), std::string(8, '\0'))},
         next,
         {}});
  }
  {
    // There are three good literals in the data, so an expander that wrote before comparing
    // against the size would leave a byte behind.
    const std::string data = Reduced({}, "ABC");
    add("reduce-size-zero", "a reduced entry whose uncompressedSize is 0",
        ArchiveBuilder()
            .Add(RawEntry("ZERO.BIN", 2, data, 0))
            .Stored("NEXT.TXT", "next")
            .End()
            .bytes(),
        {1,
         reducedCrc + "no expander writes more than uncompressedSize: nothing",
         {Warned("ZERO.BIN", ArchiveCrc(data), "")},
         next,
         {}});
  }
  for (const std::uint16_t method : {std::uint16_t{1}, std::uint16_t{2}}) {
    const std::string kind = method == 1 ? "shrunk" : "reduced";
    EntrySpec e = PackedEntry("DAMAGED.TXT", Text(), method);
    // XOR with a value other than zero is certain to change the byte. The header keeps the CRC of
    // the intact text. The verdict needs damage that the expander survives: another text, position
    // or mask may hit a code that ends the walk, with exit code 2.
    e.data[e.data.size() / 3] = static_cast<char>(e.data[e.data.size() / 3] ^ 0x5A);
    add("damaged-" + kind + "-then-intact",
        "one bad byte in a " + kind + " entry; intact entries follow",
        ArchiveBuilder()
            .Add(e)
            .Stored("NEXT.TXT", "next")
            .Add(PackedEntry("LAST.TXT", Text().substr(0, 500), method))
            .End()
            .bytes(),
        {1,
         kRow1 + "a CRC warning; what the expander left of the entry is passed over, so the "
                 "entries after it come out",
         {WarnedOf("DAMAGED.TXT", ArchiveCrc(Text())), next},
         Done("LAST.TXT", 500),
         {kMissingHeader}});
  }

  // Names that must not be written as given. Names with a directory part are selected by
  // specifications of their own; *.* takes the rest. Each case ends with GOOD.TXT extracted.
  auto names = [&](const std::string& name, const std::string& what,
                   const std::vector<std::string>& stored, const Verdict& verdict,
                   std::vector<std::string> specs = {}) {
    ArchiveBuilder a;
    for (const auto& n : stored) a.Stored(n, kHostile);
    // Specifications replace the plain selection, so *.* is added to still pick up GOOD.TXT and
    // the names without a directory part.
    if (!specs.empty()) specs.push_back("*.*");
    Verdict v = verdict;
    // Overrides the ending given by the caller: in these cases the screen always closes with
    // GOOD.TXT, the entry added last.
    v.endsWith = good;
    add(name, what, Good(a).End().bytes(), v, specs);
  };
  auto unsafe = [](const std::vector<std::string>& stored) {
    std::vector<std::string> shows;
    for (const auto& n : stored) shows.push_back(Refused("Unsafe file name", n));
    return shows;
  };
  const std::string kept = Done("KEEP.TXT", kHostile.size());
  {
    // One list serves as the stored names, the specifications that select them and the refusals
    // expected.
    const std::vector<std::string> absolute = {"\\ABS.TXT", "/ABS.TXT"};
    names("names-absolute", "names from the root of the drive", absolute,
          {1, kRow1 + "Unsafe file name: absolute", unsafe(absolute), "", {}}, absolute);
    const std::vector<std::string> drive = {"C:X.TXT", "C:\\X.TXT", "Z:Y.TXT"};
    names("names-drive", "names with a drive", drive,
          {1, kRow1 + "Unsafe file name: with a drive", unsafe(drive), "", {}}, drive);
    // "..", "." and "SUB\.." would name directories on the command line, so they stand only
    // in the archive, for *.* to meet.
    const std::vector<std::string> up = {"..\\UP.TXT", "A\\..\\..\\UP.TXT", "SUB\\..\\..\\UP.TXT"};
    std::vector<std::string> stored = up;
    // No refusals are expected by name for these three; the ban on "Extracting: OUT\." covers the
    // first two, whatever is printed in their place.
    stored.insert(stored.end(), {"..", ".", "SUB\\.."});
    names("names-dot-dot", "names that climb out of the output directory", stored,
          {1,
           kRow1 + "Unsafe file name: climbing above the output directory",
           unsafe(up),
           "",
           {"Extracting: OUT\\."}},
          up);
  }
  {
    // A\x01 and B.TXT are separate literals because B is a hexadecimal digit and would be drawn
    // into the escape. The last name is built with its length, 7, to keep the zero inside it.
    const std::vector<std::string> control = {
        "A\x01"
        "B.TXT",
        "E\x1B[2J.TXT",
        "CR\rLF\n.TXT",
        "DEL\x7F.TXT",
        "T\tB.TXT",
        std::string("N\0L.TXT", 7)};
    // The list is put together in three steps to keep the order of the archive, with the one name
    // that is extracted in the middle.
    std::vector<std::string> shows = unsafe({control[0], control[1], control[2]});
    shows.push_back(Done(control[3], kHostile.size()));  // DEL is no control byte of DOS
    for (const auto& s : unsafe({control[4], control[5]})) shows.push_back(s);
    names("names-control-bytes", "control bytes in names", control,
          {1, kRow1 + "Unsafe file name: a byte below 20h, NUL included", shows, "", {}});
  }
  {
    const std::vector<std::string> wild = {"*.TXT", "A?B.TXT", "Q\".TXT", "L<G>.TXT", "P|P.TXT"};
    names("names-wildcards", "wildcards and other bytes no DOS name holds", wild,
          {1, kRow1 + "Unsafe file name: * ? \" < > |", unsafe(wild), "", {}});
  }
  {
    // KEEP.TXT is extracted first, so the two names after it would have to go below a file that
    // already exists under that name.
    std::vector<std::string> shows = {kept};
    for (const auto& s : unsafe({"KEEP.TXT\\", "KEEP.TXT/"})) shows.push_back(s);
    names("names-trailing-separator", "a name that ends in a separator, after the name itself",
          {"KEEP.TXT", "KEEP.TXT\\", "KEEP.TXT/"},
          {1, kRow1 + "Unsafe file name: a trailing separator", shows, "", {}}, {"KEEP.TXT\\*.*"});
  }
  {
    // 8 letters, the zero and the star make 10. Cut at the zero, the name would be KEEP.TXT once
    // more, the entry extracted just before it.
    const std::string star("KEEP.TXT\0*", 10);
    names("names-nul-star", "a name cut at a NUL that find-first would read as a wildcard",
          {"KEEP.TXT", star},
          {1, kRow1 + "Unsafe file name: NUL", {kept, Refused("Unsafe file name", star)}, "", {}});
  }
  {
    // Nine backspaces for nine bytes, KEEP.TXT and the zero: a screen that obeyed them would be
    // left showing JUNK.TMP in their place.
    const std::string spoof = std::string("KEEP.TXT\0", 9) + std::string(9, '\b') + "JUNK.TMP";
    names("names-backspace-spoof", "a name whose backspaces would show another name",
          {"KEEP.TXT", spoof},
          {1,
           kRow1 + "Unsafe file name: NUL and backspaces",
           {kept, Refused("Unsafe file name", spoof)},
           "",
           {"Extracting: OUT\\JUNK"}});
  }
  {
    const std::string stem(70, 'L');
    const std::vector<std::string> long_ = {stem + " and a long file name one.txt",
                                            stem + " and a long file name two.txt"};
    names("names-cut-collision", "two names that the 79-character cut makes equal", long_,
          {1,
           kRow1 + "Name too long: output paths past 79 characters",
           {Refused("Name too long", long_[0]), Refused("Name too long", long_[1])},
           "",
           {}});
  }
  {
    // 20 times *A and then *B. A matcher that backtracks would try a vast number of ways to share
    // 50 As among the stars before it found that there is no B.
    std::string pattern;
    for (int i = 0; i < 20; ++i) pattern += "*A";
    pattern += "*B";
    const std::string as(50, 'A');
    names("names-wildcard-hang", "a name of wildcards matched against 50 As", {as, pattern},
          {1,
           kRow1 + "Unsafe file name: wildcards, judged without a search",
           {Done(as, kHostile.size()), Refused("Unsafe file name", pattern)},
           "",
           {}});
  }

  // Bombs: a little archive that claims far more output than it holds.
  // The CRC is whatever the maker claimed for the data it says there is; it is not that of
  // the bytes present, so the verdict has to report the damage.
  constexpr std::uint32_t kClaimedCrc = 0x5A5A5A5Au;
  {
    // 30 bytes before the name, 8 of name and 4 of end signature make the 42. The claimed size is
    // one below the limit, so the header passes and the expander has to cope with it.
    EntrySpec e = RawEntry("BOMB.BIN", 2, "", kLargest);
    // Needed for the warning: the builder's CRC of no data would match an empty output.
    e.crcGiven = true;
    e.crc = kClaimedCrc;
    add("bomb-reduced-no-data", "a 42-byte archive: a reduced entry with no data claiming 2 GiB",
        ArchiveBuilder().Add(e).End().bytes(),
        {1,
         kRow1 + "a CRC warning; no byte made up where the data ends: nothing written",
         {Warned("BOMB.BIN", kClaimedCrc, "")},
         "",
         {}});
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
        ArchiveBuilder().Add(e).bytes(),
        {2,
         kRow2 + "the input ends inside the entry's data; the stored copy ends with the 10 "
                 "bytes there and its CRC verdict reports it",
         {Warned("BOMB.BIN", kClaimedCrc, e.data)},
         "",
         {kMissingHeader}});
  }
  {
    EntrySpec e = PackedEntry("BOMB.BIN", std::string(400000, 'A'), 1);
    e.uncompressedSize = 1;
    // Replaces the CRC of the 400000 As by that of a single one, so length and CRC both agree with
    // the header and the case ends with exit code 0.
    e.crcGiven = true;
    e.crc = ArchiveCrc("A");
    add("bomb-shrunk-ratio", "a shrunk entry of 400000 As whose header says 1 byte",
        ArchiveBuilder().Add(e).Stored("NEXT.TXT", "next").End().bytes(),
        {0,
         kRow0 + "the expander stops at uncompressedSize (1 byte, its CRC matching), and the "
                 "rest of the data is passed over",
         {Done("BOMB.BIN", 1)},
         next,
         {}});
  }
  return cases;
}

void WriteBadArchives(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string index;
  for (const BadArchive& c : BadArchives()) {
    // Binary mode keeps the line ends and control bytes of the archives unchanged, and trunc
    // clears what an earlier run left under the same name.
    std::ofstream file(folder / (c.name + ".vyx"), std::ios::binary | std::ios::trunc);
    file.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + c.name);
    const std::filesystem::path args = folder / (c.name + ".args");
    if (c.specs.empty()) {
      // A list left from an earlier run would otherwise give this case specifications it no longer
      // has. If there is none, remove does nothing.
      std::filesystem::remove(args);
    } else {
      std::ofstream list(args, std::ios::binary | std::ios::trunc);
      // One specification per line, so none may contain a line feed; the names with control bytes
      // are left to the plain selection.
      for (const auto& spec : c.specs) list << spec << '\n';
      if (!list) throw std::runtime_error("cannot write " + c.name + ".args");
    }
    index += c.name + ": " + c.what + "\n";
  }
  // Written last, after each case has been stored, so an error along the way leaves no new index.
  std::ofstream file(folder / "INDEX", std::ios::binary | std::ios::trunc);
  file << index;
  if (!file) throw std::runtime_error("cannot write the index");
}

}  // namespace vyxtest
