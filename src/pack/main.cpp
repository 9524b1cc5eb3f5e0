// mksfx: packs files and directories into an archive or a self-extracting
// program, and lists archives.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/format.h"
#include "pack/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/collect.h"
#include "pack/names.h"
#include "pack/output.h"
#include "pack/progress.h"
#include "pack/stubs.h"

#ifndef TINYSFX_HOST_TARGET
#define TINYSFX_HOST_TARGET "linux-x86_64"
#endif
#ifndef TINYSFX_VERSION
#define TINYSFX_VERSION "0.0.0"
#endif

namespace tinysfx {
namespace {

const int kExitDone = 0;
const int kExitUsage = 1;
const int kExitFailed = 2;

const uint64_t kSequentialAdviceMinimum = 1 << 20;

const char kUsage[] =
    "usage: mksfx -o OUTPUT [--target TARGET | --stub FILE | --archive] [-C DIR]\n"
    "             [--exclude GLOB]... [--follow-outside-links] [-q | -v] PATH...\n"
    "       mksfx --list FILE\n"
    "       mksfx --targets | --help | --version\n";

const char kHelp[] =
    "\n"
    "Packs each PATH (a directory with all it holds) into a self-extracting program\n"
    "that unpacks them below its first argument, or the current directory.\n"
    "\n"
    "  -o, --output OUTPUT  where to write; \"-\" is standard output. A file appears\n"
    "                       whole or not at all; a symbolic link is followed and\n"
    "                       the file it leads to is written so. A device or FIFO\n"
    "                       is written into directly (a failure leaves it partly\n"
    "                       written).\n"
    "  --target TARGET      the system the program runs on: linux-x86_64,\n"
    "                       windows-i686 or windows-x86_64 (default: this one, " TINYSFX_HOST_TARGET
    ")\n"
    "  --stub FILE          put this extractor program in front instead\n"
    "  --archive            write the bare archive, no program in front\n"
    "  -C, --directory DIR  take the PATHs that follow from DIR\n"
    "  --exclude GLOB       leave out what matches GLOB (a whole path below a PATH,\n"
    "                       or any tail of it, such as a file name)\n"
    "  --follow-outside-links\n"
    "                       follow symbolic links inside a PATH that lead outside\n"
    "                       every PATH given too (by default such a link is left\n"
    "                       out with a warning)\n"
    "  -q, --quiet          print nothing but errors\n"
    "  -v, --verbose        name each entry as it is written\n"
    "  --list FILE          list the archive in FILE (\"-\": standard input), which\n"
    "                       may be a self-extracting program\n"
    "  --targets            tell which targets this mksfx has extractors for\n"
    "\n"
    "Exit status: 0 done (warnings allowed), 1 wrong usage, 2 an input could not be\n"
    "packed (nothing written). --list: 0 listed, 1 no archive, 2 cut short.\n";

struct Options {
    enum Mode { kPack, kList, kTargets, kHelp, kVersion } mode = kPack;
    std::string output;
    bool has_output = false;
    std::string target;
    std::string stub_file;
    bool archive_only = false;
    int kinds = 0;  // how many of --target, --stub, --archive
    std::vector<InputPath> inputs;
    std::vector<std::string> excludes;
    bool quiet = false;
    bool verbose = false;
    bool follow_outside_links = false;
    std::string list_file;
    int modes = 0;  // how many of --list, --targets
};

int UsageError(const std::string& message) {
    fprintf(stderr, "mksfx: %s\n%sTry 'mksfx --help' for more information.\n", message.c_str(),
            kUsage);
    return kExitUsage;
}

// "1 file", "2 files"
std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Parses the command line; returns -1 to go on, or an exit status.
int ParseArguments(int argc, char** argv, Options* options) {
    std::string directory;
    bool only_paths = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_paths || arg.empty() || arg[0] != '-' || arg == "-") {
            options->inputs.push_back({directory, arg});
            continue;
        }
        if (arg == "--") {
            only_paths = true;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        if (arg.compare(0, 2, "--") == 0) {
            size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                has_value = true;
            }
        } else if (arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'C')) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            has_value = true;
        }
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        const bool wants_value = name == "-o" || name == "--output" || name == "--target" ||
                                 name == "--stub" || name == "-C" || name == "--directory" ||
                                 name == "--exclude" || name == "--list";
        if (wants_value) {
            if (!take_value()) return UsageError("option " + name + " needs a value");
        } else if (has_value) {
            return UsageError("option " + name + " takes no value");
        }
        if (name == "-h" || name == "--help") {
            options->mode = Options::kHelp;
            return -1;
        } else if (name == "-V" || name == "--version") {
            options->mode = Options::kVersion;
            return -1;
        } else if (name == "-o" || name == "--output") {
            if (options->has_output) return UsageError("more than one output");
            if (value.empty()) return UsageError("an empty output name");
            options->output = value;
            options->has_output = true;
        } else if (name == "--target") {
            options->target = value;
            ++options->kinds;
        } else if (name == "--stub") {
            options->stub_file = value;
            ++options->kinds;
        } else if (name == "--archive") {
            options->archive_only = true;
            ++options->kinds;
        } else if (name == "-C" || name == "--directory") {
            if (value.empty()) return UsageError("an empty directory name for " + name);
            // Like tar: each -C is taken from where the one before it led.
            directory = (value[0] == '/' || directory.empty()) ? value : directory + "/" + value;
        } else if (name == "--exclude") {
            options->excludes.push_back(value);
        } else if (name == "--follow-outside-links") {
            options->follow_outside_links = true;
        } else if (name == "-q" || name == "--quiet") {
            options->quiet = true;
        } else if (name == "-v" || name == "--verbose") {
            options->verbose = true;
        } else if (name == "--list") {
            options->mode = Options::kList;
            options->list_file = value;
            ++options->modes;
        } else if (name == "--targets") {
            options->mode = Options::kTargets;
            ++options->modes;
        } else {
            return UsageError("unknown option " + name);
        }
    }
    if (options->quiet && options->verbose) return UsageError("-q and -v do not go together");
    if (options->modes > 1) return UsageError("only one of --list and --targets, once");
    const bool packing_options = options->has_output || options->kinds > 0 ||
                                 !options->inputs.empty() || !options->excludes.empty();
    if (options->mode == Options::kTargets) {
        if (packing_options || options->quiet || options->verbose) {
            return UsageError("--targets takes no other arguments");
        }
        return -1;
    }
    if (options->mode == Options::kList) {
        if (packing_options) return UsageError("--list takes one FILE and no packing options");
        return -1;
    }
    if (!options->has_output) return UsageError("no output given (-o OUTPUT)");
    if (options->inputs.empty()) return UsageError("no PATH to pack");
    if (options->kinds > 1) return UsageError("--target, --stub and --archive exclude each other");
    if (!options->target.empty()) {
        bool known = false;
        for (size_t i = 0; i < kKnownTargetCount; ++i) known |= options->target == kKnownTargets[i];
        if (!known) {
            return UsageError("unknown target '" + options->target +
                              "' (linux-x86_64, windows-i686 or windows-x86_64)");
        }
    }
    return -1;
}

