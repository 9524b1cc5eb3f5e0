#include "pack/list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "archive/envelope.h"
#include "archive/format.h"
#include "pack/archive_reader.h"
#include "pack/names.h"
#include "pack/program_file.h"
#include "pack/progress.h"
#include "pack/status.h"
#include "pack/stubs.h"

namespace tinysfx {
namespace {

// Whether the `prefix` bytes before the signature, of which `head` holds
// the first, are one of this mksfx's own extractors with the zero padding
// mksfx puts after it.
bool IsEmbeddedStub(const std::string& head, uint64_t prefix) {
    for (size_t i = 0; i < kKnownTargetCount; ++i) {
        const EmbeddedStub* stub = FindEmbeddedStub(kKnownTargets[i]);
        if (!stub || prefix < stub->size || prefix - stub->size >= 4096 || head.size() < stub->size)
            continue;
        if (head.compare(0, stub->size,
                         std::string(reinterpret_cast<const char*>(stub->data), stub->size)) == 0 &&
            head.find_first_not_of('\0', stub->size) >= prefix) {
            return true;
        }
    }
    return false;
}

// A word as sh would take it back: as it is when nothing in it is special,
// otherwise in single quotes; what a terminal would act on is escaped.
std::string QuotedWord(const std::string& word) {
    const std::string shown = Printable(word);
    bool plain = !shown.empty();
    for (unsigned char c : shown)
        if (!isalnum(c) && !strchr("%+,-./:=@_", c) && c < 0x80) plain = false;
    if (plain) return shown;
    std::string quoted = "'";
    for (char c : shown) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What stands in front of the archive, for the summary.
std::string DescribePrefix(const std::string& head, uint64_t prefix) {
    const std::string target =
        ProgramTarget(head.substr(0, std::min<uint64_t>(head.size(), prefix)));
    if (target.empty()) {
        return "in front of the archive: " + FormatBytes(prefix) +
               " that are not a program mksfx knows";
    }
    return "in front of the archive: a " + target + " program, " + FormatBytes(prefix) +
           (IsEmbeddedStub(head, prefix) ? " (the extractor built into this mksfx)" : "");
}

// One line of an enveloped archive's listing, the way `tar -tv` shows it:
// kind and permission bits, modification time (local), size, name, and a
// link's target. What the trailer does not say is shown as '?' or blank.
// A name in a listing line: as unsfx's listing lines show it, or on a
// terminal as unsfx shows a person.
std::string ShownName(const std::string& name) {
    static const bool terminal = isatty(STDOUT_FILENO);
    return terminal ? TerminalName(name) : ListedName(name);
}

std::string TarLine(char kind, const ListedAttributes* attributes, uint64_t size,
                    const std::string& name, const std::string* target) {
    std::string mode(1, kind);
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        if (kind == 'l') {
            mode += letters[bit];
        } else if (!attributes) {
            mode += '?';
        } else {
            mode += (attributes->mode & (0400u >> bit)) ? letters[bit] : '-';
        }
    }
    char when[32] = "                ";
    if (attributes) {
        const time_t seconds = (time_t)attributes->seconds;
        struct tm local;
        if (localtime_r(&seconds, &local) == nullptr ||
            strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local) == 0) {
            snprintf(when, sizeof when, "%16s", "?");
        }
    }
    char head[96];
    snprintf(head, sizeof head, "%s  %s %10llu ", mode.c_str(), when, (unsigned long long)size);
    std::string line = head + ShownName(name);
    if (target) line += " -> " + ShownName(*target);
    return line;
}

}  // namespace

