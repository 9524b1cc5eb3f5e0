// mksfx --list: the entries of an archive, or of a self-extracting program,
// one line each, as unsfx's listing lines show their names.
#ifndef TINYSFX_PACK_LIST_H
#define TINYSFX_PACK_LIST_H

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

}  // namespace tinysfx

#endif
