#include "pack/input/collect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "pack/input/links.h"

namespace tinysfx {

namespace {

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (name == ".") return directory;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// An archive name as messages show it: with '/' separators.
std::string ShownName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return Printable(name);
}

// Whether `path` is a directory, links followed; false when it cannot be
// told.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file or directory";
}

// SOURCE_DATE_EPOCH's seconds: digits only, as `date +%s` prints them for
// any time since 1970. False when `text` is anything else.
bool ParseEpoch(const std::string& text, int64_t* seconds) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    if (value > (unsigned long long)INT64_MAX) return false;
    *seconds = (int64_t)value;
    return true;
}

class Collector {
  public:
    explicit Collector(const CollectOptions& options)
        : options_(options), excludes_(options.excludes) {}

    // Takes the clamp time from options.source_date_epoch; false, with the
    // error said, when it is no number of seconds.
    bool SetClamp();

    // The place `input` names, links followed, as one of the places links
    // may lead to.
    void AddRoot(const InputPath& input);
    void AddInput(const InputPath& input);
    // The collection; `looked` false when no path was looked at, so
    // nothing more is said.
    Collection Finish(bool looked = true);

  private:
    // One node, already stat'ed (links followed). `name` is its archive
    // name, `relative` the same with '/' for matching excludes.
    void AddNode(const std::string& source, const std::string& name, const std::string& relative,
                 const struct stat& st, bool via_link);
    void AddDirectoryContent(const std::string& source, const std::string& name,
                             const std::string& relative);
    // Stats `source` following links; on a loop or a dangling link warns and
    // returns false.
    bool StatFollowing(const std::string& source, struct stat* st, bool given);
    // Devices, sockets, FIFOs and the output itself, with a message.
    bool LeftOut(const std::string& source, const struct stat& st);
    bool CheckName(const std::string& shown, const std::string& component, const std::string& name);
    // A symbolic link at `source` that leads outside every given path, with
    // a message; false for anything else.
    bool LeadsOutside(const std::string& source);
    // Whether `target` (resolved) is one of the given paths or inside one.
    bool InsideRoots(const std::string& target) const;
    // A symbolic link inside a packed directory, for a target that makes
    // links: stored as one (kStored), left out with a warning (kSkipped), or
    // to be followed as the user asked (kFollow).
    enum class LinkChoice { kStored, kSkipped, kFollow };
    LinkChoice TakeLink(const std::string& source, const std::string& component,
                        const std::string& name);
    void EnsureDirectory(const std::string& name);
    void SetAttributes(PackEntry* entry, const struct stat& st) const;

    void Note(std::string text) { messages_.push_back({Diagnostic::kNote, std::move(text)}); }
    void Warn(std::string text) { messages_.push_back({Diagnostic::kWarning, std::move(text)}); }
    void Fail(std::string text) {
        messages_.push_back({Diagnostic::kError, std::move(text)});
        failed_ = true;
    }

    const CollectOptions& options_;
    ExcludeList excludes_;
    bool name_refused_ = false;
    std::vector<PackEntry> entries_;
    std::map<std::string, size_t> listed_;  // archive name -> index in entries_
    std::vector<std::pair<dev_t, ino_t>> open_directories_;
    std::vector<std::string> roots_;  // the given paths, resolved
    std::vector<Diagnostic> messages_;
    bool failed_ = false;
    bool noted_leading_slash_ = false;
    bool clamp_ = false;  // modification times are clamped to clamp_seconds_
    int64_t clamp_seconds_ = 0;
};

bool Collector::SetClamp() {
    const char* given = options_.source_date_epoch;
    if (!given || !*given) return true;
    if (!ParseEpoch(given, &clamp_seconds_)) {
        Fail("SOURCE_DATE_EPOCH is '" + Printable(given) +
             "', not a number of seconds since 1970-01-01 00:00 UTC (digits only, as date +%s "
             "prints it)");
        return false;
    }
    clamp_ = true;
    return true;
}

void Collector::SetAttributes(PackEntry* entry, const struct stat& st) const {
    entry->has_attributes = true;
    entry->mode = (uint32_t)(st.st_mode & 0777);
    entry->seconds = (int64_t)st.st_mtim.tv_sec;
    entry->nanoseconds = (uint32_t)st.st_mtim.tv_nsec;
    // Nothing stored is later than SOURCE_DATE_EPOCH.
    if (clamp_ && (entry->seconds > clamp_seconds_ ||
                   (entry->seconds == clamp_seconds_ && entry->nanoseconds > 0))) {
        entry->seconds = clamp_seconds_;
        entry->nanoseconds = 0;
    }
}

