// Turning the paths on mksfx's command line into the list of entries.
//
// Each path is taken as given, relative (a leading '/' dropped with a note,
// a '..' component refused); a directory brings its whole content, siblings
// in byte order of their names, each directory before what it holds, and
// every directory above an entry is listed once before it. Symbolic links
// are followed while they lead to a place inside the paths given (a link to
// ~/secret or to / inside a packed folder is not: it is left out with a
// warning naming it and where it leads, unless the caller allows it); loops,
// dangling links, devices, sockets and FIFOs are left out with a warning. A
// path given on the command line is taken wherever it leads: the user named
// it. All name checks happen here, before anything is written.
//
// When the target makes links (CollectOptions::store_links), a link inside
// a packed directory whose target stays inside the tree is kept as a link
// instead; a dangling or looping one too, as tar keeps it. Whether a link
// leads outside is told by where it leads, whether anything is there or not.
#ifndef TINYSFX_PACK_COLLECT_H
#define TINYSFX_PACK_COLLECT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pack/input/excludes.h"
#include "pack/input/names.h"

namespace tinysfx {

struct InputPath {
    std::string directory;  // from -C; empty for the current directory
    std::string path;       // as given
};

struct PackEntry {
    unsigned char type;  // 'F', 'D', or 'L' (a symbolic link, stored as one)
    std::string name;    // archive name: UTF-8, backslash separators
    std::string source;  // where the data comes from ('F'); the link itself ('L')
    uint64_t size = 0;   // as the file system told it when collected ('F')
    // Permission bits and modification time, when the entry was looked at
    // (not for a directory listed only because something below it was).
    bool has_attributes = false;
    uint32_t mode = 0;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    std::string target = {};  // 'L': what the link says, '/' separators
    // 'F': which file was listed, and whether its path's last component is
    // a symbolic link that was followed to it; packing reads that file or
    // none.
    dev_t device = 0;
    ino_t inode = 0;
    bool via_link = false;
    // 'F': its data does not compress (a sample of it did not); it goes last.
    // Stored as it is, unless another such file is near its size: a copy of
    // it, perhaps, which frames made fast still find.
    bool incompressible = false;
    bool stored = false;
    // 'F', with --smallest (pack/encode/executables.h chooses): the branch filter
    // of the LZMA stream it goes in (lzma/lzma.h's LzmaBranch), and what its
    // data is, for the LZMA properties it is packed with.
    unsigned branch = 0;
    unsigned char data_kind = 0;  // DataKind
};

// The size of the archive's stream after its signature: every entry, and
// about what its trailer takes.
uint64_t ArchiveSize(const std::vector<PackEntry>& entries);

struct CollectOptions {
    std::vector<std::string> excludes;  // fnmatch patterns, as for ExcludeList
    // A Windows target: its unsfx refuses a colon, and names Windows cannot
    // hold are warned about.
    bool windows_target = false;
    // Follow symbolic links that lead outside every path given, too.
    bool follow_outside_links = false;
    // Store a symbolic link inside the packed tree as a link (the target's
    // unsfx makes links), when its target stays inside: relative, and by the
    // extractor's own rule never climbing out from where it stands. One
    // that does not is treated as a link leading outside. Otherwise every
    // link inside the tree is followed, with a note.
    bool store_links = false;
    // Leave out, with a warning, a name the target's extractor would refuse
    // or mksfx cannot pack (and for a Windows target one Windows cannot
    // hold), instead of failing.
    bool skip_unsafe_names = false;
    // Files left out (the output about to be replaced), as device and inode.
    std::vector<std::pair<dev_t, ino_t>> skip;
    // SOURCE_DATE_EPOCH, as the environment has it (null or empty: none): a
    // modification time later than it is stored as it, nanoseconds 0, as
    // tar's --clamp-mtime does. Anything but a decimal number of seconds
    // fails the run before a path is looked at.
    const char* source_date_epoch = getenv("SOURCE_DATE_EPOCH");
};

struct Diagnostic {
    enum Level { kNote, kWarning, kError } level;
    std::string text;
};

struct Collection {
    std::vector<PackEntry> entries;
    std::vector<Diagnostic> messages;  // in the order found
    bool failed = false;               // an error among the messages
    bool name_refused = false;         // a name among the errors
};

Collection CollectEntries(const std::vector<InputPath>& inputs, const CollectOptions& options);

}  // namespace tinysfx

#endif
