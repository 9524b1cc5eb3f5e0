#include "pack/pack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/envelope.h"
#include "archive/format.h"
#include "pack/encode/compress.h"
#include "pack/encode/executables.h"
#include "pack/input/collect.h"
#include "pack/input/names.h"
#include "pack/input/order.h"
#include "pack/progress.h"
#include "pack/status.h"
#include "pack/targets.h"
#include "pack/windows/pe_file.h"
#include "pack/write/archive_writer.h"
#include "pack/write/output.h"
#include "text/batch_words.h"

namespace tinysfx {
namespace {

const uint64_t kSequentialAdviceMinimum = 1 << 20;

// Appends exactly `size` bytes from `fd` to `sink`, reading on from its
// offset, and makes sure the file holds no more.
CopyResult CopyInto(ByteSink* sink, int fd, uint64_t size,
                    const std::function<void(uint64_t)>& progress, std::string* error) {
    static std::vector<char> buffer(1 << 20);
    uint64_t done = 0;
    while (done < size) {
        const size_t want = (size_t)std::min<uint64_t>(buffer.size(), size - done);
        ssize_t n = read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = strerror(errno);
            return CopyResult::kReadError;
        }
        if (n == 0) return CopyResult::kShrank;
        if (!sink->Write(buffer.data(), (size_t)n)) return CopyResult::kWriteError;
        done += (uint64_t)n;
        progress((uint64_t)n);
    }
    char extra;
    for (;;) {
        ssize_t n = read(fd, &extra, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = strerror(errno);
            return CopyResult::kReadError;
        }
        return n == 0 ? CopyResult::kOk : CopyResult::kGrew;
    }
}

// The program block of a program of `entries` made as `options` ask, whose
// compressed data asks for a window of at most `window` bytes (0: stored).
ArchiveWriter::ProgramBlock ProgramBlockOf(const Options& options,
                                           const std::vector<PackEntry>& entries, uint64_t window) {
    ArchiveWriter::ProgramBlock block;
    block.window = window;
    for (const PackEntry& entry : entries) {
        if (entry.type == ENTRY_FILE) {
            ++block.files;
            block.data_bytes += entry.size;
            block.blocks += (entry.size + 4095) / 4096 * 4096;
        } else {
            ++(entry.type == ENTRY_DIRECTORY ? block.directories : block.links);
        }
    }
    block.destination = options.destination;
    block.setup = options.setup;
    block.options = (options.temporary ? PROGRAM_OPTION_TEMPORARY : 0) |
                    (options.admin ? PROGRAM_OPTION_ADMIN : 0);
    block.licence = options.licence;
    return block;
}

// Writes every entry after the stub; false with a message on failure. With
// `compressing`, the entries go through it (the envelope's start is written
// to `out` as it is).
bool WriteEntries(const Options& options, const Stub& stub, const std::vector<PackEntry>& entries,
                  OutputFile* out, CompressingSink* compressing, const std::string& shown_output) {
    uint64_t total = 0;
    for (const PackEntry& entry : entries) total += entry.size;
    // LZMA's encoders work behind the reading, on pieces of the archive:
    // the bar follows them, over the whole archive.
    const bool behind = compressing && options.smallest;
    Progress progress(behind ? ArchiveSize(entries) : total,
                      !options.quiet && !options.verbose && isatty(STDERR_FILENO));
    auto advance = [&progress, behind](uint64_t bytes) {
        if (!behind) progress.Advance(bytes);
    };
    uint64_t packed = 0;
    auto settled = [&progress, &packed](uint64_t bytes) {
        if (bytes > packed) progress.Advance(bytes - packed);
        packed = std::max(packed, bytes);
    };
    auto fail = [&](const std::string& message) {
        progress.Finish();
        fprintf(stderr, "mksfx: %s\n", message.c_str());
        return false;
    };
    ByteSink* body = out;
    if (compressing) body = compressing;
    auto write_failed = [&] {
        const bool compressor = compressing && !compressing->error().empty();
        return fail(shown_output + ": " + (compressor ? compressing->error() : out->error()));
    };
    CompressOptions settings;
    if (compressing) {
        settings.level = options.level;
        settings.workers = options.threads != 0 ? options.threads
                           : options.smallest   ? UsableCores()
                                                : (unsigned)sysconf(_SC_NPROCESSORS_ONLN);
        settings.memory = MemoryForEncoders();
        settings.content_size = ArchiveSize(entries);
        settings.window_log_max = stub.window_log_max;
        // For tests: a smaller cap on LZMA's dictionaries, so that a few MiB
        // make a stream of several pieces.
        const char* test_log = getenv("TINYSFX_TEST_DICTIONARY_LOG");
        if (options.smallest && test_log && atoi(test_log) >= 12 &&
            (unsigned)atoi(test_log) < settings.window_log_max)
            settings.window_log_max = (unsigned)atoi(test_log);
        settings.lzma = options.smallest;
        if (options.smallest) settings.runs = PlanLzmaRuns(entries);
    }
    const ArchiveWriter::ProgramBlock block =
        ProgramBlockOf(options, entries, compressing ? LargestWindow(settings) : 0);
    ArchiveWriter start(*out);
    const unsigned compression =
        !compressing ? 0 : PREAMBLE_FLAG_COMPRESSED | (options.smallest ? PREAMBLE_FLAG_LZMA : 0);
    if (!start.WriteEnvelopeStart(compression, &block)) return write_failed();
    if (compressing) {
        if (!compressing->Start(settings)) return write_failed();
        if (behind) compressing->SetProgress(settled);
        compressing->StartChecksum();
    }
    ArchiveWriter writer(*body);
    // A file that cannot be read, or is not what was listed, is named and
    // the run goes on checking the others, writing nothing more: one run
    // names every such file.
    bool file_failed = false;
    auto fail_file = [&](const std::string& message) {
        fail(message);
        file_failed = true;
    };
    for (const PackEntry& entry : entries) {
        if (options.verbose && !file_failed) {
            // Names as --list shows them.
            fprintf(stderr, "%c %12llu %s%s%s\n", entry.type, (unsigned long long)entry.size,
                    EscapedName(entry.name).c_str(), entry.type == RECORD_LINK ? " -> " : "",
                    entry.type == RECORD_LINK ? EscapedName(entry.target).c_str() : "");
        }
        // A link is a trailer record, written after every entry.
        if (entry.type == RECORD_LINK) continue;
        if (entry.type == ENTRY_DIRECTORY) {
            if (!file_failed && !writer.WriteDirectory(entry.name)) return write_failed();
            continue;
        }
        // Data that does not compress costs no time.
        const Packing packing = !entry.incompressible ? Packing::kCompressed
                                : entry.stored        ? Packing::kStored
                                                      : Packing::kFast;
        if (!file_failed && compressing && !compressing->SetPacking(packing)) return write_failed();
        const std::string shown = Printable(entry.source);
        // Only the file that was listed: never through a link swapped in
        // since (one that was listed and followed is followed again, to the
        // same file), never waiting on a FIFO swapped in.
        int fd = open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                (entry.via_link ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            fail_file(errno == ELOOP
                          ? shown + ": changed while it was packed (it is now a symbolic link)"
                          : shown + ": cannot be read: " + strerror(errno));
            continue;
        }
        struct stat st;
        const char* changed = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                                      st.st_dev != entry.device || st.st_ino != entry.inode
                                  ? "it is not the file that was listed"
                              : (uint64_t)st.st_size != entry.size
                                  ? "its size is not what it was when listed"
                                  : nullptr;
        if (changed) fail_file(shown + ": changed while it was packed (" + changed + ")");
        if (changed || file_failed) {
            close(fd);
            continue;
        }
        fcntl(fd, F_SETFL, 0);
        // Larger read-ahead pays for large files only.
        if (entry.size >= kSequentialAdviceMinimum) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (!writer.WriteFileHeader(entry.name, entry.size)) {
            close(fd);
            return write_failed();
        }
        std::string read_error;
        CopyResult copied = compressing
                                ? CopyInto(compressing, fd, entry.size, advance, &read_error)
                                : out->CopyFrom(fd, entry.size, advance);
        if (!compressing) read_error = out->error();
        close(fd);
        switch (copied) {
            case CopyResult::kOk:
                break;
            case CopyResult::kShrank:
                fail_file(shown + ": shrank while it was packed; its size must not change");
                break;
            case CopyResult::kGrew:
                fail_file(shown + ": grew while it was packed; its size must not change");
                break;
            case CopyResult::kReadError:
                fail_file(shown + ": cannot be read: " + read_error);
                break;
            case CopyResult::kWriteError:
                return write_failed();
        }
    }
    if (file_failed) return false;
    // LZMA's encoders may still be at work: the bar stays until they are
    // done.
    if (!behind) progress.Finish();
    std::vector<ArchiveWriter::Attributes> attributes;
    std::vector<ArchiveWriter::Link> links;
    for (const PackEntry& entry : entries) {
        if (entry.type == RECORD_LINK) {
            links.push_back(
                {entry.name, entry.target, entry.has_attributes, entry.seconds, entry.nanoseconds});
        } else if (entry.has_attributes) {
            attributes.push_back(
                {entry.type, entry.name, entry.mode, entry.seconds, entry.nanoseconds});
        }
    }
    if (!writer.WriteAttributeRecords(attributes, links) || !writer.WriteEnvelopeEnd() ||
        (compressing && !compressing->Finish()))
        return write_failed();
    progress.Finish();
    return true;
}

bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = (char)tolower((unsigned char)c);
    return tail == ".exe";
}

