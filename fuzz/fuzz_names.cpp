// IsSafeEntryName in both styles against the plain statement of the rule in
// tests/support/extraction_model.h, ShowNameForListing against its own
// promise, and ParseDestination against its: what it takes ends in a safe
// name of a folder, within the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/names.h"
#include "fuzz_check.h"
#include "support/extraction_model.h"
#include "text/display.h"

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

    for (const NameStyle style : {NAME_STYLE_WINDOWS, NAME_STYLE_POSIX}) {
        DestinationForm form;
        if (ParseDestination(name.c_str(), style, &form) != DESTINATION_TAKEN) continue;
        FUZZ_CHECK(form.rest_at <= used.size() && form.name_at + form.name_length <= used.size(),
                   "a destination's parts beyond its end");
        const char* rest = used.c_str() + form.rest_at;
        FUZZ_CHECK(IsSafeEntryName(rest, style) && !IsDestinationName(rest),
                   "a destination taken with a rest that is no safe folder name");
    }
    return 0;
}
