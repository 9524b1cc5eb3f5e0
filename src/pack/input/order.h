// The order of a compressed archive's entries. Every directory still comes
// before what it holds (they all come first, in the order listed); the
// files follow grouped by kind, so that files alike stand next to each
// other where the compressor finds what they share; files whose data does
// not compress (a sample of each did not) come last, where they are written
// fast without holding up the rest: first those near another in size
// (copies, as often as not, side by side), then the rest, stored.
#ifndef TINYSFX_PACK_ORDER_H
#define TINYSFX_PACK_ORDER_H

#include <string>
#include <vector>

#include "pack/input/collect.h"

namespace tinysfx {

// Marks the files of 256 KiB or more whose samples do not compress, and
// which of them no other such file comes near in size (stored).
void MarkIncompressible(std::vector<PackEntry>* entries);

// Directories first, then files by kind (the extension of the name, then
// the folder, then the name), the incompressible last (by size where they
// are near in size, then the stored ones); files for a branch filter
// (--smallest) before all other files that compress. Links are trailer records: where
// they stand does not matter.
void OrderForCompression(std::vector<PackEntry>* entries);

// The kind of a file, for the order: its name's extension, in lower case
// ("" for none).
std::string KindOf(const std::string& name);

}  // namespace tinysfx

#endif
