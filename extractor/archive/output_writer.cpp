// The output writer: bytes collect in the 8192-byte buffer and go out a full buffer at a time.
#include "extractor/archive/output_writer.h"

#include <cstddef>
#include <string_view>

#include "extractor/report/report.h"
#include "platform/runtime.h"

namespace vyxo {
namespace {

// Unsigned decimal, no leading zeros: a count from an expander may pass 2^31.
void WriteCount(platform::StdOutput& out, std::uint32_t value) {
  char digits[10];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.Write(std::string_view(digits + first, sizeof digits - first));
}

}  // namespace

CreateOutcome CreateOutputFile(OutputWriter& writer, platform::Dos& dos,
                               const platform::ShortString& outputPath, const EntryHeader& header,
                               bool replace) {
  using Mode = platform::Dos::CreateMode;
  dos.CreateBelow(writer.file, outputPath, header.storedName,
                  replace ? Mode::kReplace : Mode::kNew);
  const platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kFileExists && !replace) return CreateOutcome::kExists;
  if (code == platform::result::kNotBelow) return CreateOutcome::kNotBelow;
  if (!ReportResultCode(dos, code)) return CreateOutcome::kFailed;
  writer.outputPos = 1;
  return CreateOutcome::kCreated;
}

void FlushOutput(OutputWriter& writer, platform::Dos& dos) {
  if (writer.outputPos <= 1) return;
  const auto count = static_cast<std::uint16_t>(writer.outputPos - 1);
  const std::uint16_t written = dos.WriteBlock(writer.file, writer.outputBuffer, count);
  platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kOk && written < count) code = platform::result::kShortWrite;
  if (!ReportResultCode(dos, code)) EndUnreadable();
  writer.outputPos = 1;
}

bool FinishOutputFile(OutputWriter& writer, platform::Dos& dos, platform::Console& console,
                      const EntryHeader& header) {
  FlushOutput(writer, dos);
  // Stamped after the last write, so that the close keeps it. A failed stamp is no error of
  // the close: its code is taken and dropped here.
  const std::uint32_t stamp =
      static_cast<std::uint32_t>(header.fileTime) | (std::uint32_t{header.fileDate} << 16);
  dos.SetFileTime(writer.file, stamp);
  dos.TakeResult();
  dos.Close(writer.file);
  const bool closed = ReportIoError(dos);
  // The count stands at the start of the row below the progress line, the cursor before it,
  // so that the next text writes over it.
  console.GotoColumn(1);
  WriteCount(dos.Out(), writer.bytesWritten);
  console.GotoColumn(1);
  return closed;
}

}  // namespace vyxo
