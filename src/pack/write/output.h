// The output of mksfx: whole or not at all, where the output can be.
//
// A named output that is a regular file, or does not exist yet, is written
// to a temporary file beside it and renamed into place on success; on any
// error, on destruction without Commit, and on SIGINT, SIGTERM or SIGHUP
// the temporary file is removed. A symbolic link at the name is followed,
// never replaced: the file it leads to is the one written this way (the
// temporary file goes beside that file, so the rename stays inside one
// directory). A device or a FIFO (or a link to one) is written into
// directly, as tar does: it cannot be replaced, and what was written into
// it before a failure cannot be taken back. "-" is standard output, written
// as it goes.
#ifndef TINYSFX_PACK_OUTPUT_H
#define TINYSFX_PACK_OUTPUT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pack/write/archive_writer.h"

namespace tinysfx {

// Removes the temporary output on SIGINT, SIGTERM and SIGHUP, then dies of
// the signal as usual. A signal that was ignored stays ignored.
void InstallCleanupHandlers();

enum class CopyResult { kOk, kShrank, kGrew, kReadError, kWriteError };

class OutputFile : public ByteSink {
  public:
    OutputFile();
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const std::string& path);
    // Whether the output is written in place (standard output, a device, a
    // FIFO): a failure then leaves what was written so far.
    bool direct() const { return direct_; }
    bool Write(const void* data, size_t size) override;
    // Appends exactly `size` bytes from `fd`, reading on from its offset, and
    // then makes sure the file holds no more. `progress` hears of the bytes
    // as they go.
    CopyResult CopyFrom(int fd, uint64_t size, const std::function<void(uint64_t)>& progress);
    // Hears of every byte the output takes, in order (a checksum of the
    // whole file, say).
    void Observe(std::function<void(const void*, size_t)> observer) {
        observer_ = std::move(observer);
    }
    // Overwrites `size` bytes at `offset` with `data`, within what was
    // written. False for an output written in place, which cannot go back.
    bool Overwrite(uint64_t offset, const void* data, size_t size);
    // Flushes, gives the file `mode` (less the umask) and renames it into
    // place.
    bool Commit(mode_t mode);
    // Removes the temporary file. Nothing is left of the output.
    void Abandon();

    uint64_t bytes_written() const { return written_ + used_; }
    // What went wrong, for a message.
    const std::string& error() const { return error_; }

  private:
    bool OpenTemporary(const std::string& via);
    bool Flush();
    bool WriteAll(const void* data, size_t size);

    int fd_ = -1;
    bool direct_ = false;
    std::string path_;  // what the rename replaces: the named output, its links followed
    std::string temp_path_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;
    std::string error_;
    std::function<void(const void*, size_t)> observer_;
};

}  // namespace tinysfx

#endif
