#include "pack/extractor.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pack/command_line/help.h"
#include "pack/input/names.h"
#include "pack/program_file.h"
#include "pack/read/archive_reader.h"
#include "pack/read/list.h"
#include "pack/status.h"
#include "pack/stubs.h"
#include "pack/targets.h"
#include "pack/windows/icons.h"
#include "pack/windows/pe_file.h"
#include "pack/windows/stub_resources.h"
#include "pack/windows/title.h"
#include "pack/windows/version_info.h"

#ifndef TINYSFX_HOST_TARGET
#define TINYSFX_HOST_TARGET "linux-x86_64"
#endif

namespace tinysfx {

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

int ChooseStub(const Options& options, std::string* stub_file_bytes, Stub* stub) {
    stub->kind = "archive";
    if (!options.stub_file.empty()) {
        if (!ReadWholeFile(options.stub_file, stub_file_bytes)) {
            return UsageError("cannot read the stub " + Printable(options.stub_file) + ": " +
                              strerror(errno));
        }
        stub->data = reinterpret_cast<const unsigned char*>(stub_file_bytes->data());
        stub->size = stub_file_bytes->size();
        stub->windows = stub_file_bytes->compare(0, 2, "MZ") == 0;
        stub->links = !stub->windows;
        stub->kind = "self-extracting program (stub " + Printable(options.stub_file) + ")";
        // An extractor of another build: within what a 32-bit one holds,
        // unless its header says it is a 64-bit program.
        stub->window_log_max = TargetWindowLog(ProgramTarget(*stub_file_bytes));
        // One of this mksfx's own extractors carries only the decoder of
        // its kind of archive: the program would call any other damaged.
        const char* codec = "";
        const char* needed = options.store ? "store" : options.smallest ? "lzma" : "zstd";
        if (IsEmbeddedStub(*stub_file_bytes, stub_file_bytes->size(), &codec) != 0 &&
            strcmp(needed, "store") != 0 && strcmp(codec, needed) != 0) {
            auto kind = [](const char* name) {
                return strcmp(name, "store") == 0  ? "stored archives only"
                       : strcmp(name, "lzma") == 0 ? "LZMA archives"
                                                   : "Zstandard archives";
            };
            const std::string target = ProgramTarget(*stub_file_bytes);
            fprintf(stderr,
                    "mksfx: refusing the stub %s: it is this mksfx's %s extractor for %s, which "
                    "cannot read %s; --target %s without --stub puts in front the extractor each "
                    "archive needs\n",
                    Printable(options.stub_file).c_str(), target.c_str(), kind(codec),
                    strcmp(needed, "lzma") == 0 ? "an LZMA archive (--smallest)"
                                                : "a Zstandard archive (the default)",
                    target.c_str());
            return kExitUsage;
        }
    } else if (!options.archive_only) {
        const std::string target = options.target.empty() ? TINYSFX_HOST_TARGET : options.target;
        // The extractor for the kind of archive written: one that carries
        // just the decoder it needs.
        const std::string codec =
            std::string(options.gui ? "gui-" : "") + (options.store      ? "store"
                                                      : options.smallest ? "lzma"
                                                                         : "zstd");
        if (options.gui && target.compare(0, 8, "windows-") != 0)
            return UsageError("--gui makes a Windows program: this one is for " + target +
                              " (--target windows-x86_64 or windows-i686)");
        const EmbeddedStub* embedded = FindEmbeddedStub(target.c_str(), codec.c_str());
        if (!embedded && options.gui) {
            fprintf(stderr,
                    "mksfx: this mksfx has no window extractor for %s (see mksfx --targets)\n",
                    target.c_str());
            return kExitUsage;
        }
        if (!embedded) {
            fprintf(stderr,
                    "mksfx: this mksfx has no extractor for %s (see mksfx --targets); "
                    "use --stub FILE or --archive\n",
                    target.c_str());
            return kExitUsage;
        }
        const TargetInfo* row = FindTarget(target);
        stub->data = embedded->data;
        stub->size = embedded->size;
        stub->windows = row->names == NAME_STYLE_WINDOWS;
        stub->links = row->links;
        stub->target = target;
        stub->kind = target + " self-extracting program";
        stub->window_log_max = row->window_log;
    } else if (!options.target.empty()) {
        // A bare archive for the extractor of that target.
        const TargetInfo* row = FindTarget(options.target);
        stub->windows = row->names == NAME_STYLE_WINDOWS;
        stub->links = row->links;
        stub->window_log_max = row->window_log;
        stub->kind = "archive for " + options.target;
    }
    return -1;
}

namespace {

// The largest icon file --icon takes: far more than the images of any
// program's icon.
const size_t kMaxIconFile = 4 << 20;

}  // namespace

int PrepareStub(const Options& options, std::string* stub_bytes, Stub* stub) {
    // A window's title: --title, or the product's name.
    std::string title = options.title;
    for (const auto& [key, value] : options.version_info)
        if (options.gui && title.empty() && strcasecmp(key.c_str(), "ProductName") == 0)
            title = value;
    const bool asked = options.admin || !options.icon_file.empty() ||
                       !options.version_info.empty() || !title.empty();
    const std::string shown_stub =
        options.stub_file.empty() ? "built in" : Printable(options.stub_file);
    std::string_view bytes(reinterpret_cast<const char*>(stub->data), stub->size);
    PeFile pe;
    std::string why;
    const bool windows = stub->data && ReadPeFile(bytes, &pe, &why);
    if (asked && !windows) {
        const std::string what =
            !stub->data ? "a bare archive (--archive) has no program to carry them"
            : stub->target.empty()
                ? "the stub " + shown_stub + " is not a Windows program (" + why + ")"
                : "this program is for " + stub->target + " (--target " + TargetNames(true) +
                      " makes a Windows one)";
        return UsageError("--admin, --icon and --version-info are for Windows programs: " + what);
    }
    if (asked) {
        WindowsResources resources;
        resources.administrator = options.admin;
        if (!options.icon_file.empty()) {
            const std::string shown = Printable(options.icon_file);
            struct stat st;
            if (stat(options.icon_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (uint64_t)st.st_size > kMaxIconFile) {
                fprintf(stderr, "mksfx: --icon %s: larger than %zu MiB, more than an icon takes\n",
                        shown.c_str(), kMaxIconFile >> 20);
                return kExitUsage;
            }
            if (!ReadWholeFile(options.icon_file, &resources.icon)) {
                fprintf(stderr, "mksfx: --icon %s: cannot be read: %s\n", shown.c_str(),
                        strerror(errno));
                return kExitUsage;
            }
            std::vector<Resource> icons;
            if (resources.icon.size() > kMaxIconFile || resources.icon.empty() ||
                !BuildIconResources(resources.icon, &icons, &why)) {
                fprintf(stderr, "mksfx: --icon %s: %s\n", shown.c_str(),
                        resources.icon.empty() ? "it is empty" : why.c_str());
                return kExitUsage;
            }
        }
        resources.version = options.version_info;
        resources.title = title;
        Resource title_resource;
        if (!title.empty() && !BuildTitleResource(title, &title_resource, &why)) {
            fprintf(stderr, "mksfx: --title: %s\n", why.c_str());
            return kExitUsage;
        }
        Resource version;
        if (!resources.version.empty() &&
            !BuildVersionResource(resources.version, &version, &why)) {
            fprintf(stderr, "mksfx: --version-info: %s\n", why.c_str());
            return kExitUsage;
        }
        std::string program(bytes);
        if (!ApplyWindowsResources(&program, resources, &why)) {
            fprintf(stderr, "mksfx: cannot write the resources into the stub %s: %s\n",
                    shown_stub.c_str(), why.c_str());
            return kExitUsage;
        }
        *stub_bytes = std::move(program);
        stub->data = reinterpret_cast<const unsigned char*>(stub_bytes->data());
        stub->size = stub_bytes->size();
        bytes = *stub_bytes;
        ReadPeFile(bytes, &pe, &why);
    } else if (windows && pe.certificate_size != 0 && !options.quiet) {
        fprintf(stderr,
                "mksfx: warning: the stub %s is signed: the program will carry a signature that "
                "does not match it; sign the program mksfx makes instead\n",
                shown_stub.c_str());
    }
    if (windows) stub->checksum_offset = pe.checksum_offset;
    if (stub->data) {
        // The extractor scans its own file from its first byte: a signature
        // in it would be taken for the archive, a preamble for the start of
        // one (which the bytes after it are not: the program made would be
        // damaged). Either may come in with an icon's images.
        const size_t signature = FindSignatureBytes(bytes), preamble = FindPreambleBytes(bytes);
        if (signature != std::string_view::npos || preamble != std::string_view::npos) {
            const bool first_signature = signature <= preamble;
            fprintf(
                stderr,
                "mksfx: refusing the stub %s: %s an archive %s at byte %zu, where the "
                "extractor would take its own bytes for %s\n",
                shown_stub.c_str(), asked ? "with the resources asked for, it holds" : "it holds",
                first_signature ? "signature" : "preamble", first_signature ? signature : preamble,
                first_signature ? "the archive"
                                : "the archive's start (the program made would be damaged)");
            return kExitUsage;
        }
    }
    return -1;
}

}  // namespace tinysfx
