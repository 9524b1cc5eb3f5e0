#include "driver/driver.h"

// The runtime's wide start-up splits the command line (no wildcard
// expansion) and passes the words on.
extern "C" int wmain(int argc, wchar_t** argv) { return RunExtractor(argc, argv); }
