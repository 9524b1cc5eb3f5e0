// mksfx: packs files and directories into an archive or a self-extracting
// program, and lists archives. This file is the run: it reads the command
// line (command_line/), picks and prepares the extractor (extractor.cpp),
// then packs (pack.cpp) or lists (read/list.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pack/command_line/arguments.h"
#include "pack/command_line/help.h"
#include "pack/extractor.h"
#include "pack/input/names.h"
#include "pack/options.h"
#include "pack/pack.h"
#include "pack/read/list.h"
#include "pack/status.h"
#include "pack/stubs.h"
#include "pack/targets.h"

#ifndef TINYSFX_HOST_TARGET
// The fallback used when the build names no host. It must stay a string literal, since the
// --target help joins it to its neighbours by literal concatenation. It must also be spelled as in
// kKnownTargets: ChooseStub looks the default extractor up by it, and PrintTargets marks the row
// equal to it with "(host)".
#define TINYSFX_HOST_TARGET "linux-x86_64"
#endif
#ifndef TINYSFX_VERSION
// Printed by --version alone. It is used as a printf argument, not as a format.
#define TINYSFX_VERSION "0.0.0"
#endif

namespace tinysfx {
namespace {

int PrintTargets() {
    for (size_t i = 0; i < kTargetCount; ++i) {
        const char* target = kTargets[i].name;
        const EmbeddedStub* store = FindEmbeddedStub(target, "store");
        const EmbeddedStub* zstd = FindEmbeddedStub(target, "zstd");
        const EmbeddedStub* lzma = FindEmbeddedStub(target, "lzma");
        const bool host = strcmp(target, TINYSFX_HOST_TARGET) == 0;
        if (store && zstd && lzma) {
            printf("%-16s built in, %zu bytes (stored), %zu (Zstandard), %zu (LZMA)%s\n", target,
                   store->size, zstd->size, lzma->size, host ? " (host)" : "");
        } else {
            printf("%-16s missing: its extractor was not built with this mksfx%s\n", target,
                   host ? " (host)" : "");
        }
    }
    return kExitDone;
}

// The licence of --license, read into `options->licence`: UTF-8 text
// without a zero byte, which the program block holds (a byte order mark at
// its start dropped). Returns -1 to go on, or an exit status.
int ReadLicence(Options* options) {
    if (options->licence_file.empty()) return -1;
    const std::string shown = Printable(options->licence_file);
    struct stat st;
    if (stat(options->licence_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (uint64_t)st.st_size > PROGRAM_CONTENT_MAX) {
        fprintf(stderr, "mksfx: --license %s: larger than the %u bytes a program holds\n",
                shown.c_str(), (unsigned)PROGRAM_CONTENT_MAX);
        return kExitUsage;
    }
    std::string text;
    if (!ReadWholeFile(options->licence_file, &text)) {
        fprintf(stderr, "mksfx: --license %s: cannot be read: %s\n", shown.c_str(),
                strerror(errno));
        return kExitUsage;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const char* why = text.empty() ? "it is empty" : nullptr;
    for (size_t i = 0; !why && i < text.size();) {
        uint32_t code;
        const size_t length = DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                         text.size() - i, &code);
        if (length == 0) why = "it is not UTF-8 text";
        if (length != 0 && code == 0) why = "it holds a zero byte, which no text does";
        i += length;
    }
    if (why) {
        fprintf(stderr, "mksfx: --license %s: %s\n", shown.c_str(), why);
        return kExitUsage;
    }
    options->licence = text;
    return -1;
}

}  // namespace
}  // namespace tinysfx

int main(int argc, char** argv) {
    using namespace tinysfx;
    // For the build, which makes the man page's option list with it; not
    // in --help.
    if (argc == 2 && strcmp(argv[1], "--help-roff") == 0) {
        PrintRoffOptions();
        return kExitDone;
    }
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status >= 0) return status;
    switch (options.mode) {
        case Options::kHelp:
            PrintHelp();
            return kExitDone;
        case Options::kVersion:
            printf("mksfx (tinysfx) %s\n", TINYSFX_VERSION);
            return kExitDone;
        case Options::kTargets:
            return PrintTargets();
        case Options::kList:
            return ListArchive(options.list_file, options.quiet, options.verify);
        case Options::kPack:
            break;
    }
    status = ReadLicence(&options);
    if (status >= 0) return status;
    std::string stub_file_bytes;
    Stub stub;
    status = ChooseStub(options, &stub_file_bytes, &stub);
    if (status >= 0) return status;
    status = PrepareStub(options, &stub_file_bytes, &stub);
    if (status >= 0) return status;
    return Pack(options, stub);
}
