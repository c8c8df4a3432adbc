// What a DOS time stamp cannot hold: the host file's permission bits and its modification time
// to the second, kept in a block of an entry's extra field. An extractor that does not know the
// block passes over the whole extra field, as every extractor of the format does.
//
// The extra field is a sequence of blocks, each a u16 tag, a u16 length and that many bytes.
// Ours, all little-endian:
//
//   offset 0  u16  tag 5956h (the bytes 'V' 'Y')
//   offset 2  u16  length of what follows, 10 (a reader takes 10 or more, the rest unread)
//   offset 4  u16  permission bits, 0 to 0777 (owner, group, others; no set-id or sticky bit)
//   offset 6  i64  modification time, seconds since 1970-01-01 00:00:00 UTC
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vyxa {

inline constexpr std::uint16_t kHostAttributesTag = 0x5956;
inline constexpr std::uint16_t kHostAttributesLength = 10;

struct HostAttributes {
  std::uint16_t permissions = 0;  // 0 to 0777
  std::int64_t modified = 0;      // seconds since the epoch, UTC
  bool operator==(const HostAttributes&) const = default;
};

// The block, tag and length included.
std::vector<std::uint8_t> EncodeHostAttributes(const HostAttributes& a);

// Our block in an extra field, or nullopt when there is none (or the blocks before it do not
// add up). Permission bits beyond 0777 are dropped.
std::optional<HostAttributes> FindHostAttributes(std::string_view extra);

// Whether a time is one of the years 1 to 9999, which every file system can be asked for.
bool IsPlausibleTime(std::int64_t seconds);

}  // namespace vyxa
