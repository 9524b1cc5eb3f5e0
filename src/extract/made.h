// What this run made: the identities of the files, directories and links it
// created or replaced below the destination. Attribute records change only
// those, never what stood there before, nor what another process put in
// the place of something made.
#ifndef TINYSFX_EXTRACT_MADE_H
#define TINYSFX_EXTRACT_MADE_H

#include "platform/platform.h"

// Forgets everything noted and gives its memory back.
void ForgetMade();

// Notes that this run made `identity`; false when the memory to hold it
// could not be had (an attribute record for it is then refused).
bool NoteMade(const FileIdentity& identity);

// Whether `identity` was noted.
bool WasMade(const FileIdentity& identity);

#endif
