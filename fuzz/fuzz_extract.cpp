// The whole extraction path: RunExtractor with word 0 "-" and the fuzz
// input as its standard input, delivered in the pieces byte 0 asks for
// (see archive_model.h; the model is tests/support/extraction_model.h), into a fresh directory of a
// sandbox.
//
// After each input: the status is 0..3 and agrees with a plain reading of
// the stream, the listing lines are exactly those expected, nothing but the
// destination appears in the sandbox, nothing appears that no safe entry
// names, and with status 0 the tree holds exactly what the lines name, with
// the data of the last file entry of each name. With an envelope (a valid
// preamble before the signature), lines for links may follow, links may be
// made, and status 0 needs a whole trailer whose checksum matches by mksfx's
// own reader, a separate implementation.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "archive/envelope.h"
#include "archive_model.h"
#include "driver/driver.h"
#include "fuzz_check.h"
#include "pack/read/archive_reader.h"
#include "platform/linux/linux_syscalls.h"
#include "support/extraction_model.h"

namespace fs = std::filesystem;

namespace {

struct InputStream {
    std::string_view bytes;
    size_t position = 0;
    fuzz_model::Delivery delivery;
    unsigned reads = 0;
} g_input;

// The size of the next piece of the stream for a request of `count` bytes,
// or a negated error number: every other request interrupted when the delivery
// says so, and an error in place of the end when it says so.
long NextPiece(size_t count) {
    if (g_input.delivery.interrupted && g_input.reads++ % 2 == 0) return -EINTR;
    size_t n = std::min({count, g_input.delivery.piece, g_input.bytes.size() - g_input.position});
    if (n == 0 && count != 0 && g_input.delivery.error_at_end) return -EIO;
    return static_cast<long>(n);
}

long ReadInput(int fd, void* buffer, size_t count) {
    if (fd != STDIN_FILENO) return REAL_SYSTEM_CALLS.read_fn(fd, buffer, count);
    long piece = NextPiece(count);
    if (piece < 0) return piece;
    size_t n = static_cast<size_t>(piece);
    g_input.bytes.copy(static_cast<char*>(buffer), n, g_input.position);
    g_input.position += n;
    return static_cast<long>(n);
}

// copy_file_range and splice from standard input, done from the same
// stream. Which of them work depends on the low bits of the piece size:
// both, only splice, or neither (every byte goes through read then).
long MoveInput(int in, int out, size_t count, bool is_splice) {
    unsigned works = g_input.delivery.piece & 3;  // 0, 1: both; 2: splice only; 3: neither
    if (in != STDIN_FILENO || works == 3 || (works == 2 && !is_splice))
        return in != STDIN_FILENO ? -EBADF : -EINVAL;
    long n = NextPiece(count);
    if (n < 0) return n;
    ssize_t written = write(out, g_input.bytes.data() + g_input.position, static_cast<size_t>(n));
    if (written > 0) g_input.position += static_cast<size_t>(written);
    return written < 0 ? -errno : written;
}

// What the extractor writes to standard error: its listing lines.
std::string g_listing;

long CatchListing(int fd, const void* buffer, size_t count) {
    if (fd != STDERR_FILENO) return REAL_SYSTEM_CALLS.write_fn(fd, buffer, count);
    g_listing.append(static_cast<const char*>(buffer), count);
    return static_cast<long>(count);
}

// The archive comes from standard input, so its setup command must never
// start: any way of starting one is noted, and fails.
bool g_started;

long NoteStart(const char*, char* const*, char* const*) {
    g_started = true;
    return -ENOEXEC;
}

long NoteStartAt(int, char* const*, char* const*) {
    g_started = true;
    return -ENOEXEC;
}

long NoteFork() {
    g_started = true;
    return -ENOSYS;
}

// Hooks the data moves where the platform layer has them.
template <class Calls>
auto HookMoves(Calls& calls, int)
    -> decltype(calls.copy_range_fn = nullptr, calls.splice_fn = nullptr, void()) {
    calls.copy_range_fn = [](int in, int out, size_t count) {
        return MoveInput(in, out, count, false);
    };
    calls.splice_fn = [](int in, int out, size_t count) { return MoveInput(in, out, count, true); };
}
template <class Calls>
void HookMoves(Calls&, long) {}

// The sandbox, made once per process (in memory where /dev/shm allows) and
// removed at exit; each input extracts to <sandbox>/out. A process stopped
// by a crash or an interrupt leaves its sandbox behind for a look; the next
// one clears those of processes that are gone.
fs::path g_sandbox;

void RemoveSandbox() {
    std::error_code ignored;
    fs::remove_all(g_sandbox, ignored);
}

const char kSandboxPrefix[] = "tinysfx-fuzz-";

void RemoveSandboxesLeftBehind(const fs::path& base) {
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(base, error)) {
        std::string name = e.path().filename().string();
        if (name.rfind(kSandboxPrefix, 0) != 0) continue;
        long pid = std::strtol(name.c_str() + sizeof kSandboxPrefix - 1, nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(e.path(), ignored);
        }
    }
}