int ListArchive(const std::string& file, bool quiet, bool verify) {
    const bool from_stdin = file == "-";
    int fd = from_stdin ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string shown = from_stdin ? "standard input" : Printable(file);
    if (fd < 0) {
        fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), strerror(errno));
        return kExitNoArchive;
    }
    FdSource source(fd);
    // Held until the trailer, whose records apply to them, has been read.
    std::vector<ListedEntry> entries;
    ListResult result =
        ReadArchive(source, [&entries](const ListedEntry& entry) { entries.push_back(entry); });
    int read_errno = errno;
    if (!from_stdin) close(fd);
    if (result.status == ListStatus::kDamaged) {
        fprintf(stderr, "mksfx: %s: damaged: %s (at byte %llu)%s%s\n", shown.c_str(),
                result.damage.c_str(), (unsigned long long)result.damage_offset,
                result.read_error ? ": " : "", result.read_error ? strerror(read_errno) : "");
        return kExitCutShort;
    }
    if (!verify && result.status != ListStatus::kNoArchive) {
        if (result.enveloped) {
            // Entries' records and links' records apart: a link may have
            // the name of no entry.
            std::map<std::string, const ListedAttributes*> attributes, link_times;
            for (const ListedAttributes& record : result.attributes) {
                ((record.mode & MODE_KIND_MASK) == MODE_LINK ? link_times
                                                             : attributes)[record.name] = &record;
            }
            for (const ListedEntry& entry : entries) {
                auto found = attributes.find(entry.name);
                printf("%s\n", TarLine(entry.type == ENTRY_FILE ? '-' : 'd',
                                       found == attributes.end() ? nullptr : found->second,
                                       entry.size, entry.name, nullptr)
                                   .c_str());
            }
            for (const ListedLink& link : result.links) {
                auto found = link_times.find(link.name);
                printf("%s\n", TarLine('l', found == link_times.end() ? nullptr : found->second, 0,
                                       link.name, &link.target)
                                   .c_str());
            }
        } else {
            for (const ListedEntry& entry : entries) {
                printf("%c %12llu %s\n", entry.type, (unsigned long long)entry.size,
                       ShownName(entry.name).c_str());
            }
        }
    }
    fflush(stdout);
    switch (result.status) {
        case ListStatus::kNoArchive:
            if (result.read_error) {
                fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), strerror(read_errno));
            } else {
                fprintf(stderr, "mksfx: %s: no archive in it (no signature found)\n",
                        shown.c_str());
            }
            return kExitNoArchive;
        case ListStatus::kCutShort:
            fprintf(stderr, "mksfx: %s: the archive is cut short in the %s of an entry%s%s\n",
                    shown.c_str(), result.cut_in.c_str(), result.read_error ? ": " : "",
                    result.read_error ? strerror(read_errno) : "");
            return kExitCutShort;
        case ListStatus::kComplete:
        case ListStatus::kDamaged:
            break;
    }
    const std::string links =
        result.links.empty()
            ? ""
            : ", " + CountOf(result.links.size(), "symbolic link", "symbolic links");
    if (verify && !result.enveloped) {
        // mksfx writes none without one: a lost envelope is damage, and an
        // archive from another packer has nothing to check it with.
        fprintf(stderr,
                "mksfx: %s: not verified: the archive has no envelope (%s, %s), so no checksum "
                "to check it with; every archive mksfx writes has one\n",
                shown.c_str(), CountOf(result.files, "file", "files").c_str(),
                CountOf(result.directories, "directory", "directories").c_str());
        return kExitCutShort;
    }
    if (verify) {
        printf("%s: OK (%s, %s, %s, checksum ok)\n", shown.c_str(),
               CountOf(result.files, "file", "files").c_str(),
               CountOf(result.directories, "directory", "directories").c_str(),
               CountOf(result.links.size(), "link", "links").c_str());
    } else if (!quiet) {
        // The envelope's preamble (and program block) belong to the
        // archive, not to what stands in front of it.
        const uint64_t prefix = result.envelope_offset;
        if (prefix > 0) printf("%s\n", DescribePrefix(result.head, prefix).c_str());
        // A compressed archive says how: the codec (and for Zstandard the
        // level its first frame tells), its bytes packed and unpacked.
        std::string compression;
        if (result.compressed) {
            compression =
                (result.lzma
                     ? "; compressed with LZMA (--smallest)"
                     : "; compressed with Zstandard" +
                           (result.level < 0 ? "" : " at level " + std::to_string(result.level))) +
                ", " + FormatBytes(result.unpacked_bytes) + " in " +
                FormatBytes(result.packed_bytes);
        }
        printf("%s, %s%s, %s of data%s\n", CountOf(result.files, "file", "files").c_str(),
               CountOf(result.directories, "directory", "directories").c_str(), links.c_str(),
               FormatBytes(result.data_bytes).c_str(), compression.c_str());
        // What the program does beyond unpacking, as mksfx was told it.
        if (!result.destination.empty())
            printf("unpacks by default into %s\n", QuotedWord(result.destination).c_str());
        if (!result.setup.empty()) {
            std::string command;
            for (const std::string& word : result.setup)
                command += (command.empty() ? "" : " ") + QuotedWord(word);
            printf("then runs %s in it (--run)\n", command.c_str());
        }
    }
    return fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

}  // namespace tinysfx
