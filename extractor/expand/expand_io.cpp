#include "extractor/expand/expand_io.h"

namespace vyxo {

Stop StopOf(const ExpandIo& io, const vyx::DecodeResult& result) {
  // A failed read or write came first: the decoder only ran out of data after it.
  if (io.stop) return io.stop;
  switch (result.kind) {
    case vyx::DecodeResult::kEnded:
      break;
    case vyx::DecodeResult::kInvalidCode:
      return {Stop::kInvalidCode};
    case vyx::DecodeResult::kStackOverflow:
      return {Stop::kStackOverflow, result.depth};
  }
  return {};
}

}  // namespace vyxo
