// What the extractor writes, as the tests expect it: values in hex, the lines of a CRC warning;
// and the extractor on a pseudo-terminal with the rows below its banner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"

namespace vyxtest {

// Eight upper-case hex digits and "h", as the extractor shows a CRC.
std::string Hex32(std::uint32_t value);

// The two rows of a CRC warning: its heading, and the stored CRC beside the one of the bytes
// written.
std::string CrcWarningRow(const std::string& name);
std::string CrcValuesRow(std::uint32_t stored, const std::string& written);

// The redirected output of an entry that fails its CRC check: its line, the warning, " done"
// and the count of the bytes written.
std::string CrcWarning(const std::string& name, std::uint32_t stored, const std::string& written);

// vyxo ARC (and more) on a pseudo-terminal of its own, in C:\WORK of drive, where the archive
// is written as ARC.VYX first; 600 KiB of DOS memory.
std::unique_ptr<PtySession> StartVyxoOn(const TempDir& drive, const ArchiveBuilder& archive,
                                        const std::vector<std::string>& more = {});

// The rows below the four banner rows, up to the first empty one.
std::vector<std::string> RowsBelowBanner(const PtySession& s);

}  // namespace vyxtest
