// The dialogue for one selected entry, the dispatch on its method and the CRC verdict.
#include <span>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/output_writer.h"
#include "extractor/driver/byte_count.h"
#include "extractor/driver/extractor.h"
#include "extractor/driver/format_hex.h"
#include "extractor/archive/safe_name.h"
#include "extractor/expand/expand_io.h"
#include "extractor/expand/unreduce.h"
#include "extractor/expand/unshrink.h"

namespace vyxo {
namespace {

using platform::ShortString;

constexpr std::string_view kArchiveItself = "Archive being read ";

ShortString EntryPath(const Extractor& x) {
  return x.commandLine.outputPath + x.header.storedName.view();
}

Stop PassOver(Extractor& x) {
  return SkipArchiveBytes(x.reader, x.header.compressedSize);
}

// A name shown before it has passed the stored-name test is written through WriteGlyphs, every
// byte as its picture, so that none can act on a terminal; the lines after the test show names
// that hold no control byte.
void ReportSkipping(Extractor& x) {
  platform::StdOutput& out = x.dos.Out();
  out.Write("Skipping ");
  out.WriteGlyphs(x.header.storedName);
  out.WriteLn(" ...");
}

// The entry is passed over before anything is created: the reason and the name, the line
// that begins "Skipping ", and its data.
Stop PassOverName(Extractor& x, std::string_view reason) {
  x.outcome.damaged = true;
  platform::StdOutput& out = x.dos.Out();
  out.Write(reason);
  out.WriteGlyphs(x.header.storedName);
  out.WriteLn();
  ReportSkipping(x);
  return PassOver(x);
}

// A name that would reach outside the output directory, that cannot be a DOS file name, or an
// empty one (it names the output directory itself, or nothing), is passed over before anything
// on the disk is looked at.
bool IsUnsafeName(const Extractor& x) {
  const std::size_t outputLength = x.commandLine.outputPath.size();
  const std::size_t kept = outputLength < kDosPathLimit ? kDosPathLimit - outputLength : 0;
  const ShortString& name = x.header.storedName;
  return name.empty() || IsUnsafeStoredName(name, kept);
}

// DOS cuts a longer path to its limit and would reach another file than the one named: two
// long names in one directory would meet in their common cut. No file is touched through a
// cut name.
bool IsLongName(const Extractor& x) {
  return x.commandLine.outputPath.size() + x.header.storedName.size() > kDosPathLimit;
}

// Asks before an existing file (or directory, or link) of the name is replaced.
bool AskOverwrite(Extractor& x, const ShortString& path) {
  platform::StdOutput& out = x.dos.Out();
  out.Write("WARNING: ");
  out.WriteGlyphs(path);
  out.Write(" already exists.  Overwrite (Y/N)? ");
  const char key = static_cast<char>(x.console.ReadKey());
  out.Write(key);
  out.WriteLn();
  return platform::UpCase(key) == 'Y';
}

// Exactly the bytes that are there: an archive that ends inside the data ends the copy. The
// reads, writes and counts are those of a copy byte by byte, taken a run of the input buffer
// at a time.
Stop CopyStored(Extractor& x) {
  ArchiveReader& r = x.reader;
  for (;;) {
    const std::span<const std::uint8_t> run = r.NextEntryRun();
    if (run.empty()) break;
    const platform::ResultCode code = PutOutputBytes(x.writer, x.dos, run.data(), run.size());
    r.TakeEntryData(run.size());
    if (code != platform::result::kOk) return Stop::IoError(code);
  }
  if (r.ReadFault() != platform::result::kOk) return Stop::RunTimeError(r.ReadFault());
  return {};
}

// The data could not be expanded: the file stays empty and no CRC verdict is given.
Stop ReportNoMemory(Extractor& x, std::string_view message) {
  x.outcome.damaged = true;
  x.dos.Out().WriteLn(message);
  ReportSkipping(x);
  return PassOver(x);
}

// A bad escape, while the decoder runs: the entry is damaged, and the user is shown it until a
// key is pressed; the line then goes and decoding goes on.
void ShowBadEscape(void* context) {
  Extractor& x = *static_cast<Extractor*>(context);
  x.outcome.damaged = true;
  platform::StdOutput& out = x.dos.Out();
  out.WriteLn();  // ends the open "Extracting: " line
  out.WriteLn("Encountered code 256 not followed by 1 or 2!");
  out.WriteLn();
  out.Write("Press a key to continue ...");
  out.Flush();
  x.console.ReadKey();
  x.console.DelLine();
  x.console.GotoColumn(1);
}

// One expander with its tables, which exist only for this entry. expanded false when they
// could not be had: the data has then been passed over.
template <class Tables>
Stop RunExpander(Extractor& x, Tables& tables, bool (*allocate)(Tables&, platform::Dos&),
                 Stop (*expand)(Tables&, ExpandIo&), void (*release)(Tables&, platform::Dos&),
                 std::string_view noMemory, bool& expanded) {
  expanded = allocate(tables, x.dos);
  Stop stop;
  if (expanded) {
    ExpandIo io{x.bits, x.reader, x.writer, x.header, x.dos, {ShowBadEscape, &x}};
    stop = expand(tables, io);
    // Damaged data may leave bytes of the entry unread: the next header lies after them. A
    // stop ends the walk here, as the decoder stopped.
    if (!stop) stop = SkipArchiveBytes(x.reader, x.reader.EntryDataLeft());
  } else {
    stop = ReportNoMemory(x, noMemory);
  }
  release(tables, x.dos);
  return stop;
}

}  // namespace

Stop ExtractEntry(Extractor& x) {
  x.outcome.selected = true;
  const ShortString path = EntryPath(x);
  if (IsUnsafeName(x)) return PassOverName(x, "Unsafe file name ");
  if (IsLongName(x)) return PassOverName(x, "Name too long ");
  // The existence test walks below the output directory exactly as the create does, so both
  // see the same file; a symbolic link on the way makes the name unsafe. One on the way to the
  // output directory itself is the directory's fault, not the name's: both refuse with 5, and
  // the create's failure is reported as for any file DOS would not make.
  const ShortString& outputPath = x.commandLine.outputPath;
  // The archive itself (by any name of it) is never cut under the reader.
  const platform::DosFile* archive = x.reader.source()->File();
  std::uint8_t attribute = 0;
  const platform::ResultCode found =
      x.dos.FindBelow(outputPath, x.header.storedName, attribute, archive);
  if (found == platform::result::kNotBelow) return PassOverName(x, "Unsafe file name ");
  if (found == platform::result::kKeptFile) return PassOverName(x, kArchiveItself);
  const bool exists = found == platform::result::kOk;
  if (exists && !AskOverwrite(x, path)) return PassOver(x);
  // Where nothing stood, only a new file is made: one that appeared since the test is asked
  // about after all.
  platform::ResultCode failure = platform::result::kOk;
  CreateOutcome created =
      CreateOutputFile(x.writer, x.dos, outputPath, x.header, exists, archive, failure);
  if (created == CreateOutcome::kExists) {
    if (!AskOverwrite(x, path)) return PassOver(x);
    created = CreateOutputFile(x.writer, x.dos, outputPath, x.header, true, archive, failure);
  }
  if (created == CreateOutcome::kNotBelow) return PassOverName(x, "Unsafe file name ");
  if (created == CreateOutcome::kArchive) return PassOverName(x, kArchiveItself);
  platform::StdOutput& out = x.dos.Out();
  if (created != CreateOutcome::kCreated) {
    x.outcome.damaged = true;
    ReportResultCode(x.dos, failure);
    out.Write("Could not open output file ");
    out.WriteGlyphs(path);
    out.WriteLn("!  Skipping to next file ...");
    return PassOver(x);
  }
  out.Write("Extracting: ");
  out.WriteGlyphs(path);
  out.Write(" ...    ");
  if (const Stop stop = ExpandEntry(x)) return stop;
  // Over the four blanks of the progress text; a cursor in column 1 (after messages) stays.
  const std::uint8_t column = x.console.WhereX();
  if (column > 4) x.console.GotoXY(static_cast<std::uint8_t>(column - 4), x.console.WhereY());
  x.console.ClrEol();
  out.WriteLn(" done");
  const FinishResult finished = FinishOutputFile(x.writer, x.dos, x.header);
  if (finished.flush != platform::result::kOk) return Stop::IoError(finished.flush);
  if (!ReportResultCode(x.dos, finished.close)) x.outcome.damaged = true;
  ShowByteCount(x.console, x.dos.Out(), x.writer.bytesWritten);
  return {};
}

Stop ExpandEntry(Extractor& x) {
  StartOutputCrc(x.writer);
  x.reader.BeginEntryData(x.header.compressedSize);
  x.bits.needByte = true;
  x.writer.bytesWritten = 0;

  bool expanded = true;
  Stop stop;
  switch (x.header.method) {
    case vyx::kStored:
      stop = CopyStored(x);
      break;
    case vyx::kShrunk:
      stop = RunExpander(x, x.unshrink, AllocateUnshrink, Unshrink, ReleaseUnshrink,
                         "Not enough memory available to unshrink!", expanded);
      break;
    case vyx::kReduced1:
    case vyx::kReduced2:
    case vyx::kReduced3:
    case vyx::kReduced4:
      stop = RunExpander(x, x.unreduce, AllocateUnreduce, Unreduce, ReleaseUnreduce,
                         "Not enough memory available to unreduce!", expanded);
      break;
    default: {
      x.outcome.damaged = true;
      platform::StdOutput& out = x.dos.Out();
      out.Write("Unknown compression method used on ");
      out.WriteLn(x.header.storedName);
      ReportSkipping(x);
      stop = PassOver(x);
      expanded = false;
      break;
    }
  }
  if (stop || !expanded) return stop;

  // An entry that came out at another length than its header gives is not intact, though the
  // CRC of what came out may match; the screen reads as the CRC verdict has it.
  if (x.writer.bytesWritten != x.header.uncompressedSize) x.outcome.damaged = true;
  const std::uint32_t calculated = ~OutputCrc(x.writer);
  if (calculated == x.header.crc) return {};
  x.outcome.damaged = true;
  platform::StdOutput& out = x.dos.Out();
  out.WriteLn();
  out.Write("WARNING: File ");
  out.Write(EntryPath(x));
  out.WriteLn(" fails CRC check!");
  out.Write("   Stored CRC = ");
  out.Write(FormatHex32(x.header.crc));
  out.Write("   Calculated CRC = ");
  out.WriteLn(FormatHex32(calculated));
  return {};
}

}  // namespace vyxo
