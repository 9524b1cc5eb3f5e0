// Helpers for the mksfx tests: running programs, making and reading trees.
#ifndef TINYSFX_TESTS_PACK_TEST_UTIL_H
#define TINYSFX_TESTS_PACK_TEST_UTIL_H

#include <map>
#include <string>
#include <vector>

namespace packtest {

struct Result {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;  // standard input
    std::string cwd;
    std::vector<std::string> env;  // NAME=VALUE added to the environment
};

// Runs `program` with exactly `argv` (argv[0] is word 0).
Result RunProgram(const std::string& program, const std::vector<std::string>& argv,
                  const RunOptions& options = {});

// Runs the built mksfx with `args` after word 0, in `cwd`, with `input` on
// its standard input.
Result Mksfx(const std::vector<std::string>& args, const std::string& cwd = "",
             const std::string& input = "");

// A fresh empty directory below the tests' own scratch directory.
std::string MakeScratchDir();
void RemoveTree(const std::string& path);

std::string ReadFile(const std::string& path);
// Writes `bytes`, making the directories above it.
void WriteFile(const std::string& path, const std::string& bytes);
void MakeDirs(const std::string& path);
bool Exists(const std::string& path);
// The names in `dir`, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// The tree below `root`: relative path ('/' separators) -> contents, or
// "<dir>" for a directory.
std::map<std::string, std::string> ReadTree(const std::string& root);

// `size` bytes that are the same on every run.
std::string PatternBytes(size_t size, unsigned seed);

}  // namespace packtest

#endif
