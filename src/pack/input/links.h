// Where a symbolic link among the inputs leads: what tells mksfx whether it
// stays inside the packed tree.
#ifndef TINYSFX_PACK_INPUT_LINKS_H
#define TINYSFX_PACK_INPUT_LINKS_H

#include <string>

namespace tinysfx {

// The file system's own resolution of `path`, or empty.
std::string RealPath(const std::string& path);

// Where the symbolic link at `source` leads, as an absolute path, and
// whether anything is there. A dangling link, or one in a loop, leads where
// the part of its path that resolves (the link's own directory at least)
// and the rest of its target, taken component by component, say: so a link
// climbing out of the packed tree is told as such whether or not its target
// exists. Empty when the link cannot be read.
struct LinkDestination {
    std::string path;
    bool exists = false;
};

LinkDestination FindLinkDestination(const std::string& source);

}  // namespace tinysfx

#endif
