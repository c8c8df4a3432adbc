// Whether a stored name may be used below the output directory.
#pragma once

#include <cstddef>
#include <string_view>

namespace vyxo {

// DOS cuts file paths to this many characters before it looks at them.
inline constexpr std::size_t kDosPathLimit = 79;

// True when the stored name is absolute (a leading backslash or slash), names a drive (a colon
// anywhere), climbs above its own start through ".." components, or cannot be a DOS file
// name: a control byte (below 20h, NUL included), "*", "?", '"', "<", ">" or "|", or a
// trailing separator. "\" and "/" both separate components; "." and ".." fold as the DOS
// layer folds them, so SUB\..\A.TXT stays inside.
// prefixKept is how much of the name survives the DOS path limit behind the output directory:
// a cut can turn the last component into "..", so the cut form must stay inside as well.
bool IsUnsafeStoredName(std::string_view storedName, std::size_t prefixKept);

}  // namespace vyxo
