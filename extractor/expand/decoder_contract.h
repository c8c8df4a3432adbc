// What the decoders ask of their I/O, as concepts the compiler checks: the one statement of the
// contract that the bit reader, the two decoders and DecoderIo (decoder_io.h) all follow. Every
// call is resolved at compile time and inlines; nothing here is virtual.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace vyx {

// The bit reader's source: the next compressed byte 0..255, or -1 once the entry's data has
// ended (and -1 again on every later call).
template <class S>
concept ByteSource = requires(S& s) {
  { s.NextByte() } -> std::same_as<std::int16_t>;
};

// Where the expanded bytes go. PutBytes (PutByte for each of n bytes, taken as one block) and
// PutBytesPadded (the same, where the 15 bytes after the last may be read as well) are optional:
// DecoderIo falls back to PutByte.
template <class S>
concept ByteSink = requires(S& s, std::uint8_t b) {
  s.PutByte(b);
  s.BadEscape();  // code 256 followed by neither 1 nor 2; decoding goes on
};

// The unshrink decoder's I/O. ReadBits (bit_reader.h): the next n bits LSB first, -1 once the
// data ends. UncompressedSize: the most bytes the decoder puts. PutBytes is optional here too.
template <class Io>
concept UnshrinkIo = requires(Io& io, const Io& constIo, std::uint8_t n, std::uint8_t b) {
  { io.ReadBits(n) } -> std::same_as<std::int16_t>;
  io.PutByte(b);
  io.BadEscape();
  { constIo.UncompressedSize() } -> std::convertible_to<std::int32_t>;
};

// The unreduce decoder's I/O. ReadFlagged(ifSet, ifClear): one bit, then a field of ifSet bits
// when it is 1 or ifClear bits when it is 0, as (field << 1) | bit, or -1 when the data ends
// first. Method: 2..5, compression factor 1..4. The bytes go out in blocks only.
template <class Io>
concept UnreduceIo = requires(Io& io, const Io& constIo, std::uint8_t n, const std::uint8_t* bytes,
                              std::size_t count) {
  { io.ReadBits(n) } -> std::same_as<std::int16_t>;
  { io.ReadFlagged(n, n) } -> std::same_as<std::int32_t>;
  io.PutBytes(bytes, count);
  { constIo.UncompressedSize() } -> std::convertible_to<std::int32_t>;
  { constIo.Method() } -> std::convertible_to<std::uint16_t>;
};

}  // namespace vyx
