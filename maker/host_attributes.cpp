/*
 * Converts between a HostAttributes value and its 14-byte extra-field block: one function writes
 * the fields at fixed offsets, the other steps through a chain of blocks until it finds them. No
 * state is shared, and the time passes through unchecked, so code that turns it into a date tests
 * it with IsPlausibleTime first.
 */
#include "maker/host_attributes.h"

#include "extractor/archive/vyx_format.h"

namespace vyxa {

std::vector<std::uint8_t> EncodeHostAttributes(const HostAttributes& a) {
  std::vector<std::uint8_t> block(4u + kHostAttributesLength);
  vyx::StoreU16(&block[0], kHostAttributesTag);
  vyx::StoreU16(&block[2], kHostAttributesLength);
  vyx::StoreU16(&block[4], static_cast<std::uint16_t>(a.permissions & 0777u));
  const auto t = static_cast<std::uint64_t>(a.modified);
  vyx::StoreU32(&block[6], static_cast<std::uint32_t>(t));
  vyx::StoreU32(&block[10], static_cast<std::uint32_t>(t >> 32));
  return block;
}

std::optional<HostAttributes> FindHostAttributes(std::string_view extra) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(extra.data());
  std::size_t pos = 0;
  // pos never passes extra.size(), so the unsigned subtraction cannot wrap; one to three trailing
  // bytes end the search.
  while (extra.size() - pos >= 4) {
    const std::uint16_t tag = vyx::LoadU16(bytes + pos);
    const std::size_t length = vyx::LoadU16(bytes + pos + 2);
    pos += 4;
    if (length > extra.size() - pos) return std::nullopt;
    if (tag == kHostAttributesTag && length >= kHostAttributesLength) {
      HostAttributes a;
      a.permissions = static_cast<std::uint16_t>(vyx::LoadU16(bytes + pos) & 0777u);
      const std::uint64_t t =
          vyx::LoadU32(bytes + pos + 2) | (std::uint64_t{vyx::LoadU32(bytes + pos + 6)} << 32);
      a.modified = static_cast<std::int64_t>(t);
      return a;
    }
    // A block with our tag but fewer than 10 bytes is stepped over like a foreign one.
    pos += length;
  }
  return std::nullopt;
}

bool IsPlausibleTime(std::int64_t seconds) {
  // 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
  return seconds >= -62135596800LL && seconds <= 253402300799LL;
}

}  // namespace vyxa
