// A byte source for the decoders' windowed reads, as the extractor's compressed source shows its
// bytes: see WindowedSource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyxtest {

// A source that shows its bytes at hand as the extractor's does: after each byte it gives from a
// new window, the next `window` bytes (or what is left) stand between next and end. Each window
// is a copy of its own size, so that a read past its end is one past a block (which the
// sanitizers report).
// Held by value in the decoders' I/O: the copy lives outside it.
struct WindowedSource {
  const std::vector<std::uint8_t>* data;
  std::size_t window;
  std::vector<std::uint8_t>* scratch;
  std::size_t copiedFrom = 0;  // where in data the copy starts
  const std::uint8_t* copy = scratch->data();
  const std::uint8_t* next = copy;
  const std::uint8_t* end = copy;

  std::int16_t NextByte() {
    if (next != end) return *next++;
    const std::size_t at = Taken();
    if (at == data->size()) return -1;
    const std::size_t left = data->size() - at - 1;
    const std::size_t shown = window < left ? window : left;
    const auto from = data->begin() + static_cast<std::ptrdiff_t>(at);
    *scratch = std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(1 + shown));
    copy = scratch->data();
    copiedFrom = at;
    next = copy + 1;
    end = next + shown;
    return copy[0];
  }
  std::size_t Taken() const { return copiedFrom + static_cast<std::size_t>(next - copy); }
};

}  // namespace vyxtest
