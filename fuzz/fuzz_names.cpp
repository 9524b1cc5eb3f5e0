// IsSafeEntryName in both styles against the plain statement of the rule in
// tests/support/extraction_model.h, and ShowNameForListing against its own promise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/names.h"
#include "fuzz_check.h"
#include "support/extraction_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);  // adds the terminator
    std::string used(extraction_model::CutAtZero(name));

    bool windows = IsSafeEntryName(name.c_str(), NAME_STYLE_WINDOWS);
    bool posix = IsSafeEntryName(name.c_str(), NAME_STYLE_POSIX);
    FUZZ_CHECK(windows == extraction_model::NameIsSafe(used, false), "windows style: got %d",
               windows);
    FUZZ_CHECK(posix == extraction_model::NameIsSafe(used, true), "posix style: got %d", posix);
    // The Windows style only adds the colon to what is refused: a name safe
    // on Windows is safe on POSIX, and without a ':' the styles agree.
    FUZZ_CHECK(!windows || posix, "safe on Windows but not on POSIX");
    if (used.find(':') == std::string::npos)
        FUZZ_CHECK(windows == posix, "the styles disagree on a name without ':'");

    std::string masked = name;
    size_t shown = ShowNameForListing(masked.data());
    FUZZ_CHECK(shown == used.size(), "shown %zu bytes, not up to the zero byte", shown);
    FUZZ_CHECK(masked.size() == name.size(), "length changed");
    FUZZ_CHECK(masked.compare(0, used.size(), extraction_model::Masked(used)) == 0,
               "masked wrongly before the zero byte");
    FUZZ_CHECK(masked.compare(used.size(), std::string::npos, name, used.size()) == 0,
               "changed bytes after the zero byte");
    return 0;
}
