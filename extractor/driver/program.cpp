// The frame of the extractor: banner, command line, I/O buffers and the walk over the archive.
#include "extractor/archive/archive_reader.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/driver/extractor.h"
#include "extractor/report/report.h"
#include "extractor/select/file_spec.h"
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

// Every entry of the attached archive, then its close and the clearing of the cursor's row.
void WalkEntries(Extractor& x) {
  const CommandLine& cl = x.commandLine;
  while (ReadEntryHeader(x.reader, x.dos, x.header, cl.archiveName)) {
    bool selected = false;
    for (std::uint16_t i = 0; i < cl.specCount && !selected; ++i) {
      selected = MatchesFileSpec(x.dos, cl.fileSpecs[i], x.header.storedName);
    }
    if (selected) {
      ExtractEntry(x);
    } else {
      SkipArchiveBytes(x.reader, x.dos, x.header.compressedSize);
    }
  }
  CloseArchive(x.reader, x.dos);
  // Wipes the byte count that the last extraction left at the start of this row.
  x.console.GotoColumn(1);
  x.console.ClrEol();
}

}  // namespace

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
  if (count == 0 || (count == 1 && first.view() == "--help")) {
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
  if (cl.specCount == 0) {
    cl.fileSpecs[0] = "*.*";
    cl.specCount = 1;
  }
}

void AllocateIoBuffers(Extractor& x) {
  void* output = nullptr;
  void* input = nullptr;
  // Both requests are made, whatever the first one gave.
  const std::uint16_t outputResult = AllocateDosMemory(x.dos, output, kIoBufferSize);
  const std::uint16_t inputResult = AllocateDosMemory(x.dos, input, kIoBufferSize);
  x.writer.outputBuffer = static_cast<std::uint8_t*>(output);
  x.reader.inputBuffer = static_cast<std::uint8_t*>(input);
  if (outputResult != 0 || inputResult != 0) {
    FatalError(x.dos, "Not enough memory available to allocate I/O buffers!");
  }
}

void WalkArchive(Extractor& x) {
  DosFileSource file(x.dos);
  OpenArchive(x.reader, x.dos, file, x.commandLine.archiveName);
  WalkEntries(x);
}

void WalkArchiveFrom(Extractor& x, ArchiveSource& source) {
  AttachArchive(x.reader, source);
  WalkEntries(x);
}

}  // namespace vyxo
