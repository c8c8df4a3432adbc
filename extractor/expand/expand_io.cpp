/*
 * Reports decoding trouble: a bad escape waits for a key and lets decoding go on, while a returned
 * stop ends the program.
 */
#include "extractor/expand/expand_io.h"

#include "extractor/report/report.h"
#include "platform/runtime.h"

namespace vyxo {

void ShowBadEscape(ExpandIo& io) {
  io.outcome.damaged = true;
  platform::StdOutput& out = io.dos.Out();
  out.WriteLn();  // ends the open "Extracting: " line
  out.WriteLn("Encountered code 256 not followed by 1 or 2!");
  out.WriteLn();
  out.Write("Press a key to continue ...");
  // The prompt has no line end, so it is flushed before ReadKey waits.
  out.Flush();
  io.console.ReadKey();
  io.console.DelLine();
  io.console.GotoColumn(1);
}

namespace {

[[noreturn]] void StopInvalidCode(ExpandIo& io) {
  FatalError(io.dos, "Invalid code encountered!");
}

[[noreturn]] void StopStackOverflow(ExpandIo& io, std::uint16_t depth) {
  // Relies on RunDecoder having settled the sink; before that the writer's position lags behind
  // the bytes put.
  FlushOutput(io.writer, io.dos);  // the bytes expanded so far reach the file
  platform::StdOutput& out = io.dos.Out();
  out.WriteLn();
  out.Write("Stack Overflow (");
  out.WriteInt(depth);
  out.WriteLn(")!");
  EndUnreadable();
}

}  // namespace

void EndOnDecoderStop(ExpandIo& io, const vyx::DecodeResult& result) {
  switch (result.kind) {
    case vyx::DecodeResult::kEnded:
      return;
    case vyx::DecodeResult::kInvalidCode:
      // Needs no break, as both stop routines are [[noreturn]].
      StopInvalidCode(io);
    case vyx::DecodeResult::kStackOverflow:
      StopStackOverflow(io, result.depth);
  }
}

}  // namespace vyxo