int PrintTargets() {
    for (size_t i = 0; i < kKnownTargetCount; ++i) {
        const char* target = kKnownTargets[i];
        const EmbeddedStub* stub = FindEmbeddedStub(target);
        const bool host = strcmp(target, TINYSFX_HOST_TARGET) == 0;
        if (stub) {
            printf("%-16s built in, %zu bytes%s\n", target, stub->size, host ? " (host)" : "");
        } else {
            printf("%-16s missing: its extractor was not built with this mksfx%s\n", target,
                   host ? " (host)" : "");
        }
    }
    return kExitDone;
}

int List(const Options& options) {
    const bool from_stdin = options.list_file == "-";
    int fd = from_stdin ? STDIN_FILENO : open(options.list_file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string shown = from_stdin ? "standard input" : Printable(options.list_file);
    if (fd < 0) {
        fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), strerror(errno));
        return 1;
    }
    FdSource source(fd);
    ListResult result = ReadArchive(source, [](const ListedEntry& entry) {
        printf("%c %12llu %s\n", entry.type, (unsigned long long)entry.size,
               ListedName(entry.name).c_str());
    });
    int read_errno = errno;
    if (!from_stdin) close(fd);
    fflush(stdout);
    switch (result.status) {
        case ListStatus::kNoArchive:
            if (result.read_error) {
                fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), strerror(read_errno));
            } else {
                fprintf(stderr, "mksfx: %s: no archive in it (no signature found)\n",
                        shown.c_str());
            }
            return 1;
        case ListStatus::kCutShort:
            fprintf(stderr, "mksfx: %s: the archive is cut short in the %s of an entry%s%s\n",
                    shown.c_str(), result.cut_in.c_str(), result.read_error ? ": " : "",
                    result.read_error ? strerror(read_errno) : "");
            return 2;
        case ListStatus::kComplete:
            break;
    }
    if (!options.quiet) {
        printf("%s, %s, %s of data\n", Count(result.files, "file", "files").c_str(),
               Count(result.directories, "directory", "directories").c_str(),
               FormatBytes(result.data_bytes).c_str());
    }
    return fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// unsfx reads a program in whole buffers from its start and moves the rest
