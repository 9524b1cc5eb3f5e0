// The extractor mksfx puts in front of the archive: chosen (--stub's file,
// the embedded one for the target, or none for --archive), then prepared:
// the Windows resources asked for written into it, and checked for a
// signature of its own.
#ifndef TINYSFX_PACK_EXTRACTOR_H
#define TINYSFX_PACK_EXTRACTOR_H

#include <string>

#include "pack/options.h"
#include "pack/pack.h"

namespace tinysfx {

// Reads the whole file at `path` into `*bytes`; false (errno set) when it
// cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// The extractor to put in front: --stub's file (kept in `stub_file_bytes`),
// the embedded one for the target, or none for --archive. Returns -1 to go
// on, or an exit status.
int ChooseStub(const Options& options, std::string* stub_file_bytes, Stub* stub);

// A Windows program's resources, as --admin, --icon and --version-info ask:
// written into the stub (then kept in `stub_bytes`), or refused before
// anything is written. Then the stub is checked for a signature of its
// own, and a Windows program's checksum field found. Returns -1 to go on,
// or an exit status.
int PrepareStub(const Options& options, std::string* stub_bytes, Stub* stub);

}  // namespace tinysfx

#endif