bool Collector::LeftOut(const std::string& source, const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        Warn(Printable(source) + ": skipped: " + KindOf(st.st_mode));
        return true;
    }
    for (const auto& skip : options_.skip) {
        if (S_ISREG(st.st_mode) && skip.first == st.st_dev && skip.second == st.st_ino) {
            Note(Printable(source) + ": skipped: it is the output being written");
            return true;
        }
    }
    return false;
}

bool Collector::CheckName(const std::string& shown, const std::string& component,
                          const std::string& name) {
    std::string why =
        ComponentError(component, options_.windows_target ? NAME_STYLE_WINDOWS : NAME_STYLE_POSIX);
    if (why.empty() && name.size() > MAX_NAME_LENGTH) why = "a name of more than 65535 bytes";
    if (!why.empty()) {
        if (options_.skip_unsafe_names) {
            Warn(Printable(shown) + ": skipped: its name holds " + why);
        } else {
            Fail(Printable(shown) + ": cannot be packed: its name holds " + why);
            name_refused_ = true;
        }
        return false;
    }
    if (!ShowsOnTerminal(component)) {
        Warn(Printable(shown) +
             ": its name holds a character a terminal does not show as it is (DEL, a C1 control, "
             "a line separator, a direction control or an invisible format character); unsfx "
             "shows it as '?' there");
    }
    if (options_.windows_target) {
        std::string warning = WindowsComponentWarning(component);
        if (!warning.empty()) {
            // The program would fail on this one entry: said, and left out
            // when asked.
            const bool skip = options_.skip_unsafe_names;
            Warn(Printable(shown) + (skip ? ": skipped" : "") +
                 ": Windows cannot hold this name (" + warning + ")");
            if (skip) return false;
        }
    }
    return true;
}

void Collector::AddRoot(const InputPath& input) {
    if (input.path.empty()) return;
    std::string path = input.path[0] == '/' ? input.path : JoinPath(input.directory, input.path);
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return;  // AddInput tells why
    roots_.push_back(resolved);
    free(resolved);
}