// Why the output's name does not fit the program: a Windows program must
// end in .exe to be started at all, and a Linux program named .exe was most
// likely meant for Windows (no --target given). Empty when it fits.
std::string NameMismatch(const std::string& output, const Stub& stub) {
    if (!stub.data || output == "-") return {};
    const bool exe = EndsWithExe(output);
    if (stub.windows && !exe) {
        return "a Windows program whose name does not end in .exe: Windows will not start it "
               "by that name";
    }
    if (!stub.windows && exe) {
        if (stub.target.empty()) return "named like a Windows program, but its stub is not one";
        return "named like a Windows program, but it is a " + stub.target + " program (--target " +
               TargetNames(true) + " makes one for Windows)";
    }
    return {};
}

}  // namespace

int Pack(const Options& options, const Stub& stub) {
    const std::string shown_output =
        options.output == "-" ? "standard output" : Printable(options.output);
    CollectOptions collect;
    collect.excludes = options.excludes;
    collect.follow_outside_links = options.follow_outside_links;
    collect.skip_unsafe_names = options.skip_unsafe_names;
    collect.windows_target = stub.windows;
    // Programs whose unsfx makes links, and bare archives.
    collect.store_links = stub.links;
    // The file the output replaces (or, on standard output, is written
    // into), told by its identity as tar tells it, is never packed: found
    // inside a PATH it is left out, and named as a PATH itself the run is
    // refused before anything is written, as writing the program would
    // destroy what it was to pack.
    struct stat existing;
    if ((options.output == "-" ? fstat(STDOUT_FILENO, &existing)
                               : stat(options.output.c_str(), &existing)) == 0 &&
        S_ISREG(existing.st_mode)) {
        collect.skip.push_back({existing.st_dev, existing.st_ino});
        for (const InputPath& input : options.inputs) {
            const std::string path =
                input.path.empty() || input.path[0] == '/' || input.directory.empty()
                    ? input.path
                    : input.directory + "/" + input.path;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || st.st_dev != existing.st_dev ||
                st.st_ino != existing.st_ino)
                continue;
            fprintf(stderr, "mksfx: %s: cannot be packed: it is %s itself; nothing written\n",
                    Printable(input.path).c_str(),
                    options.output == "-" ? "standard output, where the program goes,"
                                          : ("the output, " + shown_output + ",").c_str());
            return kExitUsage;
        }
    }
    const std::string mismatch = NameMismatch(options.output, stub);
    if (!mismatch.empty() && !options.quiet) {
        fprintf(stderr, "mksfx: warning: %s: %s\n", shown_output.c_str(), mismatch.c_str());
    }
    // The default destination, by the rule of the target's system; stored
    // as written, for its extractor to expand.
    const NameStyle style = stub.windows ? NAME_STYLE_WINDOWS : NAME_STYLE_POSIX;
    if (!options.destination.empty()) {
        const std::string why = DestinationError(options.destination, style);
        if (!why.empty()) {
            fprintf(stderr, "mksfx: --dest '%s': %s (the forms: %s)\n",
                    Shown(options.destination).c_str(), why.c_str(),
                    stub.windows ? "NAME, X:\\NAME, \\\\SERVER\\SHARE\\NAME, %VAR%\\NAME"
                                 : "NAME, /NAME, ~/NAME, $VAR/NAME, ${VAR}/NAME");
            return kExitUsage;
        }
        // Each folder the destination names, as an entry name is, for what
        // Windows cannot make.
        DestinationForm form;
        ParseDestination(options.destination.c_str(), style, &form);
        const std::string rest = options.destination.substr(form.rest_at);
        for (size_t start = 0; stub.windows && start < rest.size() && !options.quiet;) {
            const size_t end = std::min(rest.find_first_of("\\/", start), rest.size());
            const std::string component = rest.substr(start, end - start);
            const std::string warning = WindowsComponentWarning(component);
            if (!component.empty() && component != "." && !warning.empty())
                fprintf(
                    stderr,
                    "mksfx: warning: --dest '%s': Windows cannot hold the folder name %s (%s)\n",
                    Shown(options.destination).c_str(), Shown(component).c_str(), warning.c_str());
            start = end + 1;
        }
    }
    // The program block, counted as it is written (the counts are the
    // same size whatever they are).
    const size_t block_size =
        (EncodeProgramBlock(ProgramBlockOf(options, {}, options.store ? 0 : 1)).size() -
         PROGRAM_LENGTH_SIZE) /
        2;
    if (block_size > PROGRAM_CONTENT_MAX) {
        fprintf(stderr,
                "mksfx: --dest, --run and --license are too long together (%zu bytes, at most "
                "%u)\n",
                block_size, (unsigned)PROGRAM_CONTENT_MAX);
        return kExitUsage;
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
        fprintf(
            stderr, "mksfx: nothing written%s\n",
            collection.name_refused ? " (--skip-unsafe-names leaves such names out instead)" : "");
        return kExitFailed;
    }
    // The setup command starts a file the archive holds, which the
    // extractor of a Linux program can execute.
    if (!options.setup.empty()) {
        const std::string& path = options.setup[0];
        const PackEntry* found = nullptr;
        if (IsSafeEntryName(path.c_str(), style) && !IsDestinationName(path.c_str())) {
            for (const PackEntry& entry : collection.entries) {
                if (entry.type == ENTRY_FILE && SamePlace(entry.name, path)) found = &entry;
            }
        }
        const char* why = !found ? "is not a file the archive holds"
                          : !stub.windows && (found->mode & 0111) == 0
                              ? "is not executable (chmod +x it before packing)"
                              : nullptr;
        if (why) {
            fprintf(stderr, "mksfx: --run: %s %s; nothing written\n", Shown(path).c_str(), why);
            return kExitUsage;
        }
        // cmd.exe reads a batch file's words first: each must reach it as
        // it is, as the extractor checks the receiver's.
        for (size_t i = 1;
             stub.windows && IsBatchFileName(path.c_str()) && i < options.setup.size(); ++i) {
            if (FormOfBatchWord(options.setup[i].c_str()) != BATCH_WORD_CANNOT) continue;
            fprintf(stderr,
                    "mksfx: --run: cmd.exe would change the word %s on its way to the batch "
                    "file %s ('%%', '\"', a line end, or a backslash at the end of a word that "
                    "needs quotes); nothing written\n",
                    Shown(options.setup[i]).c_str(), Shown(path).c_str());
            return kExitUsage;
        }
    }
    return PackCollected(options, stub, collection);
}

