// mksfx --list: the entries of an archive, or of a self-extracting program,
// one line each, as unsfx's listing lines show their names.
#ifndef TINYSFX_PACK_LIST_H
#define TINYSFX_PACK_LIST_H

#include <cstdint>
#include <string>

namespace tinysfx {

// Lists the archive in `file` ("-": standard input) on standard output,
// with a summary unless `quiet`: what stands in front of the archive (the
// target of a self-extracting program, told by its ELF or PE header), and
// the counts. Reasons go to standard error.
// With an envelope the lines are as `tar -tv` shows them (kind and
// permission bits, time, size, name, a link's target), and the whole
// envelope is checked: damage is said, with where, and nothing listed.
// `verify` checks the same and prints one line instead of the listing.
// Returns an ExitStatus.
int ListArchive(const std::string& file, bool quiet, bool verify = false);

// Whether the `prefix` bytes before the signature, of which `head` holds
// the first, are one of this mksfx's own extractors with the zero padding
// mksfx puts after it: 0 when not, 1 when they are, 2 when they are with
// resources of their own (--admin, --icon, --version-info). A Windows
// program's checksum, which mksfx sets for the whole file, is no part of
// the comparison. `*codec` says which of them, when they are one: the one
// for stored ("store"), Zstandard ("zstd") or LZMA ("lzma") archives. Also
// how mksfx tells what a --stub reads.
int IsEmbeddedStub(const std::string& head, uint64_t prefix, const char** codec);

}  // namespace tinysfx

#endif
