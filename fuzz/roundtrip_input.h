// One fuzz input through an encoder and back: whatever the data, every method's output must
// expand back to exactly the data, and use up exactly the bytes it wrote (the extractor reads
// any rest as the next header). Shared by the libFuzzer target and the test that replays its
// corpus.
//
// Input: byte 0 picks the method (its value mod 6: stored, shrink, reduce 1..4) and, for
// shrink, which of the maker's trials (its value div 6, mod their count): every trial's output
// must round-trip, since any of them may be the one kept, and one trial per input keeps the
// runs fast (each sets up a dictionary of some megabytes). The rest is the file's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extractor/archive/crc.h"
#include "fuzz/finding.h"
#include "maker/entry_codec.h"
#include "maker/shrink_encoder.h"

namespace vyxfuzz {

inline Finding RunRoundTripInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return nullptr;
  const auto method = static_cast<std::uint16_t>(data[0] % 6);
  const std::span<const std::uint8_t> contents(data + 1, size - 1);
  const std::size_t trial = data[0] / 6 % vyxa::kShrinkTrials.size();
  const std::vector<std::uint8_t> encoded = method == 1
                                                ? vyxa::Shrink(contents, vyxa::kShrinkTrials[trial])
                                                : vyxa::EncodeWithMethod(contents, method);
  const vyxa::DecodedEntry decoded = vyxa::DecodeEntry(
      method, encoded, static_cast<std::uint32_t>(contents.size()), /*keepOutput=*/true);
  if (decoded.status != vyxa::DecodeStatus::kOk) return "the decoder refused the encoding";
  if (decoded.output.size() != contents.size()) return "expanded to another size";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (decoded.output[i] != contents[i]) return "expanded to other bytes";
  }
  if (decoded.crc != vyx::Crc(contents.data(), contents.size())) return "another CRC";
  // The bit reader may fetch one byte ahead, never more, and never leave a byte unread.
  if (method != 0 && decoded.bytesRead != encoded.size()) {
    return "the decoder did not take exactly the encoded bytes";
  }
  return nullptr;
}

}  // namespace vyxfuzz