const fs::path& Sandbox() {
    if (g_sandbox.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
        RemoveSandboxesLeftBehind(base);
        std::string pattern =
            std::string(base) + "/" + kSandboxPrefix + std::to_string(getpid()) + "-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "mkdtemp: %d", errno);
        g_sandbox = pattern;
        atexit(RemoveSandbox);
    }
    return g_sandbox;
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Tree {
    std::set<std::string> directories;
    std::map<std::string, std::string> files;  // path -> contents
    std::set<std::string> others;
};

Tree Walk(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        // Lexically: fs::relative would resolve a link to what it points at.
        std::string relative = it->path().lexically_relative(root).generic_string();
        fs::file_status status = it->symlink_status();
        if (fs::is_directory(status))
            tree.directories.insert(relative);
        else if (fs::is_regular_file(status))
            tree.files[relative] = ReadWholeFile(it->path());
        else
            tree.others.insert(relative);
    }
    return tree;
}

// What mksfx's reader listed, and the lines they make: each entry's, then
// each link's.
std::vector<tinysfx::ListedEntry> g_listed;

void ListedLines(const std::vector<tinysfx::ListedEntry>& entries, const tinysfx::ListResult& read,
                 std::string* lines) {
    for (const tinysfx::ListedEntry& e : entries)
        *lines += std::string(1, static_cast<char>(e.type)) + ":<" +
                  fuzz_model::Masked(fuzz_model::CutAtZero(e.name)) +
                  ">:" + std::to_string(e.size) + "\n";
    for (const tinysfx::ListedLink& link : read.links)
        *lines += "L:<" + fuzz_model::Masked(fuzz_model::CutAtZero(link.name)) + ">:0\n";
}

