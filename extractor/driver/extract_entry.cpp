// The dialogue for one selected entry, the dispatch on its method and the CRC verdict.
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

ShortString EntryPath(const Extractor& x) {
  return x.commandLine.outputPath + x.header.storedName.view();
}

void PassOver(Extractor& x) {
  SkipArchiveBytes(x.reader, x.dos, x.header.compressedSize);
}

// Stored names are written through WriteGlyphs: on a terminal none of their bytes can act.
void ReportSkipping(Extractor& x) {
  platform::StdOutput& out = x.dos.Out();
  out.Write("Skipping ");
  out.WriteGlyphs(x.header.storedName);
  out.WriteLn(" ...");
}

// The entry is passed over before anything is created: the reason and the name, the line
// that begins "Skipping ", and its data.
void PassOverName(Extractor& x, std::string_view reason) {
  x.outcome.damaged = true;
  platform::StdOutput& out = x.dos.Out();
  out.Write(reason);
  out.WriteGlyphs(x.header.storedName);
  out.WriteLn();
  ReportSkipping(x);
  PassOver(x);
}

// A name that would reach outside the output directory, that cannot be a DOS file name, or an
// empty one (it names the output directory itself, or nothing), is passed over before anything
// on the disk is looked at.
bool RefuseUnsafeName(Extractor& x) {
  const std::size_t outputLength = x.commandLine.outputPath.size();
  const std::size_t kept = outputLength < kDosPathLimit ? kDosPathLimit - outputLength : 0;
  const ShortString& name = x.header.storedName;
  if (!name.empty() && !IsUnsafeStoredName(name, kept)) return false;
  PassOverName(x, "Unsafe file name ");
  return true;
}

// DOS cuts a longer path to its limit and would reach another file than the one named: two
// long names in one directory would meet in their common cut. No file is touched through a
// cut name.
bool RefuseLongName(Extractor& x) {
  if (x.commandLine.outputPath.size() + x.header.storedName.size() <= kDosPathLimit) return false;
  PassOverName(x, "Name too long ");
  return true;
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
// reads, writes and counts are those of ReadCompressedByte and PutOutputByte byte by byte,
// taken a run of the input buffer at a time.
void CopyStored(Extractor& x) {
  ArchiveReader& r = x.reader;
  while (r.compressedLeft > 0) {
    if (r.inputPos > r.inputCount && !r.endOfInput) RefillInput(r);
    if (r.endOfInput) {
      --r.compressedLeft;  // as ReadCompressedByte counts the byte it did not find
      break;
    }
    const std::size_t inBuffer = r.inputCount + 1u - r.inputPos;
    const std::size_t run = inBuffer < static_cast<std::size_t>(r.compressedLeft)
                                ? inBuffer
                                : static_cast<std::size_t>(r.compressedLeft);
    PutOutputBytes(x.writer, x.dos, r.inputBuffer + (r.inputPos - 1), run);
    r.inputPos = static_cast<std::uint16_t>(r.inputPos + run);
    r.compressedLeft -= static_cast<std::int32_t>(run);
  }
}

// The data could not be expanded: the file stays empty and no CRC verdict is given.
void ReportNoMemory(Extractor& x, std::string_view message) {
  x.outcome.damaged = true;
  x.dos.Out().WriteLn(message);
  ReportSkipping(x);
  PassOver(x);
}

// One expander with its tables, which exist only for this entry. False when they could not
// be had: the data has then been passed over.
template <class Tables>
bool RunExpander(Extractor& x, Tables& tables, bool (*allocate)(Tables&, platform::Dos&),
                 vyx::DecodeResult (*expand)(Tables&, ExpandIo&),
                 void (*release)(Tables&, platform::Dos&), std::string_view noMemory) {
  const bool obtained = allocate(tables, x.dos);
  if (obtained) {
    ExpandIo io{x.bits, x.reader, x.writer, x.header, x.dos, x.console, x.outcome};
    // An invalid code or a stack overflow ends the program here, as the decoder stopped.
    EndOnDecoderStop(io, expand(tables, io));
    // Damaged data may leave bytes of the entry unread: the next header lies after them.
    SkipArchiveBytes(x.reader, x.dos, x.reader.compressedLeft);
  } else {
    ReportNoMemory(x, noMemory);
  }
  release(tables, x.dos);
  return obtained;
}

}  // namespace

