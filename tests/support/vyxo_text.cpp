/*
 * Builds the text expected from the extractor for a failed CRC check, and runs the extractor on a
 * pseudo-terminal. CrcWarning is put together from the two row functions, so a change to either
 * row also changes the redirected text. StartVyxoOn writes the archive before it starts the
 * session.
 */
#include "tests/support/vyxo_text.h"

#include <cstdio>

namespace vyxtest {

std::string Hex32(std::uint32_t value) {
  char text[16];
  // Padded with zeros: 0x1A2B gives 00001A2Bh.
  std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(value));
  return text;
}

std::string CrcWarningRow(const std::string& name) {
  return "WARNING: File " + name + " fails CRC check!";
}

std::string CrcValuesRow(std::uint32_t stored, const std::string& written) {
  return "   Stored CRC = " + Hex32(stored) + "   Calculated CRC = " + Hex32(ArchiveCrc(written));
}

std::string CrcWarning(const std::string& name, std::uint32_t stored, const std::string& written) {
  return "Extracting: " + name + " ...    \r\n" + CrcWarningRow(name) + "\r\n" +
         CrcValuesRow(stored, written) + "\r\n done\r\n" + std::to_string(written.size());
}

std::unique_ptr<PtySession> StartVyxoOn(const TempDir& drive, const ArchiveBuilder& archive,
                                        const std::vector<std::string>& more) {
  drive.Write("WORK/ARC.VYX", archive.bytes());
  PtyOptions options;
  options.environment = {"DOS_DRIVE_C=" + drive.path().string(), "DOS_MEMORY_KB=600"};
  options.workingDirectory = (drive.path() / "WORK").string();
  std::vector<std::string> args = {"ARC"};
  args.insert(args.end(), more.begin(), more.end());
  return std::make_unique<PtySession>(std::string(VYX_BIN_DIR) + "/vyxo", args, options);
}

std::vector<std::string> RowsBelowBanner(const PtySession& s) {
  std::vector<std::string> rows;
  // Rows count from 1 and the last one is included. Text after an empty row is not returned.
  for (int row = 5; row <= s.Rows() && !s.ScreenRow(row).empty(); ++row) {
    rows.push_back(s.ScreenRow(row));
  }
  return rows;
}

}  // namespace vyxtest
