// The frame of the extractor: banner, command line, I/O buffers and the walk over the archive.
#include <cstdio>
#include <string>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/driver/extractor.h"
#include "extractor/report/report.h"
#include "extractor/select/file_spec.h"
#include "platform/cp437.h"
#include "platform/grouped_digits.h"
#include "platform/runtime.h"

namespace vyxo {
namespace {

using platform::ShortString;

void PrintUsage(platform::StdOutput& out) {
  out.WriteLn("Usage:  VYXo FileName.VYX [OutPathSpec] [FileSpec [...]]");
  out.WriteLn();
  out.WriteLn("Optional file specifications may contain DOS ");
  out.WriteLn("wildcard characters.");
  out.WriteLn();
  out.WriteLn("If no filespecs are entered, *.* is assumed.");
  out.WriteLn();
  out.WriteLn("This is only the unzipper for VYX.");
  out.WriteLn();
}

// The archive name as given, upper-cased; a name with no period anywhere (its directory part
// included) gets the default extension.
ShortString ArchiveNameFrom(const ShortString& parameter) {
  ShortString name;
  for (std::size_t i = 0; i < parameter.size(); ++i) name += platform::UpCase(parameter[i]);
  if (vyx::TakesDefaultExtension(name.view())) name += vyx::kDefaultExtension;
  return name;
}

void Tally(WalkTally& tally, const ShortString& storedName) {
  ++tally.entries;
  const std::size_t separator = storedName.view().find_last_of("\\/");
  if (separator == std::string_view::npos) return;
  if (tally.inDirectories++ == 0) tally.firstDirectory = storedName.view().substr(0, separator);
}

// A stop met here is printed where it was met and returned.
Stop Stopped(Extractor& x, const Stop& stop) {
  PrintStop(x, stop);
  return stop;
}

// Every entry of the attached archive, then its close and the clearing of the cursor's row.
Stop WalkEntries(Extractor& x) {
  const CommandLine& cl = x.commandLine;
  for (;;) {
    HeaderRead read = HeaderRead::kEnd;
    if (const Stop stop = ReadEntryHeader(x.reader, x.header, read)) return Stopped(x, stop);
    if (read == HeaderRead::kEnd) break;
    Tally(x.tally, x.header.storedName);
    bool selected = false;
    for (std::uint16_t i = 0; i < cl.specCount && !selected; ++i) {
      selected = MatchesFileSpec(x.dos, cl.fileSpecs[i], x.header.storedName);
    }
    const Stop stop =
        selected ? ExtractEntry(x) : SkipArchiveBytes(x.reader, x.header.compressedSize);
    if (stop) return Stopped(x, stop);
  }
  // Only the end signature ends the walk well: an input that ends before it (inside an
  // entry's data, or where a size sent a skip) may have held further entries.
  if (!x.reader.EndSignatureRead()) x.outcome.cutShort = true;
  ReportResultCode(x.dos, CloseArchive(x.reader));
  // Wipes the byte count that the last extraction left at the start of this row.
  x.console.GotoColumn(1);
  x.console.ClrEol();
  return {};
}

void PrintFatal(platform::StdOutput& out, std::string_view message) {
  out.WriteLn();
  out.WriteLn(message);
  out.WriteLn("Returning to DOS");
  out.WriteLn();
}

// A count with a comma between each group of three digits: 4,808.
bool HasWildcard(std::string_view spec) {
  return spec.find_first_of("*?") != std::string_view::npos;
}

// A name from the command line or the archive for standard error: upper-cased as the matching
// sees it, every byte as its picture, so that none acts on a terminal.
std::string Shown(std::string_view text, bool upperCase) {
  std::string cp437(text);
  if (upperCase) {
    for (char& c : cp437) c = platform::UpCase(c);
  }
  std::string shown;
  platform::AppendCp437GlyphsForTerminal(shown, cp437);
  return shown;
}

}  // namespace

void ExplainNothingSelected(const Extractor& x) {
  if (x.outcome.selected || x.outcome.damaged || x.outcome.cutShort) return;
  const CommandLine& cl = x.commandLine;
  const WalkTally& t = x.tally;
  std::string why;
  const ShortString* named = nullptr;  // the first specification that names no pattern
  for (std::uint16_t i = 0; i < cl.specCount && !cl.specAssumed && named == nullptr; ++i) {
    if (!HasWildcard(cl.fileSpecs[i].view())) named = &cl.fileSpecs[i];
  }
  std::string specs;
  for (std::uint16_t i = 0; i < cl.specCount; ++i) {
    specs += (i == 0 ? "" : " ") + Shown(cl.fileSpecs[i].view(), true);
  }
  if (t.entries == 0) {
    why = "nothing selected; the archive holds no entries";
  } else if (named != nullptr) {
    why = "nothing selected; " + Shown(named->view(), true) +
          " is no directory, so it was taken as a file specification";
  } else if (t.inDirectories == t.entries) {
    std::string example = Shown(t.firstDirectory.view(), false);
    for (char& c : example) {
      if (c == '/') c = '\\';
    }
    why = "nothing selected by " + specs + "; the archive's " + platform::GroupedDigits(t.entries) +
          (t.entries == 1 ? " entry lies in a directory" : " entries all lie in directories") +
          " (name them, e.g. " + example + "\\*.*, or use vyxa -x)";
  } else {
    why = "nothing selected by " + specs + "; it matches none of the archive's " +
          platform::GroupedDigits(t.entries) + (t.entries == 1 ? " entry" : " entries");
  }
  x.dos.Out().Flush();  // the screen's text first, on a terminal they share
  std::fprintf(stderr, "vyxo: %s\n", why.c_str());
  std::fflush(stderr);
}

void PrintStop(Extractor& x, const Stop& stop) {
  platform::StdOutput& out = x.dos.Out();
  switch (stop.kind) {
    case Stop::kNone:
    case Stop::kRunTimeError:  // its line is the run-time's, as the program ends
      return;
    case Stop::kIoError:
      ReportResultCode(x.dos, stop.value);
      return;
    case Stop::kMissingHeader:
      PrintFatal(out, ShortString("Missing or invalid local file header in ") +
                          x.commandLine.archiveName.view());
      return;
    case Stop::kNameTooLong:
      PrintFatal(out, "Filename of compressed file exceeds 255 characters!");
      return;
    case Stop::kExtraTooLong:
      PrintFatal(out, "Extra field of compressed file exceeds 255 characters!");
      return;
    case Stop::kNoBufferMemory:
      PrintFatal(out, "Not enough memory available to allocate I/O buffers!");
      return;
    case Stop::kInvalidCode:
      PrintFatal(out, "Invalid code encountered!");
      return;
    case Stop::kStackOverflow: {
      // The bytes expanded so far reach the file; a failed write is then the stop's line.
      const platform::ResultCode code = FlushOutput(x.writer, x.dos);
      if (code != platform::result::kOk) {
        ReportResultCode(x.dos, code);
        return;
      }
      out.WriteLn();
      out.Write("Stack Overflow (");
      out.WriteInt(stop.value);
      out.WriteLn(")!");
      return;
    }
  }
}

void EndOnStop(const Stop& stop) {
  if (stop.kind == Stop::kRunTimeError) platform::RunError(stop.value);
  platform::EndProgram(kExitUnreadable);
}

void PrintBanner(Extractor& x) {
  platform::StdOutput& out = x.dos.Out();
  out.WriteLn();
  out.WriteLn("VYXo - VYX archive extractor");
  out.WriteLn("Version 1.7 - Compiled on December 25, 1998");
  out.WriteLn();
}

void ParseCommandLine(Extractor& x) {
  platform::Dos& dos = x.dos;
  CommandLine& cl = x.commandLine;
  const int count = dos.ParamCount();
  const ShortString first = dos.ParamStr(1);
  const bool help = first.view() == "--help" || first.view() == "-h" || first.view() == "/?";
  if (count == 0 || (count == 1 && help)) {
    PrintUsage(dos.Out());
    platform::EndProgram(0);
  }
  if (count == 1 && first.view() == "--version") platform::EndProgram(0);  // the banner says it
  cl.archiveName = ArchiveNameFrom(dos.ParamStr(1));
  cl.specCount = 0;
  cl.outputPath.Clear();

  for (int n = 2; n <= count; ++n) {
    ShortString s = dos.ParamStr(n);
    // On the host "/" separates as "\\" does: "out/" names the directory out.
    if (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.PopBack();
    // Find-first with the directory bit: ordinary files match too, so only a first match that
    // is itself a directory makes the parameter the output directory. A parameter with a
    // wildcard is always a file specification: the output path is used as written, so such a
    // name could never work as one.
    const bool wild = s.view().find_first_of("*?") != std::string_view::npos;
    std::uint8_t attribute = 0;
    const bool found = !wild && dos.FindFirst(s, platform::attr::kDirectory, attribute) == 0;
    if (found && (attribute & platform::attr::kDirectory) != 0) {
      cl.outputPath = s;
      if (cl.outputPath.empty() || cl.outputPath.back() != '\\') cl.outputPath += '\\';
    } else if (cl.specCount < kMaxFileSpecs) {
      cl.fileSpecs[cl.specCount++] = s;
    }
  }
  cl.specAssumed = cl.specCount == 0;
  if (cl.specAssumed) {
    cl.fileSpecs[0] = "*.*";
    cl.specCount = 1;
  }
}

Stop AllocateIoBuffers(Extractor& x) {
  void* output = nullptr;
  void* input = nullptr;
  // Both requests are made, whatever the first one gave.
  const std::uint16_t outputResult = AllocateDosMemory(x.dos, output, kIoBufferSize);
  const std::uint16_t inputResult = AllocateDosMemory(x.dos, input, kIoBufferSize);
  x.writer.outputBuffer = static_cast<std::uint8_t*>(output);
  x.reader.inputBuffer = static_cast<std::uint8_t*>(input);
  if (outputResult != 0 || inputResult != 0) return Stopped(x, {Stop::kNoBufferMemory});
  return {};
}

Stop WalkArchive(Extractor& x) {
  DosFileSource file(x.dos);
  if (const Stop stop = OpenArchive(x.reader, file, x.commandLine.archiveName)) {
    return Stopped(x, stop);
  }
  return WalkEntries(x);
}

Stop WalkArchiveFrom(Extractor& x, ArchiveSource& source) {
  if (const Stop stop = AttachArchive(x.reader, source)) return Stopped(x, stop);
  return WalkEntries(x);
}

}  // namespace vyxo
