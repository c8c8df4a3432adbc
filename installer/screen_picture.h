// The installer's full-screen picture, held in the encoded screen format that DecodePicture
// reads: rows 1 to 24 of 80 cells each, row 25 left alone.
#pragma once

#include <array>
#include <cstdint>

namespace installer {

inline constexpr std::uint16_t kScreenPictureLength = 1083;

extern const std::array<std::uint8_t, kScreenPictureLength> screenPicture;

}  // namespace installer
