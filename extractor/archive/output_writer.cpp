// The output writer: bytes collect in the 8192-byte buffer and go out a full buffer at a time.
#include "extractor/archive/output_writer.h"

namespace vyxo {

CreateOutcome CreateOutputFile(OutputWriter& writer, platform::Dos& dos,
                               const platform::ShortString& outputPath, const EntryHeader& header,
                               bool replace, const platform::DosFile* archive,
                               platform::ResultCode& failure) {
  using Mode = platform::Dos::CreateMode;
  dos.CreateBelow(writer.file, outputPath, header.storedName,
                  replace ? Mode::kReplace : Mode::kNew, archive);
  const platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kFileExists && !replace) return CreateOutcome::kExists;
  if (code == platform::result::kNotBelow) return CreateOutcome::kNotBelow;
  if (code == platform::result::kKeptFile) return CreateOutcome::kArchive;
  failure = code;
  if (code != platform::result::kOk) return CreateOutcome::kFailed;
  writer.outputPos = 1;
  return CreateOutcome::kCreated;
}

platform::ResultCode FlushOutput(OutputWriter& writer, platform::Dos& dos) {
  if (writer.outputPos <= 1) return platform::result::kOk;
  const auto count = static_cast<std::uint16_t>(writer.outputPos - 1);
  writer.runningCrc = vyx::CrcUpdateRun(writer.runningCrc, writer.outputBuffer, count);
  const std::uint16_t written = dos.WriteBlock(writer.file, writer.outputBuffer, count);
  platform::ResultCode code = dos.TakeResult();
  if (code == platform::result::kOk && written < count) code = platform::result::kShortWrite;
  writer.outputPos = 1;
  return code;
}

FinishResult FinishOutputFile(OutputWriter& writer, platform::Dos& dos, const EntryHeader& header) {
  FinishResult result;
  result.flush = FlushOutput(writer, dos);
  if (result.flush != platform::result::kOk) return result;
  // Stamped after the last write, so that the close keeps it. A failed stamp is no error of
  // the close: its code is taken and dropped here.
  const std::uint32_t stamp =
      static_cast<std::uint32_t>(header.fileTime) | (std::uint32_t{header.fileDate} << 16);
  dos.SetFileTime(writer.file, stamp);
  dos.TakeResult();
  dos.Close(writer.file);
  result.close = dos.TakeResult();
  return result;
}

}  // namespace vyxo
