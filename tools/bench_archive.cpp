// Writes the crafted archive that `make bench` times vyxo on: one shrunk entry that fills the
// dictionary and then clears it again and again. 7936 codes of 65 write 7936 bytes of A, each
// code after the first hanging a new leaf under 65, so that every code is in use; four escapes
// widen the codes to 13 bits; then escape, clear pairs of 26 bits follow until the entry's
// data reaches the size asked for. The first clear frees every leaf, the others free nothing.
//
//   bench_archive ARCHIVE [KILOBYTES]   (default 1024)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/expand/shrink_format.h"
#include "maker/archive_file.h"
#include "maker/encode_io.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_archive ARCHIVE [KILOBYTES]\n");
    return 2;
  }
  const std::size_t bytes = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024) * 1024;

  vyxa::VectorSink data;
  vyxa::EncoderOutput bits(data, UINT64_MAX);
  std::size_t bitCount = 0;
  auto put = [&](std::uint32_t code, unsigned width) {
    bits.Put(code, width);
    bitCount += width;
  };
  unsigned width = vyx::kInitialCodeSize;
  for (unsigned code = 0; code <= vyx::kMaxCode - vyx::kFirstFreeCode + 1; ++code) {
    put('A', width);
  }
  for (; width < vyx::kMaxCodeSize; ++width) {
    put(vyx::kEscapeCode, width);
    put(vyx::kEscapeWider, width);
  }
  std::size_t clears = 0;
  while (bitCount + 2 * width <= bytes * 8) {
    put(vyx::kEscapeCode, width);
    put(vyx::kEscapePartialClear, width);
    ++clears;
  }
  if (!bits.Finish()) {
    std::fprintf(stderr, "bench_archive: %s\n", bits.Error().c_str());
    return 1;
  }
  vyxa::EncodedEntry entry{vyx::kShrunk, std::move(data.bytes)};

  const std::string output(vyx::kMaxCode - vyx::kFirstFreeCode + 2, 'A');
  std::vector<std::uint8_t> archive;
  vyxa::AppendEntry(archive, "CLEARS.TXT", vyxa::DosStamp{0x6000, 0x2D6C},
                    vyx::Crc(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()),
                    static_cast<std::uint32_t>(output.size()), entry);
  vyxa::AppendEndSignature(archive);

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes, %zu partial clears after a full dictionary\n", argv[1],
              archive.size(), clears);
  return 0;
}
