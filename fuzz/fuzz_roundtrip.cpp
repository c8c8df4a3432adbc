// libFuzzer target: whatever the data, every encoder's output must expand back to exactly the
// data, and use up exactly the bytes it wrote (the extractor reads any rest as the next header).
//
// Input: byte 0 picks the method (its value mod 6: stored, shrink, reduce 1..4), the rest is
// the file's contents.
#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/archive/crc.h"
#include "maker/entry_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto method = static_cast<std::uint16_t>(data[0] % 6);
  const std::span<const std::uint8_t> contents(data + 1, size - 1);
  const std::vector<std::uint8_t> encoded = vyxa::EncodeWithMethod(contents, method);
  const vyxa::DecodedEntry decoded = vyxa::DecodeEntry(
      method, encoded, static_cast<std::uint32_t>(contents.size()), /*keepOutput=*/true);
  if (decoded.status != vyxa::DecodeStatus::kOk) __builtin_trap();
  if (decoded.output.size() != contents.size()) __builtin_trap();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (decoded.output[i] != contents[i]) __builtin_trap();
  }
  if (decoded.crc != vyx::Crc(contents.data(), contents.size())) __builtin_trap();
  // The bit reader may fetch one byte ahead, never more, and never leave a byte unread.
  if (method != 0 && decoded.bytesRead != encoded.size()) __builtin_trap();
  return 0;
}