int PackCollected(const Options& options, const Stub& stub, const Collection& collection) {
    const std::string shown_output =
        options.output == "-" ? "standard output" : Printable(options.output);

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
    // After any failure the output is taken back where it can be, and the
    // last line says what became of it.
    auto give_up = [&](bool say_why) {
        if (say_why) fprintf(stderr, "mksfx: %s: %s\n", shown_output.c_str(), out.error().c_str());
        out.Abandon();
        if (!out.direct()) {
            fprintf(stderr, "mksfx: %s not written\n", shown_output.c_str());
        } else if (options.output != "-") {
            fprintf(stderr, "mksfx: %s is incomplete: a device or FIFO is written in place\n",
                    shown_output.c_str());
        }
        return kExitFailed;
    };
    // A Windows program's checksum covers the whole file: its archive
    // too. It is summed as the file is written and set at the end; a
    // program written in place (a pipe) keeps its stub's.
    std::unique_ptr<PeChecksum> checksum;
    if (stub.data && stub.checksum_offset != 0) {
        checksum = std::make_unique<PeChecksum>(stub.checksum_offset);
        out.Observe([&checksum](const void* data, size_t size) { checksum->Add(data, size); });
    }
    if (stub.data && !out.Write(stub.data, stub.size)) return give_up(true);
    std::unique_ptr<CompressingSink> compressing;
    std::vector<PackEntry> entries = collection.entries;
    if (!options.store) {
        compressing = std::make_unique<CompressingSink>(out);
        MarkIncompressible(&entries);
        OrderForCompression(&entries);
        // Programs whose group packs smaller through a branch filter go
        // first, in a stream of their own; then files by what they are.
        if (options.smallest) {
            ClassifyForLzma(&entries, stub.window_log_max);
            OrderForCompression(&entries);
        }
    }
    if (!WriteEntries(options, stub, entries, &out, compressing.get(), shown_output))
        return give_up(false);
    if (checksum && !out.direct()) {
        unsigned char field[4];
        EncodeLe(checksum->Finish(), field, sizeof field);
        if (!out.Overwrite(stub.checksum_offset, field, sizeof field)) return give_up(true);
    }
    if (!out.Commit(stub.data ? 0777 : 0666)) return give_up(true);
    if (!options.quiet && (options.verbose || isatty(STDERR_FILENO))) {
        uint64_t files = 0, directories = 0, links = 0, data = 0;
        for (const PackEntry& entry : collection.entries) {
            (entry.type == ENTRY_FILE    ? files
             : entry.type == RECORD_LINK ? links
                                         : directories) += 1;
            data += entry.size;
        }
        const std::string shown_links =
            links == 0 ? "" : ", " + CountOf(links, "symbolic link", "symbolic links");
        fprintf(stderr, "mksfx: wrote %s: %s, %s, %s%s, %s of data, %s in all\n",
                shown_output.c_str(), stub.kind.c_str(), CountOf(files, "file", "files").c_str(),
                CountOf(directories, "directory", "directories").c_str(), shown_links.c_str(),
                FormatBytes(data).c_str(), FormatBytes(out.bytes_written()).c_str());
    }
    return kExitDone;
}

}  // namespace tinysfx
