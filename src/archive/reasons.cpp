#include "archive/reasons.h"

// Each reason's text in the order of the list, each ending in a zero byte:
// one string, found by counting (no table of pointers, which would need a
// relocation each in a position-independent program).
static constexpr char REASON_TEXTS[] =
    "\0"
    "it is cut short\0"
    "its start is damaged\0"
    "its end is damaged\0"
    "its checksum does not match\0"
    "the start of its envelope is damaged\0"
    "what it holds is not what it says it holds\0"
    "its compressed data is damaged\0"
    "its compressed data does not decode\0"
    "its compressed data goes on after its end\0"
    "its compressed data asks for a larger window than it says\0"
    "its setup command is refused as unsafe\0"
    "its default destination is refused as unsafe\0"
    "its file changed while it was read\0"
    "this program cannot read the way its archive is compressed\0"
    "there is not enough memory to unpack it\0"
    "its name is refused as unsafe\0"
    "its name is too long for this system\0"
    "its target leads outside\0"
    "this system makes no symbolic links\0"
    "an attribute record names the destination itself\0"
    "there was not enough memory to note it\0"
    "a symbolic link took its place\0"
    "it could not be held open\0"
    "it is not a file this run extracted\0"
    "it begins with a variable that is not set\0"
    "its full path is too long\0"
    "its path is too long to start the setup command in\0";

static constexpr unsigned CountTexts(const char* texts, unsigned size) {
    unsigned n = 0;
    for (unsigned i = 0; i + 1 < size; ++i) n += texts[i] == 0;
    return n;
}
static_assert(CountTexts(REASON_TEXTS, sizeof REASON_TEXTS) == REASON_COUNT,
              "a text for every reason");

const char* ReasonText(Reason reason) {
    const char* text = REASON_TEXTS;
    for (unsigned n = reason; n != 0; --n)
        while (*text++) {
        }
    return text;
}
