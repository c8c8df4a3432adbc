// Writes the crafted archive that `make bench` times vyxo on: one shrunk entry that fills the
// dictionary and then clears it again and again. 7936 codes of 65 write 7936 bytes of A, each
// code after the first hanging a new leaf under 65, so that every code is in use; four escapes
// widen the codes to 13 bits; then escape, clear pairs of 26 bits follow until the entry's
// data reaches the size asked for. The first clear frees every leaf, the others free nothing.
//
//   bench_archive ARCHIVE [KILOBYTES]   (default 1024)
//
// With --claims, the archive of entries whose cost once followed what their headers claim
// rather than the bytes they hold: a reduced entry of no data that says 2 GiB (written out in
// full), a name of many asterisks (matched in time exponential in them), and last a stored
// entry that says 2 GiB of data where 4 bytes follow (a read for every missing byte).
//
//   bench_archive --claims ARCHIVE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "extractor/archive/crc.h"
#include "extractor/archive/vyx_format.h"
#include "extractor/expand/shrink_format.h"
#include "maker/archive_file.h"
#include "maker/encode_io.h"

namespace {

bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

// An entry with the header's sizes as given, whatever its data.
void AppendClaim(std::vector<std::uint8_t>& out, const std::string& name, std::uint16_t method,
                 const std::string& data, std::uint32_t compressed, std::uint32_t uncompressed) {
  vyx::FixedHeader h;
  h.versionNeeded = 10;
  h.method = method;
  h.fileTime = 0x6000;
  h.fileDate = 0x2D6C;
  h.crc = 0x12345678u;
  h.compressedSize = compressed;
  h.uncompressedSize = uncompressed;
  h.nameLength = static_cast<std::uint16_t>(name.size());
  out.insert(out.end(), {0x11, 0x11, 0x11, 0x11});
  const auto fixed = vyx::EncodeFixedHeader(h);
  out.insert(out.end(), fixed.begin(), fixed.end());
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data.begin(), data.end());
}

int WriteClaims(const char* path) {
  std::string stars;
  for (int i = 0; i < 20; ++i) stars += "*A";
  stars += "*B";
  std::vector<std::uint8_t> archive;
  AppendClaim(archive, "BOMB.BIN", vyx::kReduced1, "", 0, vyx::kLargestSize);
  AppendClaim(archive, std::string(50, 'A'), vyx::kStored, "x", 1, 1);
  AppendClaim(archive, stars, vyx::kStored, "y", 1, 1);
  AppendClaim(archive, "STORED.BIN", vyx::kStored, "0123", vyx::kLargestSize, 4);
  if (!WriteFile(path, archive)) return 1;
  std::printf("%s: %zu bytes, sizes that claim 2 GiB and a name of many asterisks\n", path,
              archive.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--claims") return WriteClaims(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_archive ARCHIVE [KILOBYTES] | --claims ARCHIVE\n");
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

  if (!WriteFile(argv[1], archive)) return 1;
  std::printf("%s: %zu bytes, %zu partial clears after a full dictionary\n", argv[1],
              archive.size(), clears);
  return 0;
}