// of a large file's data inside the kernel. The kernel copies page to page
// when the data begins on a page boundary of the program; otherwise it splits
// every page in two, which takes about 1.4 times as long on Linux. So a
// self-extracting program gets zero bytes between the stub and the
// signature, fewer than a page, that put the data of its largest file (of
// 1 MiB or more) on a page boundary.
const uint64_t kAlignedFileMinimum = 1 << 20;
const uint64_t kPageSize = 4096;

uint64_t AlignmentPadding(uint64_t stub_size, const std::vector<PackEntry>& entries) {
    uint64_t offset = 4, largest = 0, largest_offset = 0;  // after the signature
    for (const PackEntry& entry : entries) {
        offset += ENTRY_HEADER_SIZE + entry.name.size();
        if (entry.type != ENTRY_FILE) continue;
        offset += ENTRY_SIZE_FIELD;
        if (entry.size > largest) {
            largest = entry.size;
            largest_offset = offset;
        }
        offset += entry.size;
    }
    if (largest < kAlignedFileMinimum) return 0;
    return (kPageSize - (stub_size + largest_offset) % kPageSize) % kPageSize;
}

// Writes every entry after the stub; false with a message on failure.
bool WriteEntries(const Options& options, const std::vector<PackEntry>& entries, OutputFile* out,
                  const std::string& shown_output) {
    uint64_t total = 0;
    for (const PackEntry& entry : entries) total += entry.size;
    Progress progress(total, !options.quiet && !options.verbose && isatty(STDERR_FILENO));
    auto advance = [&progress](uint64_t bytes) { progress.Advance(bytes); };
    auto fail = [&](const std::string& message) {
        progress.Finish();
        fprintf(stderr, "mksfx: %s\n", message.c_str());
        return false;
    };
    ArchiveWriter writer(*out);
    if (!writer.WriteSignature()) return fail(shown_output + ": " + out->error());
    for (const PackEntry& entry : entries) {
        if (options.verbose) {
            fprintf(stderr, "%c %12llu %s\n", entry.type, (unsigned long long)entry.size,
                    ListedName(entry.name).c_str());
        }
        if (entry.type == ENTRY_DIRECTORY) {
            if (!writer.WriteDirectory(entry.name)) return fail(shown_output + ": " + out->error());
            continue;
        }
        const std::string shown = Printable(entry.source);
        int fd = open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail(shown + ": cannot be read: " + strerror(errno));
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != entry.size) {
            close(fd);
            return fail(shown +
                        ": changed while it was packed (its size or kind is not what "
                        "it was when listed)");
        }
        // Larger read-ahead pays for large files only.
        if (entry.size >= kSequentialAdviceMinimum) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (!writer.WriteFileHeader(entry.name, entry.size)) {
            close(fd);
            return fail(shown_output + ": " + out->error());
        }
        CopyResult copied = out->CopyFrom(fd, entry.size, advance);
        close(fd);
        switch (copied) {
            case CopyResult::kOk:
                break;
            case CopyResult::kShrank:
                return fail(shown + ": shrank while it was packed; its size must not change");
            case CopyResult::kGrew:
                return fail(shown + ": grew while it was packed; its size must not change");
            case CopyResult::kReadError:
                return fail(shown + ": cannot be read: " + out->error());
            case CopyResult::kWriteError:
                return fail(shown_output + ": " + out->error());
        }
    }
    progress.Finish();
    if (!writer.WriteEndMark()) return fail(shown_output + ": " + out->error());
    return true;
}

