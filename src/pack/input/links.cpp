#include "pack/input/links.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tinysfx {

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string result = resolved;
    free(resolved);
    return result;
}

LinkDestination FindLinkDestination(const std::string& source) {
    LinkDestination destination;
    destination.path = RealPath(source);
    if (!destination.path.empty()) {
        destination.exists = true;
        return destination;
    }
    std::string target(4096, '\0');
    const ssize_t length = readlink(source.c_str(), &target[0], target.size());
    if (length <= 0 || (size_t)length >= target.size()) return destination;
    target.resize((size_t)length);
    std::string path = target;
    if (target[0] != '/') {
        const size_t slash = source.rfind('/');
        path = (slash == std::string::npos ? "./" : source.substr(0, slash + 1)) + target;
    }
    // The longest head of the path that resolves, and the components after it.
    std::vector<std::string> rest;
    std::string head;
    for (;;) {
        head = RealPath(path);
        if (!head.empty()) break;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return destination;
        rest.push_back(path.substr(slash + 1));
        path.erase(slash == 0 ? 1 : slash);
    }
    for (auto component = rest.rbegin(); component != rest.rend(); ++component) {
        if (component->empty() || *component == ".") continue;
        if (*component == "..") {
            const size_t slash = head.rfind('/');
            head.erase(slash == 0 ? 1 : slash);
            continue;
        }
        if (head.back() != '/') head += '/';
        head += *component;
    }
    destination.path = head;
    return destination;
}

}  // namespace tinysfx
