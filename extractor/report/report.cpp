// The extractor's report of result codes, its DOS memory blocks and its exit codes.
#include "extractor/report/report.h"

namespace vyxo {

int ExitCodeOf(const RunOutcome& outcome) {
  if (outcome.cutShort) return kExitUnreadable;
  if (outcome.damaged) return kExitDamaged;
  return outcome.selected ? kExitIntact : kExitNothingSelected;
}

bool ReportResultCode(platform::Dos& dos, platform::ResultCode code) {
  namespace result = platform::result;
  platform::StdOutput& out = dos.Out();
  switch (code) {
    case result::kOk:
      return true;
    case result::kFileNotFound:
      out.WriteLn("File Not Found");
      break;
    case result::kPathNotFound:
      out.WriteLn("Path Not Found");
      break;
    case result::kAccessDenied:
      out.WriteLn("Access Denied");
      break;
    case result::kShortWrite:
      out.WriteLn("Disk Full");
      break;
    default:
      out.Write("I/O Error # ");
      out.WriteInt(code);
      out.WriteLn();
      break;
  }
  return false;
}

bool ReportIoError(platform::Dos& dos) {
  return ReportResultCode(dos, dos.TakeResult());
}

std::uint16_t AllocateDosMemory(platform::Dos& dos, void*& block, std::uint16_t size) {
  // One paragraph more than size div 16, even for an exact multiple of 16.
  const auto paragraphs = static_cast<std::uint16_t>(size / 16 + 1);
  const platform::ResultCode code = dos.AllocateMemory(paragraphs, block);
  if (code != platform::result::kOk) block = nullptr;
  return code;
}

std::uint16_t FreeDosMemory(platform::Dos& dos, void*& block) {
  // A null block was never obtained: nothing to hand back, and DOS would refuse it anyway.
  if (block == nullptr) return platform::result::kInvalidBlock;
  const platform::ResultCode code = dos.ReleaseMemory(block);
  block = nullptr;
  return code;
}

}  // namespace vyxo