void ExtractEntry(Extractor& x) {
  x.outcome.selected = true;
  const ShortString path = EntryPath(x);
  if (RefuseUnsafeName(x)) return;
  if (RefuseLongName(x)) return;
  // The existence test walks below the output directory exactly as the create does, so both
  // see the same file; a symbolic link on the way makes the name unsafe.
  const ShortString& outputPath = x.commandLine.outputPath;
  std::uint8_t attribute = 0;
  const platform::ResultCode found = x.dos.FindBelow(outputPath, x.header.storedName, attribute);
  if (found == platform::result::kNotBelow) {
    PassOverName(x, "Unsafe file name ");
    return;
  }
  const bool exists = found == platform::result::kOk;
  if (exists && !AskOverwrite(x, path)) {
    PassOver(x);
    return;
  }
  // Where nothing stood, only a new file is made: one that appeared since the test is asked
  // about after all.
  CreateOutcome created = CreateOutputFile(x.writer, x.dos, outputPath, x.header, exists);
  if (created == CreateOutcome::kExists) {
    if (!AskOverwrite(x, path)) {
      PassOver(x);
      return;
    }
    created = CreateOutputFile(x.writer, x.dos, outputPath, x.header, true);
  }
  if (created == CreateOutcome::kNotBelow) {
    PassOverName(x, "Unsafe file name ");
    return;
  }
  platform::StdOutput& out = x.dos.Out();
  if (created != CreateOutcome::kCreated) {
    x.outcome.damaged = true;
    out.Write("Could not open output file ");
    out.WriteGlyphs(path);
    out.WriteLn("!  Skipping to next file ...");
    PassOver(x);
    return;
  }
  out.Write("Extracting: ");
  out.WriteGlyphs(path);
  out.Write(" ...    ");
  ExpandEntry(x);
  // Over the four blanks of the progress text; a cursor in column 1 (after messages) stays.
  const std::uint8_t column = x.console.WhereX();
  if (column > 4) x.console.GotoXY(static_cast<std::uint8_t>(column - 4), x.console.WhereY());
  x.console.ClrEol();
  out.WriteLn(" done");
  if (!FinishOutputFile(x.writer, x.dos, x.header)) x.outcome.damaged = true;
  ShowByteCount(x.console, x.dos.Out(), x.writer.bytesWritten);
}

void ExpandEntry(Extractor& x) {
  x.writer.runningCrc = 0xFFFFFFFFu;
  x.reader.compressedLeft = x.header.compressedSize;
  x.bits.needByte = true;
  x.writer.bytesWritten = 0;

  bool expanded = true;
  switch (x.header.method) {
    case vyx::kStored:
      CopyStored(x);
      break;
    case vyx::kShrunk:
      expanded = RunExpander(x, x.unshrink, AllocateUnshrink, Unshrink, ReleaseUnshrink,
                             "Not enough memory available to unshrink!");
      break;
    case vyx::kReduced1:
    case vyx::kReduced2:
    case vyx::kReduced3:
    case vyx::kReduced4:
      expanded = RunExpander(x, x.unreduce, AllocateUnreduce, Unreduce, ReleaseUnreduce,
                             "Not enough memory available to unreduce!");
      break;
    default: {
      x.outcome.damaged = true;
      platform::StdOutput& out = x.dos.Out();
      out.Write("Unknown compression method used on ");
      out.WriteLn(x.header.storedName);
      ReportSkipping(x);
      PassOver(x);
      expanded = false;
      break;
    }
  }
  if (!expanded) return;

  const std::uint32_t calculated = ~OutputCrc(x.writer);
  if (calculated == x.header.crc) return;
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
}

}  // namespace vyxo