std::string ExpectedListing(const fuzz_model::Reading& model) {
    std::string listing;
    for (const fuzz_model::Entry& e : model.entries) {
        if (!e.data_whole) break;  // a file cut short gets no line
        listing += static_cast<char>(e.type);
        listing += ":<" + fuzz_model::Masked(fuzz_model::CutAtZero(e.name)) +
                   ">:" + std::to_string(e.size) + "\n";
    }
    return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_model::Delivery delivery = fuzz_model::SplitInput(data, size, &g_input.bytes);
    g_input.position = 0;
    g_input.delivery = delivery;
    g_input.reads = 0;
    // unsfx takes a failed read as the end of the stream.
    fuzz_model::Reading model = fuzz_model::ReadModel(g_input.bytes, false);

    const fs::path& sandbox = Sandbox();
    const fs::path destination = sandbox / "out";
    std::string destination_word = destination.string() + "/./";
    char dash[] = "-";
    char* argv[] = {dash, destination_word.data(), nullptr};

    // The listing lines go to standard error; catch them in memory meanwhile.
    g_listing.clear();
    SystemCalls.read_fn = ReadInput;
    SystemCalls.write_fn = CatchListing;
    HookMoves(SystemCalls, 0);
    SystemCalls.execve_fn = NoteStart;
    SystemCalls.execveat_fn = NoteStartAt;
    SystemCalls.fork_fn = NoteFork;
    g_started = false;
    int status = RunExtractor(2, argv, nullptr);
    SystemCalls = REAL_SYSTEM_CALLS;
    const std::string& listing = g_listing;

    FUZZ_CHECK(status >= 0 && status <= 3, "status %d", status);
    const bool has_destination = fs::exists(fs::symlink_status(destination));
    if (model.damaged_start) {
        FUZZ_CHECK(status == 2 && listing.empty() && !has_destination,
                   "a preamble without its signature: status %d, %s", status,
                   has_destination ? "something made" : "nothing made");
        return 0;
    }
    // mksfx's reader of the same stream, for the checks both ways.
    tinysfx::MemorySource list_source(g_input.bytes);
    g_listed.clear();
    const tinysfx::ListResult read = tinysfx::ReadArchive(
        list_source, [](const tinysfx::ListedEntry& e) { g_listed.push_back(e); });
    const bool enveloped = model.enveloped;
    // An archive handed in on standard input never starts its setup
    // command, whatever its program block says.
    FUZZ_CHECK(!g_started, "a setup command started from standard input (status %d)", status);
    // A compressed archive: the extractor against mksfx's reader, which
    // reads the container and what it holds apart from it (the decoder
    // they share is held against libzstd by fuzz_zstd).
    if (model.outcome == fuzz_model::Outcome::kCompressed) {
        const bool sound = read.status == tinysfx::ListStatus::kComplete && read.checksum_ok;
        FUZZ_CHECK(status == 0 || status == 2 || status == 3, "status %d, compressed", status);
        FUZZ_CHECK((status == 2) == !sound, "status %d, but mksfx's reader finds it %s", status,
                   sound ? "sound" : "damaged");
        for (const fs::directory_entry& e : fs::directory_iterator(sandbox))
            FUZZ_CHECK(e.path() == destination, "outside the destination: %s", e.path().c_str());
        if (sound) {
            std::string lines;
            ListedLines(g_listed, read, &lines);
            FUZZ_CHECK(listing == lines, "listing:\n%s\nmksfx's reader:\n%s", listing.c_str(),
                       lines.c_str());
        }
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        return 0;
    }
    const std::string expected_listing = ExpectedListing(model);
    if (!enveloped) {
        FUZZ_CHECK(listing == expected_listing, "listing:\n%s\nexpected:\n%s", listing.c_str(),
                   expected_listing.c_str());
    } else {
        // The entries' lines, then only links' lines.
        FUZZ_CHECK(listing.compare(0, expected_listing.size(), expected_listing) == 0,
                   "listing:\n%s\nexpected to begin with:\n%s", listing.c_str(),
                   expected_listing.c_str());
        for (size_t at = expected_listing.size(); at < listing.size();) {
            size_t end = listing.find('\n', at);
            FUZZ_CHECK(end != std::string::npos && listing.compare(at, 3, "L:<") == 0 &&
                           listing.compare(end - 3, 3, ">:0") == 0,
                       "not a link's line after the entries: %s", listing.c_str() + at);
            at = end + 1;
        }
        // Both readers take the envelope alike: what the extractor makes
        // whole, the lister finds sound, and what the lister finds sound
        // is no damage to the extractor.
        if (status == 0) {
            FUZZ_CHECK(read.status == tinysfx::ListStatus::kComplete && read.checksum_ok,
                       "status 0, but the envelope is not whole and sound: %s",
                       read.damage.c_str());
        }
        if (read.status == tinysfx::ListStatus::kComplete && read.checksum_ok)
            FUZZ_CHECK(status != 2, "status 2, but mksfx's reader finds the envelope sound");
        if (status == 2)
            FUZZ_CHECK(read.status == tinysfx::ListStatus::kDamaged,
                       "status 2, but mksfx's reader finds no damage");
    }

    // Nothing outside the destination, and nothing at all without an archive.
    for (const fs::directory_entry& e : fs::directory_iterator(sandbox))
        FUZZ_CHECK(e.path() == destination, "outside the destination: %s", e.path().c_str());
    switch (model.outcome) {
        case fuzz_model::Outcome::kNoArchive:
            FUZZ_CHECK(status == 1, "status %d without an archive", status);
            FUZZ_CHECK(!has_destination, "created something without an archive");
            return 0;
        case fuzz_model::Outcome::kCutShort:
            FUZZ_CHECK(status == 2, "status %d for a stream cut in %s", status,
                       model.cut_in.c_str());
            break;
        case fuzz_model::Outcome::kDamaged:
            FUZZ_CHECK(status == 2, "status %d for entries an envelope's trailer follows", status);
            FUZZ_CHECK(read.status == tinysfx::ListStatus::kDamaged,
                       "mksfx's reader takes a lost envelope for a plain archive");
            break;
        case fuzz_model::Outcome::kComplete:
            FUZZ_CHECK(status == 0 || status == 3 || (enveloped && status == 2),
                       "status %d for a whole archive", status);
            break;
        case fuzz_model::Outcome::kCompressed:
            break;  // checked above
    }
    FUZZ_CHECK(has_destination && fs::is_directory(fs::symlink_status(destination)),
               "no destination directory");

    // What safe names may make, and what the lines name.
    std::set<std::string> may_exist;
    std::set<std::string> expected_directories;
    std::map<std::string, std::string> expected_files;
    bool refused = false;
    for (const fuzz_model::Entry& e : model.entries) {
        std::string_view name = fuzz_model::CutAtZero(e.name);
        if (!fuzz_model::NameIsSafe(name, true)) {
            refused = true;
            continue;
        }
        std::string path = fuzz_model::NormalPath(name);
        may_exist.insert(path);
        if (!e.data_whole) break;
        if (e.type == 'D') {
            if (!path.empty()) expected_directories.insert(path);
        } else {
            expected_files[path] = std::string(g_input.bytes.substr(e.data_offset, e.size));
        }
    }
    if (refused && status != 2) FUZZ_CHECK(status == 3, "an unsafe name passed with status 0");

    Tree tree = Walk(destination);
    for (const std::string& other : tree.others) {
        FUZZ_CHECK(enveloped && fs::is_symlink(fs::symlink_status(destination / other)),
                   "made something neither file nor directory: %s", other.c_str());
    }
    for (const std::string& d : tree.directories)
        FUZZ_CHECK(may_exist.count(d), "directory no safe entry names: %s", d.c_str());
    for (const auto& [path, contents] : tree.files)
        FUZZ_CHECK(may_exist.count(path), "file no safe entry names: %s", path.c_str());
    if (status == 0) {
        FUZZ_CHECK(tree.directories == expected_directories,
                   "status 0, but the directories differ from the listing");
        FUZZ_CHECK(tree.files.size() == expected_files.size(),
                   "status 0, but %zu files where the listing names %zu", tree.files.size(),
                   expected_files.size());
        for (const auto& [path, contents] : expected_files) {
            auto found = tree.files.find(path);
            FUZZ_CHECK(found != tree.files.end(), "status 0, but no file %s", path.c_str());
            FUZZ_CHECK(found->second == contents, "status 0, but %s holds other bytes",
                       path.c_str());
        }
    }
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    FUZZ_CHECK(!fs::exists(fs::symlink_status(destination)), "could not clean %s",
               destination.c_str());
    return 0;
}
