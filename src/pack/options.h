// What the command line asked for, as main.cpp's option table reads it.
#ifndef TINYSFX_PACK_OPTIONS_H
#define TINYSFX_PACK_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "pack/collect.h"

namespace tinysfx {

struct Options {
    enum Mode { kPack, kList, kTargets, kHelp, kVersion } mode = kPack;
    std::string output;
    bool has_output = false;
    std::string target;
    std::string stub_file;
    bool archive_only = false;
    bool store = false;              // --store: not compressed
    int level = 19;                  // -N, --level N
    bool smallest = false;           // --smallest: LZMA streams
    int levels = 0;                  // how many of --store, -N, --level, --smallest
    unsigned threads = 0;            // --threads N: at most N compressing; 0: one per core
    std::string destination;         // --dest: the default destination
    std::vector<std::string> setup;  // --run: the setup command's words
    bool temporary = false;          // --temp: unpack into a temporary folder, then run
    // A Windows program's resources: --admin, --icon, --version-info.
    bool admin = false;
    std::string icon_file;
    std::vector<std::pair<std::string, std::string>> version_info;
    int kinds = 0;  // how many of --target, --stub, --archive
    std::vector<InputPath> inputs;
    std::vector<std::string> excludes;
    bool follow_outside_links = false;
    bool skip_unsafe_names = false;
    bool quiet = false;
    bool verbose = false;
    std::string list_file;
    bool verify = false;  // --verify: --list's checks without the listing
    int modes = 0;        // how many of --list, --verify, --targets
};

}  // namespace tinysfx

#endif
