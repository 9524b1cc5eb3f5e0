/*
 * Runs programs for the tests and sets up the scratch trees they work on. Mksfx puts word 0 in
 * front of its arguments and goes through RunProgram, which turns the options into the process
 * layer's form and copies status and captured output back. The helpers share no state: a caller
 * keeps the path MakeScratchDir returns and hands it to RemoveTree when done.
 */
#include "pack_test_util.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/archive_bytes.h"
#include "support/process.h"

namespace packtest {

Result RunProgram(const std::string& program, const std::vector<std::string>& argv,
                  const RunOptions& options) {
    ProcessOptions o;
    o.cwd = options.cwd;
    o.input = options.input;
    for (const std::string& assignment : options.env) {
        // Only the first '=' splits, so a value may hold more of them: "A=b=c" sets A to "b=c".
        size_t eq = assignment.find('=');
        o.env.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    ProcessResult r = RunNative(program, argv, o);
    return Result{r.status, r.out, r.err};
}

Result Mksfx(const std::vector<std::string>& args, const std::string& cwd,
             const std::string& input) {
    std::vector<std::string> argv = {"mksfx"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd;
    options.input = input;
    return RunProgram(MKSFX_PATH, argv, options);
}

std::string MakeScratchDir() {
    std::filesystem::create_directories(PACK_TEST_SCRATCH);
    std::string pattern = std::string(PACK_TEST_SCRATCH) + "/t.XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer;
    // afterwards pattern holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
}

// The leading :: picks the global function; without it this would call itself without end.
void RemoveTree(const std::string& path) { ::RemoveTree(path); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
    size_t slash = path.rfind('/');
    // A bare name, or one directly under /, has no parent to make.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> ReadTree(const std::string& root) { return ::ReadTree(root); }

std::string PatternBytes(size_t size, unsigned seed) { return archive_bytes::Pattern(size, seed); }

}  // namespace packtest
