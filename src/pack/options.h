// What the command line asked for, as command_line/arguments.cpp reads it.
#ifndef TINYSFX_PACK_OPTIONS_H
#define TINYSFX_PACK_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "pack/input/collect.h"

// The default level: a program is packed once and downloaded and unpacked
// many times, so it is packed hard. Said once, here, for the options, the
// compressor and the help alike.
#define TINYSFX_DEFAULT_LEVEL 19
#define TINYSFX_TEXT_OF(x) #x
#define TINYSFX_TEXT(x) TINYSFX_TEXT_OF(x)

namespace tinysfx {

struct Options {
    enum Mode { kPack, kList, kTargets, kHelp, kVersion } mode = kPack;
    std::string output;
    bool has_output = false;
    std::string target;
    std::string stub_file;
    bool archive_only = false;
    bool store = false;                 // --store: not compressed
    int level = TINYSFX_DEFAULT_LEVEL;  // -N, --level N
    bool smallest = false;              // --smallest: LZMA streams
    int levels = 0;                     // how many of --store, -N, --level, --smallest
    unsigned threads = 0;               // --threads N: at most N compressing; 0: one per core
    std::string destination;            // --dest: the default destination
    std::vector<std::string> setup;     // --run: the setup command's words
    bool temporary = false;             // --temp: unpack into a temporary folder, then run
    std::string licence_file;           // --license: the licence the receiver accepts first
    std::string licence;                // ... its text, once read
    bool gui = false;                   // --gui: a Windows program that shows a window
    std::string title;                  // --title: the window's title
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
