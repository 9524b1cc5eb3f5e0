#include "pack/list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack/archive_reader.h"
#include "pack/names.h"
#include "pack/progress.h"
#include "pack/status.h"

namespace tinysfx {
namespace {

// "1 file", "2 files"
std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int ListArchive(const std::string& file, bool quiet) {
    const bool from_stdin = file == "-";
    int fd = from_stdin ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string shown = from_stdin ? "standard input" : Printable(file);
    if (fd < 0) {
        fprintf(stderr, "mksfx: %s: %s\n", shown.c_str(), strerror(errno));
        return kExitNoArchive;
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
            return kExitNoArchive;
        case ListStatus::kCutShort:
            fprintf(stderr, "mksfx: %s: the archive is cut short in the %s of an entry%s%s\n",
                    shown.c_str(), result.cut_in.c_str(), result.read_error ? ": " : "",
                    result.read_error ? strerror(read_errno) : "");
            return kExitCutShort;
        case ListStatus::kComplete:
            break;
    }
    if (!quiet) {
        printf("%s, %s, %s of data\n", Count(result.files, "file", "files").c_str(),
               Count(result.directories, "directory", "directories").c_str(),
               FormatBytes(result.data_bytes).c_str());
    }
    return fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

}  // namespace tinysfx
