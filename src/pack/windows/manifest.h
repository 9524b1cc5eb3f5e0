// The application manifest mksfx writes into every Windows extractor, and
// what --list reads back of one.
#ifndef TINYSFX_PACK_WINDOWS_MANIFEST_H
#define TINYSFX_PACK_WINDOWS_MANIFEST_H

#include <string>
#include <string_view>

namespace tinysfx {

// The application manifest of every Windows extractor: the execution level
// (asInvoker, or requireAdministrator for --admin), the Windows versions it
// was made for (7, 8, 8.1, 10 and 11), and long paths (see the .cpp); for a
// window program (`window`), the themed common controls and DPI awareness
// too.
std::string ManifestText(bool administrator, bool window = false);

// The level a manifest's requestedExecutionLevel asks for ("asInvoker",
// "requireAdministrator", "highestAvailable"); empty when it names none.
std::string ManifestLevel(std::string_view manifest);

}  // namespace tinysfx

#endif
