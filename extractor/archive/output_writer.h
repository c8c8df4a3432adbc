// The sink of every extracted byte: the output file, its 8192-byte buffer, the running CRC and
// the byte count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extractor/archive/archive_reader.h"
#include "extractor/archive/crc.h"
#include "platform/dos.h"

namespace vyxo {

struct OutputWriter {
  platform::DosFile file;
  std::uint8_t* outputBuffer = nullptr;  // kIoBufferSize bytes, owned by the driver
  std::uint16_t outputPos = 1;           // 1-based next free byte; 1: empty
  std::uint32_t bytesWritten = 0;
  // The CRC register over the bytes that have left the buffer; the buffer's own bytes join it
  // as they go out (FlushOutput), a whole buffer in one run, so that the decoders' loops carry
  // no CRC step. OutputCrc gives the register over everything put.
  std::uint32_t runningCrc = 0xFFFFFFFFu;
};

// How a create went. kExists: a new file was asked for and something of the name is there;
// kNotBelow: a symbolic link on the way below the output directory; kArchive: the name is the
// archive being read; kFailed: failure holds the result code (the driver reports it). Nothing
// here prints.
enum class CreateOutcome { kCreated, kExists, kNotBelow, kArchive, kFailed };
// Creates outputPath + storedName: storedName below the output directory (the current one
// when there is none), through no symbolic link (Dos::CreateBelow). replace false creates
// only a file that does not exist yet; true replaces what is there (a link itself, never its
// target), and never the file open as archive.
CreateOutcome CreateOutputFile(OutputWriter& writer, platform::Dos& dos,
                               const platform::ShortString& outputPath, const EntryHeader& header,
                               bool replace, const platform::DosFile* archive,
                               platform::ResultCode& failure);
// Writes the collected bytes, their CRC taken into runningCrc first, and empties the buffer:
// 0, or the code of a failed write (101 for a short one), which stops the walk.
platform::ResultCode FlushOutput(OutputWriter& writer, platform::Dos& dos);

// The CRC register over every byte put since runningCrc was last set, the buffered ones too.
inline std::uint32_t OutputCrc(const OutputWriter& writer) {
  return vyx::CrcUpdateRun(writer.runningCrc, writer.outputBuffer, writer.outputPos - 1u);
}
// Flush, the header's date and time, close. flush: a failed write, after which nothing else
// is done; close: a failed close, after which the file may not hold what was written.
struct FinishResult {
  platform::ResultCode flush = platform::result::kOk;
  platform::ResultCode close = platform::result::kOk;
};
FinishResult FinishOutputFile(OutputWriter& writer, platform::Dos& dos, const EntryHeader& header);

// n bytes into the buffer, a run at a time: a full buffer goes out as soon as its last byte is
// in, as it would one byte at a time, and the count follows. A failed write ends the run: its
// code.
inline platform::ResultCode PutOutputBytes(OutputWriter& writer, platform::Dos& dos,
                                           const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const std::size_t room = kIoBufferSize + 1u - writer.outputPos;
    const std::size_t take = n < room ? n : room;
    std::memcpy(writer.outputBuffer + (writer.outputPos - 1), bytes, take);
    writer.outputPos = static_cast<std::uint16_t>(writer.outputPos + take);
    writer.bytesWritten += static_cast<std::uint32_t>(take);
    bytes += take;
    n -= take;
    if (writer.outputPos > kIoBufferSize) {
      if (const platform::ResultCode code = FlushOutput(writer, dos);
          code != platform::result::kOk) {
        return code;
      }
    }
  }
  return platform::result::kOk;
}

}  // namespace vyxo
