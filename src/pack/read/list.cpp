#include "pack/read/list.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "pack/input/names.h"
#include "pack/program_file.h"
#include "pack/progress.h"
#include "pack/read/archive_reader.h"
#include "pack/status.h"
#include "pack/stubs.h"
#include "pack/targets.h"
#include "pack/windows/manifest.h"
#include "pack/windows/pe_file.h"
#include "pack/windows/resource_tree.h"
#include "pack/windows/title.h"
#include "pack/windows/version_info.h"
#include "text/table.h"

namespace tinysfx {

int IsEmbeddedStub(const std::string& head, uint64_t prefix, const char** codec) {
    PeFile program;
    std::string why;
    const bool windows = ReadPeFile(head, &program, &why);
    for (const EmbeddedStub* stub = EmbeddedStubs(); stub->target; ++stub) {
        *codec = stub->codec;
        std::string expected(reinterpret_cast<const char*>(stub->data), stub->size);
        int kind = 1;
        PeFile pe;
        if (windows && ReadPeFile(expected, &pe, &why)) {
            if (pe.checksum_offset + 4 > head.size()) continue;
            expected.replace(pe.checksum_offset, 4, head, pe.checksum_offset, 4);
            if (head.compare(0, expected.size(), expected) != 0) {
                // The stub with the program's resources written into it.
                std::vector<Resource> resources;
                if (!ReadResources(head.substr(0, std::min<uint64_t>(head.size(), prefix)),
                                   &resources, &why) ||
                    !SetResources(&expected, resources, &why))
                    continue;
                expected.replace(pe.checksum_offset, 4, head, pe.checksum_offset, 4);
                kind = 2;
            }
        }
        if (prefix < expected.size() || prefix - expected.size() >= 4096 ||
            head.size() < expected.size())
            continue;
        if (head.compare(0, expected.size(), expected) == 0 &&
            head.find_first_not_of('\0', expected.size()) >= prefix) {
            return kind;
        }
    }
    return 0;
}

namespace {

// Whether the extractor built into this mksfx for `codec` archives reads
// an archive compressed (or not) as `result` is.
bool CodecReads(const char* codec, const ListResult& result) {
    if (!result.compressed) return true;
    return strcmp(codec, result.codec == CODEC_LZMA ? "lzma" : "zstd") == 0;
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
std::string DescribePrefix(const ListResult& result, uint64_t prefix) {
    const std::string& head = result.head;
    const std::string program = head.substr(0, std::min<uint64_t>(head.size(), prefix));
    const std::string target = ProgramTarget(program);
    const std::string machine = ProgramMachine(program);
    if (target.empty()) {
        return "in front of the archive: " + FormatBytes(prefix) +
               " that are not a program mksfx knows" +
               (machine.empty() ? "" : " (" + machine + ")");
    }
    const char* codec = "";
    const int embedded = IsEmbeddedStub(head, prefix, &codec);
    // A window program's (mksfx --gui) is "gui-" and its codec.
    const bool window = strncmp(codec, "gui-", 4) == 0;
    if (window) codec += 4;
    const std::string which = std::string(" (the ") + (window ? "window " : "") +
                              "extractor built into this mksfx for " +
                              (strcmp(codec, "store") == 0  ? "stored archives"
                               : strcmp(codec, "lzma") == 0 ? "LZMA archives"
                                                            : "Zstandard archives");
    const std::string cannot = embedded && !CodecReads(codec, result)
                                   ? ", which cannot read the way it is compressed"
                                   : "";
    return "in front of the archive: a " + target + " program (" + machine + "), " +
           FormatBytes(prefix) +
           (embedded == 1   ? which + cannot + ")"
            : embedded == 2 ? which + ", with resources of its own" + cannot + ")"
                            : "");
}

// What a Windows program in front of the archive says of itself: the
// rights its manifest asks for, its icon, its version information, a
// signature. None for another program.
std::vector<std::string> DescribeWindowsProgram(const std::string& head, uint64_t prefix) {
    std::vector<std::string> lines;
    const std::string program = head.substr(0, std::min<uint64_t>(head.size(), prefix));
    PeFile pe;
    std::vector<Resource> resources;
    std::string why;
    if (!ReadPeFile(program, &pe, &why)) return lines;
    if (!ReadResources(program, &resources, &why)) {
        lines.push_back("resources: cannot be read: " + why);
        return lines;
    }
    const Resource* manifest = nullptr;
    const Resource* group = nullptr;
    const Resource* version = nullptr;
    const Resource* strings = nullptr;
    for (const Resource& resource : resources) {
        if (!resource.type.is_id) continue;
        const Resource** slot =
            resource.type.id == kResourceManifest    ? &manifest
            : resource.type.id == kResourceGroupIcon ? &group
            : resource.type.id == kResourceVersion   ? &version
            : resource.type.id == kResourceString && resource.name.is_id && resource.name.id == 1
                ? &strings
                : nullptr;
        if (slot && !*slot) *slot = &resource;
    }
    if (pe.subsystem == kSubsystemWindows) {
        std::string title;
        if (strings) ReadTitleResource(strings->data, &title);
        lines.push_back("a window program, no console (--gui)" +
                        (title.empty() ? std::string(", its title its file's name")
                                       : ", titled " + QuotedWord(title)));
    }
    const std::string level = manifest ? ManifestLevel(manifest->data) : "";
    lines.push_back(
        !manifest ? "manifest: none (Windows takes a 32-bit program named like an installer for "
                    "one, and asks for administrator rights)"
        : level == "requireAdministrator"
            ? "manifest: asks for administrator rights when started (requireAdministrator)"
        : level == "asInvoker" ? "manifest: runs with the rights of whoever starts it (asInvoker)"
        : level == "highestAvailable"
            ? "manifest: runs with the highest rights its user has (highestAvailable)"
        : level.empty() ? "manifest: asks for no execution level"
                        : "manifest: asks for " + QuotedWord(level));
    if (group && group->data.size() >= 6) {
        const size_t count = (unsigned char)group->data[4] | (unsigned char)group->data[5] << 8;
        std::string sizes;
        for (size_t i = 0; i < count && 6 + 14 * i + 14 <= group->data.size(); ++i) {
            const unsigned width = (unsigned char)group->data[6 + 14 * i];
            const unsigned height = (unsigned char)group->data[6 + 14 * i + 1];
            sizes += (i ? ", " : "") + std::to_string(width ? width : 256) + "x" +
                     std::to_string(height ? height : 256);
        }
        lines.push_back("icon: " + CountOf(count, "image", "images") + " (" + sizes + ")");
    }
    VersionInfo info;
    if (version && ReadVersionResource(version->data, &info)) {
        std::string fields;
        for (const auto& [key, value] : info.strings) fields += " " + QuotedWord(key + "=" + value);
        lines.push_back("version information:" + (fields.empty() ? " no strings" : fields));
    }
    if (pe.certificate_size != 0) {
        lines.push_back("signed: a signature of " + FormatBytes(pe.certificate_size) +
                        " at its end (mksfx does not check it; osslsigncode verify does)");
    }
    return lines;
}

// One line of an enveloped archive's listing, the way `tar -tv` shows it:
// kind and permission bits, modification time (local), size, name, and a
// link's target. What the trailer does not say is shown as '?' or blank.
// A name in a listing line: escaped the same way whoever reads it, as
// tar's listing is.
std::string ShownName(const std::string& name) { return EscapedName(name); }

// A line of the table, in the extractor's own layout (text/table.h).
std::string TarLine(char kind, const ListedAttributes* attributes, uint64_t size,
                    const std::string& name, const std::string* target) {
    const TableFacts facts = {kind, attributes != nullptr, attributes ? attributes->mode & 0777 : 0,
                              size, attributes != nullptr, attributes ? attributes->seconds : 0};
    char start[TABLE_START_SIZE + 16];
    std::string line(start, TableLineStart(facts, start));
    line += ShownName(name);
    if (target) line += TABLE_LINK_ARROW + ShownName(*target);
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
    // The file's size, where it has one, for where damage is.
    struct stat st;
    const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Held until the trailer, whose records apply to them, has been read.
    std::vector<ListedEntry> entries;
    ListResult result =
        ReadArchive(source, [&entries](const ListedEntry& entry) { entries.push_back(entry); });
    int read_errno = errno;
    if (!from_stdin) close(fd);
    // Where it is cut short or damaged, as the extractor says it: "cut
    // short after N bytes", "damaged at byte N of M" (M: the file's size),
    // and what the damage is.
    std::string where;
    if (result.status == ListStatus::kDamaged || result.status == ListStatus::kCutShort) {
        char text[160];
        if (result.cut)
            snprintf(text, sizeof text, "cut short after %llu bytes",
                     (unsigned long long)result.damage_offset);
        else if (sized)
            snprintf(text, sizeof text, "damaged at byte %llu of %llu",
                     (unsigned long long)result.damage_offset, (unsigned long long)st.st_size);
        else
            snprintf(text, sizeof text, "damaged at byte %llu",
                     (unsigned long long)result.damage_offset);
        where = text;
        if (result.cut && !result.cut_in.empty())
            where += " (in the " + result.cut_in + " of an entry)";
        if (!result.cut) where += ": " + result.damage;
        if (result.read_error) where += std::string(": ") + strerror(read_errno);
    }
    if (result.status == ListStatus::kDamaged) {
        fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), where.c_str());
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
            fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), where.c_str());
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
    const char* codec = "";
    if (verify && result.envelope_offset > 0 &&
        IsEmbeddedStub(result.head, result.envelope_offset, &codec) && !CodecReads(codec, result)) {
        // Whole, but the program in front of it would call it damaged.
        fprintf(stderr,
                "mksfx: %s: the extractor in front of it, built into this mksfx for %s, cannot "
                "read the way it is compressed\n",
                shown.c_str(),
                strcmp(codec, "store") == 0  ? "stored archives only"
                : strcmp(codec, "lzma") == 0 ? "LZMA archives"
                                             : "Zstandard archives");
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
        if (prefix > 0) {
            printf("%s\n", DescribePrefix(result, prefix).c_str());
            for (const std::string& line : DescribeWindowsProgram(result.head, prefix))
                printf("%s\n", line.c_str());
        }
        // A compressed archive says how: the codec (and for Zstandard the
        // level its first frame tells), its bytes packed and unpacked.
        std::string compression;
        if (result.compressed) {
            compression =
                (result.codec == CODEC_LZMA
                     ? "; compressed with LZMA (--smallest)"
                     : "; compressed with Zstandard" +
                           (result.level < 0 ? "" : " at level " + std::to_string(result.level))) +
                ", " + FormatBytes(result.unpacked_bytes) + " in " +
                FormatBytes(result.packed_bytes);
        }
        printf("%s, %s%s, %s of data%s\n", CountOf(result.files, "file", "files").c_str(),
               CountOf(result.directories, "directory", "directories").c_str(), links.c_str(),
               FormatBytes(result.data_bytes).c_str(), compression.c_str());
        // A bare compressed archive: which extractors hold the window its
        // data needs (a decoder's slack aside, which is far below 1 MiB).
        if (result.compressed && prefix == 0) {
            std::vector<std::string> short_of;
            for (size_t i = 0; i < kTargetCount; ++i)
                if (result.window > (size_t{1} << kTargets[i].window_log) + (1 << 20))
                    short_of.push_back(kTargets[i].name);
            std::string those;
            for (size_t i = 0; i < short_of.size(); ++i)
                those += (i == 0 ? "" : i + 1 == short_of.size() ? " and " : ", ") + short_of[i];
            printf("its data needs a window of %s: %s\n", FormatBytes(result.window).c_str(),
                   short_of.empty()
                       ? "every extractor reads it"
                       : ("the extractors of " + those + " do not read it (mksfx --archive " +
                          "--target with one of them makes one that every extractor reads)")
                             .c_str());
        }
        // What the program does beyond unpacking, as mksfx was told it:
        // the destination as written, the words as --run takes them.
        if (result.program_options & PROGRAM_OPTION_TEMPORARY)
            printf(
                "unpacks into a new temporary folder of its own, removed after the setup "
                "command (--temp)\n");
        if (!result.destination.empty())
            printf("unpacks by default into %s\n", Shown(QuoteWord(result.destination)).c_str());
        if (!result.setup.empty())
            printf("then runs %s in it (--run)\n", Shown(JoinCommand(result.setup)).c_str());
        if (result.program_options & PROGRAM_OPTION_ADMIN)
            printf("asks for elevation when it starts (--admin)\n");
        // The licence as a terminal shows it, line by line.
        if (!result.licence.empty()) {
            printf(
                "asks the receiver to accept this licence before it writes anything "
                "(--license):\n");
            const std::string& text = result.licence;
            std::vector<char> shown(text.size() + 1);
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                ShowLineForTerminal(text.data() + at, end - at, shown.data(), shown.size());
                printf("%s%s\n", shown[0] ? "  " : "", shown.data());
                at = end + 1;
            }
        }
    }
    return fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

}  // namespace tinysfx
