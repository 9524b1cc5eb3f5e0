#ifndef TINYSFX_PACK_INPUT_EXCLUDES_H
#define TINYSFX_PACK_INPUT_EXCLUDES_H

#include <functional>
#include <string>
#include <vector>

namespace tinysfx {

// --exclude patterns, as a tar user means them: a pattern matches the whole
// path below a PATH or any tail of it that starts at a component, or a
// directory above it; a leading "./" is dropped, and a trailing '/' makes
// it match directories only. Each pattern remembers whether it matched.
class ExcludeList {
  public:
    explicit ExcludeList(const std::vector<std::string>& patterns);

    // Whether `relative` (components joined by '/') is excluded;
    // `is_directory` is asked only when a pattern needs to know.
    bool Matches(const std::string& relative, const std::function<bool()>& is_directory);
    // The patterns, as given, that have matched nothing so far.
    std::vector<std::string> Unmatched() const;

  private:
    struct Pattern {
        std::string given;
        std::string glob;
        bool directories_only;
        bool matched;
    };
    std::vector<Pattern> patterns_;
};

}  // namespace tinysfx

#endif