int Pack(const Options& options) {
    const std::string shown_output =
        options.output == "-" ? "standard output" : Printable(options.output);
    std::string stub_file_bytes;
    const unsigned char* stub = nullptr;
    size_t stub_size = 0;
    bool windows_target = false;
    std::string kind = "archive";
    if (!options.stub_file.empty()) {
        if (!ReadWholeFile(options.stub_file, &stub_file_bytes)) {
            return UsageError("cannot read the stub " + Printable(options.stub_file) + ": " +
                              strerror(errno));
        }
        stub = reinterpret_cast<const unsigned char*>(stub_file_bytes.data());
        stub_size = stub_file_bytes.size();
        windows_target = stub_file_bytes.compare(0, 2, "MZ") == 0;
        kind = "self-extracting program (stub " + Printable(options.stub_file) + ")";
    } else if (!options.archive_only) {
        const std::string target = options.target.empty() ? TINYSFX_HOST_TARGET : options.target;
        const EmbeddedStub* embedded = FindEmbeddedStub(target.c_str());
        if (!embedded) {
            fprintf(stderr,
                    "mksfx: this mksfx has no extractor for %s (see mksfx --targets); "
                    "use --stub FILE or --archive\n",
                    target.c_str());
            return kExitUsage;
        }
        stub = embedded->data;
        stub_size = embedded->size;
        windows_target = target.compare(0, 8, "windows-") == 0;
        kind = target + " self-extracting program";
    }
    if (stub) {
        size_t at =
            FindSignatureBytes(std::string_view(reinterpret_cast<const char*>(stub), stub_size));
        if (at != std::string_view::npos) {
            fprintf(stderr,
                    "mksfx: refusing the stub %s: it holds an archive signature at byte %zu, "
                    "where the extractor would take its own bytes for the archive\n",
                    options.stub_file.empty() ? "built in" : Printable(options.stub_file).c_str(),
                    at);
            return kExitUsage;
        }
    }
    if (options.output == "-" && isatty(STDOUT_FILENO)) {
        return UsageError("refusing to write binary output to a terminal");
    }

    CollectOptions collect;
    collect.excludes = options.excludes;
    collect.follow_outside_links = options.follow_outside_links;
    collect.windows_target = windows_target;
    struct stat existing;
    if (options.output != "-" && stat(options.output.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode)) {
        collect.skip.push_back({existing.st_dev, existing.st_ino});
    }
    Collection collection = CollectEntries(options.inputs, collect);
    for (const Diagnostic& message : collection.messages) {
        if (message.level == Diagnostic::kError) {
            fprintf(stderr, "mksfx: error: %s\n", message.text.c_str());
        } else if (!options.quiet) {
            fprintf(stderr, "mksfx: %s%s\n",
                    message.level == Diagnostic::kWarning ? "warning: " : "", message.text.c_str());
        }
    }
    if (collection.failed) {
        fprintf(stderr, "mksfx: nothing written\n");
        return kExitFailed;
    }

    InstallCleanupHandlers();
    // A full pipe's reader gone, or a file size limit reached, must end in
    // a failed write that is reported and cleaned up after, not in death by
    // a signal that leaves the temporary file behind.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    OutputFile out;
    if (!out.Open(options.output)) {
        fprintf(stderr, "mksfx: %s: %s\n", shown_output.c_str(), out.error().c_str());
        return kExitFailed;
    }
    // Windows extractors copy through their buffer: alignment gains nothing.
    const std::string padding(
        stub && !windows_target ? AlignmentPadding(stub_size, collection.entries) : 0, '\0');
    if (stub && (!out.Write(stub, stub_size) || !out.Write(padding.data(), padding.size()))) {
        fprintf(stderr, "mksfx: %s: %s\n", shown_output.c_str(), out.error().c_str());
        out.Abandon();
        return kExitFailed;
    }
    if (!WriteEntries(options, collection.entries, &out, shown_output)) {
        out.Abandon();
        if (!out.direct()) {
            fprintf(stderr, "mksfx: %s not written\n", shown_output.c_str());
        } else if (options.output != "-") {
            fprintf(stderr, "mksfx: %s is incomplete: a device or FIFO is written in place\n",
                    shown_output.c_str());
        }
        return kExitFailed;
    }
    if (!out.Commit(stub ? 0777 : 0666)) {
        fprintf(stderr, "mksfx: %s: %s\n", shown_output.c_str(), out.error().c_str());
        out.Abandon();
        return kExitFailed;
    }
    if (!options.quiet && (options.verbose || isatty(STDERR_FILENO))) {
        uint64_t files = 0, directories = 0, data = 0;
        for (const PackEntry& entry : collection.entries) {
            (entry.type == ENTRY_FILE ? files : directories) += 1;
            data += entry.size;
        }
        fprintf(stderr, "mksfx: wrote %s: %s, %s, %s, %s of data, %s in all\n",
                shown_output.c_str(), kind.c_str(), Count(files, "file", "files").c_str(),
                Count(directories, "directory", "directories").c_str(), FormatBytes(data).c_str(),
                FormatBytes(out.bytes_written()).c_str());
    }
    return kExitDone;
}

}  // namespace
}  // namespace tinysfx

int main(int argc, char** argv) {
    using namespace tinysfx;
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status >= 0) return status;
    switch (options.mode) {
        case Options::kHelp:
            printf("%s%s", kUsage, kHelp);
            return kExitDone;
        case Options::kVersion:
            printf("mksfx (tinysfx) %s\n", TINYSFX_VERSION);
            return kExitDone;
        case Options::kTargets:
            return PrintTargets();
        case Options::kList:
            return List(options);
        case Options::kPack:
            break;
    }
    return Pack(options);
}