bool Collector::InsideRoots(const std::string& target) const {
    for (const std::string& root : roots_) {
        if (target.compare(0, root.size(), root) == 0 &&
            (target.size() == root.size() || root == "/" || target[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

Collector::LinkChoice Collector::TakeLink(const std::string& source, const std::string& component,
                                          const std::string& name) {
    std::string target(4096, '\0');
    ssize_t length = readlink(source.c_str(), &target[0], target.size());
    if (length < 0 || (size_t)length >= target.size()) {
        // Gone or changed since it was listed: the stat that follows tells.
        return LinkChoice::kFollow;
    }
    target.resize((size_t)length);
    // The extractor's own rule, so that nothing stored here is refused
    // there; a target holding a zero byte cannot be a link's.
    const bool safe =
        target.find('\0') == std::string::npos && IsSafeLinkTarget(name.c_str(), target.c_str());
    // Whether its target exists or not, a link leading out of the packed
    // tree is told by where it leads.
    const LinkDestination destination = FindLinkDestination(source);
    const bool outside = !destination.path.empty() && !InsideRoots(destination.path);
    std::string why;
    std::string shown_target = Printable(target);
    if (outside) {
        shown_target = Printable(destination.path);
        why = "outside the paths given";
    } else if (!safe) {
        why = !target.empty() && target[0] == '/'
                  ? "an absolute target, which unsfx refuses"
                  : "a target that climbs out of where it stands, which unsfx refuses";
    }
    if (!why.empty()) {
        if (options_.follow_outside_links) {
            // Outside every path given is what the user asked to follow; a
            // dangling one is then told as such.
            if (outside || !destination.exists) return LinkChoice::kFollow;
            Note(Printable(source) + ": stored what it points to: a symbolic link to " +
                 shown_target + ", " + why);
            return LinkChoice::kFollow;
        }
        // The same words as for a link followed outside the tree.
        Warn(Printable(source) + ": skipped: a symbolic link to " + shown_target + ", " + why +
             (outside ? " (--follow-outside-links follows it)"
                      : " (--follow-outside-links stores what it points to)"));
        return LinkChoice::kSkipped;
    }
    // Inside the tree, or dangling, or a loop: kept as it is, as tar does.
    if (!CheckName(source, component, name)) return LinkChoice::kSkipped;
    if (listed_.count(name)) {
        Warn(Printable(source) + ": skipped: the name " + ShownName(name) + " is taken");
        return LinkChoice::kSkipped;
    }
    listed_[name] = entries_.size();
    PackEntry entry = {RECORD_LINK, name, source, 0};
    entry.target = target;
    // The link's own time (its bits mean nothing to the system).
    struct stat st;
    if (lstat(source.c_str(), &st) == 0) {
        SetAttributes(&entry, st);
        entry.mode = 0;
    }
    entries_.push_back(entry);
    return LinkChoice::kStored;
}

bool Collector::LeadsOutside(const std::string& source) {
    struct stat link;
    if (options_.follow_outside_links || lstat(source.c_str(), &link) != 0 ||
        !S_ISLNK(link.st_mode)) {
        return false;
    }
    const LinkDestination destination = FindLinkDestination(source);
    if (destination.path.empty() || InsideRoots(destination.path)) return false;
    Warn(Printable(source) + ": skipped: a symbolic link to " + Printable(destination.path) +
         ", outside the paths given (--follow-outside-links follows it)");
    return true;
}

void Collector::EnsureDirectory(const std::string& name) {
    if (listed_.count(name)) return;
    listed_[name] = entries_.size();
    entries_.push_back({ENTRY_DIRECTORY, name, {}, 0});
}

bool Collector::StatFollowing(const std::string& source, struct stat* st, bool given) {
    if (stat(source.c_str(), st) == 0) return true;
    int error = errno;
    struct stat link;
    if (lstat(source.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (error == ELOOP) {
            Warn(Printable(source) + ": skipped: a loop of symbolic links");
        } else {
            Warn(Printable(source) + ": skipped: a dangling symbolic link");
        }
        return false;
    }
    if (given || error != ENOENT) {
        Fail(Printable(source) + ": cannot be packed: " + strerror(error));
    } else {
        // Gone between listing its directory and looking at it.
        Warn(Printable(source) + ": skipped: it vanished while being listed");
    }
    return false;
}

void Collector::AddInput(const InputPath& input) {
    const std::string& path = input.path;
    if (path.empty()) {
        Fail("an empty path cannot be packed");
        return;
    }
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string component = path.substr(start, end - start);
        if (component == "..") {
            Fail(Printable(path) + ": cannot be packed: a path with a '..' component");
            return;
        }
        if (!component.empty() && component != ".") components.push_back(component);
        start = end + 1;
    }
    std::string relative;
    for (const std::string& component : components) {
        relative += (relative.empty() ? "" : "/") + component;
    }
    std::string source = relative.empty() ? "." : relative;
    source = path[0] == '/' ? "/" + relative : JoinPath(input.directory, source);
    if (!relative.empty() && excludes_.Matches(relative, [&] { return IsDirectory(source); })) {
        return;
    }
    struct stat st;
    if (!StatFollowing(source, &st, true) || LeftOut(source, st)) return;

    std::string name;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) name += '\\';
        name += components[i];
        if (i + 1 == components.size()) break;
        auto found = listed_.find(name);
        if (found != listed_.end()) {
            if (entries_[found->second].type == ENTRY_DIRECTORY) continue;
            Fail(Printable(path) + ": cannot be packed: the name " + ShownName(name) +
                 " above it is taken by a file");
            return;
        }
        if (!CheckName(path, components[i], name)) return;
        EnsureDirectory(name);
    }
    if (!components.empty() && !CheckName(path, components.back(), name)) return;
    if (name.empty() && !S_ISDIR(st.st_mode)) {
        Fail(Printable(path) + ": cannot be packed: a file needs a name");
        return;
    }
    // Said once, and only of a path that is packed.
    if (path[0] == '/' && !noted_leading_slash_) {
        Note("removing leading '/' from entry names");
        noted_leading_slash_ = true;
    }
    struct stat link;
    AddNode(source, name, relative, st, lstat(source.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
}

void Collector::AddNode(const std::string& source, const std::string& name,
                        const std::string& relative, const struct stat& st, bool via_link) {
    if (LeftOut(source, st)) return;
    if (S_ISREG(st.st_mode)) {
        auto found = listed_.find(name);
        if (found != listed_.end()) {
            const PackEntry& first = entries_[found->second];
            struct stat first_st;
            if (stat(first.source.c_str(), &first_st) != 0 || first_st.st_dev != st.st_dev ||
                first_st.st_ino != st.st_ino) {
                Warn(Printable(source) + ": skipped: the name " + ShownName(name) +
                     " is taken by " + Printable(first.source));
            }
            return;
        }
        // A file that cannot be opened is named now, with every other
        // such file, before anything is written.
        const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            Fail(Printable(source) + ": cannot be read: " + strerror(errno));
            return;
        }
        close(fd);
        listed_[name] = entries_.size();
        entries_.push_back({ENTRY_FILE, name, source, (uint64_t)st.st_size});
        PackEntry& entry = entries_.back();
        SetAttributes(&entry, st);
        entry.device = st.st_dev;
        entry.inode = st.st_ino;
        entry.via_link = via_link;
        return;
    }
    auto id = std::make_pair(st.st_dev, st.st_ino);
    if (std::find(open_directories_.begin(), open_directories_.end(), id) !=
        open_directories_.end()) {
        Warn(Printable(source) + ": skipped: a symbolic link loop back to a directory above it");
        return;
    }
    if (!name.empty()) {
        auto found = listed_.find(name);
        if (found != listed_.end() && entries_[found->second].type != ENTRY_DIRECTORY) {
            Warn(Printable(source) + ": skipped: the name " + ShownName(name) +
                 " is taken by a file");
            return;
        }
        EnsureDirectory(name);
        SetAttributes(&entries_[listed_[name]], st);
    }
    open_directories_.push_back(id);
    AddDirectoryContent(source, name, relative);
    open_directories_.pop_back();
}

void Collector::AddDirectoryContent(const std::string& source, const std::string& name,
                                    const std::string& relative) {
    DIR* dir = opendir(source.empty() ? "." : source.c_str());
    if (!dir) {
        Fail(Printable(source) + ": cannot be read: " + strerror(errno));
        return;
    }
    std::vector<std::string> children;
    errno = 0;
    while (struct dirent* item = readdir(dir)) {
        if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0) {
            children.push_back(item->d_name);
        }
        errno = 0;
    }
    int error = errno;
    closedir(dir);
    if (error != 0) {
        Fail(Printable(source) + ": cannot be read: " + strerror(error));
        return;
    }
    // Byte order, whatever order the file system lists them in.
    std::sort(children.begin(), children.end());
    for (const std::string& child : children) {
        std::string child_source = JoinPath(source, child);
        std::string child_name = name.empty() ? child : name + '\\' + child;
        std::string child_relative = relative.empty() ? child : relative + '/' + child;
        if (excludes_.Matches(child_relative, [&] { return IsDirectory(child_source); })) continue;
        struct stat st;
        const bool seen = lstat(child_source.c_str(), &st) == 0;
        const bool is_link = seen && S_ISLNK(st.st_mode);
        // What TakeLink lets through is either asked for (and then not
        // outside by LeadsOutside's measure) or gone since it was listed.
        if (is_link && options_.store_links &&
            TakeLink(child_source, child, child_name) != LinkChoice::kFollow) {
            continue;
        }
        // Anything but a link is what lstat saw; a link is followed, unless
        // it leads outside, which is told first, whether its target exists
        // or not.
        if ((!seen || is_link) &&
            (LeadsOutside(child_source) || !StatFollowing(child_source, &st, false))) {
            continue;
        }
        if (!CheckName(child_source, child, child_name)) continue;
        const auto id = std::make_pair(st.st_dev, st.st_ino);
        if (is_link && options_.windows_target &&
            std::find(open_directories_.begin(), open_directories_.end(), id) ==
                open_directories_.end()) {
            Note(Printable(child_source) +
                 ": stored what it points to: Windows programs make no links");
        }
        AddNode(child_source, child_name, child_relative, st, is_link);
    }
}

Collection Collector::Finish(bool looked) {
    if (looked && options_.windows_target) {
        std::map<std::string, const std::string*> folded;
        for (const PackEntry& entry : entries_) {
            auto inserted = folded.emplace(FoldCase(entry.name), &entry.name);
            if (!inserted.second) {
                Warn(ShownName(entry.name) + ": Windows takes this name and " +
                     ShownName(*inserted.first->second) + " as one (they differ only in case)");
            }
        }
    }
    for (const std::string& pattern : looked ? excludes_.Unmatched() : std::vector<std::string>()) {
        Warn("--exclude '" + Printable(pattern) + "' matched nothing");
    }
    Collection result;
    result.name_refused = name_refused_;
    result.entries = std::move(entries_);
    result.messages = std::move(messages_);
    result.failed = failed_;
    return result;
}

}  // namespace

uint64_t ArchiveSize(const std::vector<PackEntry>& entries) {
    uint64_t size = RECORD_HEADER_SIZE + CHECKSUM_PAYLOAD_SIZE + 1;
    for (const PackEntry& entry : entries) {
        const uint64_t name = entry.name.size();
        if (entry.type == RECORD_LINK) {
            size += RECORD_HEADER_SIZE + LINK_FIXED_SIZE + name + entry.target.size();
            continue;
        }
        size += EntryPrefixSize(entry.type, name) + entry.size;
        if (entry.has_attributes) size += RECORD_HEADER_SIZE + ATTRIBUTES_FIXED_SIZE + name;
    }
    return size;
}

Collection CollectEntries(const std::vector<InputPath>& inputs, const CollectOptions& options) {
    Collector collector(options);
    if (!collector.SetClamp()) return collector.Finish(false);
    for (const InputPath& input : inputs) collector.AddRoot(input);
    for (const InputPath& input : inputs) collector.AddInput(input);
    return collector.Finish();
}

}  // namespace tinysfx
