#include "pack/command_line/arguments.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pack/command_line/help.h"
#include "pack/command_line/option_table.h"
#include "pack/encode/compress.h"
#include "pack/input/names.h"
#include "pack/targets.h"

namespace tinysfx {
namespace {

// The option `arg` names ("--name", "--name=value", "-x", "-xVALUE"), with
// an attached value if any; null when there is none of that name.
const OptionSpec* FindOption(const std::string& arg, std::string* name, std::string* value,
                             bool* has_value) {
    *has_value = false;
    if (arg.compare(0, 2, "--") == 0) {
        size_t equals = arg.find('=');
        *name = arg.substr(0, equals);
        if (equals != std::string::npos) {
            *value = arg.substr(equals + 1);
            *has_value = true;
        }
        for (size_t i = 0; i < kOptionCount; ++i) {
            const OptionSpec& option = kOptions[i];
            if (name->compare(2, std::string::npos, option.name) == 0) return &option;
        }
        return nullptr;
    }
    *name = arg.substr(0, 2);
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionSpec& option = kOptions[i];
        if (option.short_name == 0 || option.short_name != arg[1]) continue;
        if (arg.size() > 2) {
            if (!option.value) break;  // no bundled flags
            *value = arg.substr(2);
            *has_value = true;
        }
        return &option;
    }
    *name = arg;
    return nullptr;
}

}  // namespace

int ParseArguments(int argc, char** argv, Options* options) {
    std::string directory;
    std::vector<const OptionSpec*> seen;  // every option given, for the runs it goes with
    bool only_paths = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_paths || arg.empty() || arg[0] != '-' || arg == "-") {
            options->inputs.push_back({directory, arg});
            continue;
        }
        if (arg == "--") {
            only_paths = true;
            continue;
        }
        // -1 ... -19, as the zstd tool takes them.
        if (arg.size() <= 3 && arg.find_first_not_of("0123456789", 1) == std::string::npos) {
            const int level = std::stoi(arg.substr(1));
            if (level < 1 || level > 19) return UsageError("no level " + arg + " (-1 to -19)");
            options->level = level;
            ++options->levels;
            continue;
        }
        std::string name, value;
        bool has_value;
        const OptionSpec* option = FindOption(arg, &name, &value, &has_value);
        if (!option) return UsageError("unknown option " + name);
        seen.push_back(option);
        if (option->value && !has_value) {
            if (i + 1 >= argc) return UsageError("option " + name + " needs a value");
            value = argv[++i];
        } else if (!option->value && has_value) {
            return UsageError("option " + name + " takes no value");
        }
        switch (option->id) {
            case OptionId::kHelp:
                options->mode = Options::kHelp;
                return -1;
            case OptionId::kVersion:
                options->mode = Options::kVersion;
                return -1;
            case OptionId::kOutput:
                if (options->has_output) return UsageError("more than one output");
                if (value.empty()) return UsageError("an empty output name");
                options->output = value;
                options->has_output = true;
                break;
            case OptionId::kTarget:
                options->target = value;
                ++options->kinds;
                break;
            case OptionId::kStub:
                options->stub_file = value;
                ++options->kinds;
                break;
            case OptionId::kArchive:
                options->archive_only = true;
                ++options->kinds;
                break;
            case OptionId::kDestination:
                if (!options->destination.empty()) return UsageError("more than one --dest");
                if (value.empty()) return UsageError("an empty destination for --dest");
                options->destination = value;
                break;
            case OptionId::kRun: {
                if (!options->setup.empty()) return UsageError("more than one --run");
                std::string why;
                if (!SplitCommand(value, &options->setup, &why))
                    return UsageError("--run '" + Shown(value) + "': " + why);
                if (options->setup.size() > PROGRAM_SETUP_WORDS_MAX)
                    return UsageError("--run: more than " +
                                      std::to_string(PROGRAM_SETUP_WORDS_MAX) + " words");
                break;
            }
            case OptionId::kTemporary:
                options->temporary = true;
                break;
            case OptionId::kLicense:
                if (!options->licence_file.empty()) return UsageError("more than one --license");
                if (value.empty()) return UsageError("an empty file name for --license");
                options->licence_file = value;
                break;
            case OptionId::kGui:
                options->gui = true;
                break;
            case OptionId::kTitle:
                if (!options->title.empty()) return UsageError("more than one --title");
                if (value.empty()) return UsageError("an empty title for --title");
                options->title = value;
                break;
            case OptionId::kAdmin:
                options->admin = true;
                break;
            case OptionId::kIcon:
                if (!options->icon_file.empty()) return UsageError("more than one --icon");
                if (value.empty()) return UsageError("an empty file name for --icon");
                options->icon_file = value;
                break;
            case OptionId::kVersionInfo: {
                const size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0)
                    return UsageError("--version-info '" + Printable(value) +
                                      "': not KEY=VALUE (such as FileVersion=1.2.3.4)");
                options->version_info.push_back(
                    {value.substr(0, equals), value.substr(equals + 1)});
                break;
            }
            case OptionId::kStore:
                options->store = true;
                ++options->levels;
                break;
            case OptionId::kLevel: {
                char* end = nullptr;
                const long level = strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != 0 || level < 1 || level > kMaxLevel)
                    return UsageError("--level takes a number from 1 to " +
                                      std::to_string(kMaxLevel));
                options->level = (int)level;
                ++options->levels;
                break;
            }
            case OptionId::kSmallest:
                options->smallest = true;
                ++options->levels;
                break;
            case OptionId::kThreads: {
                char* end = nullptr;
                const long threads = strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != 0 || threads < 1 || threads > 1024)
                    return UsageError("--threads takes a number from 1 to 1024");
                options->threads = (unsigned)threads;
                break;
            }
            case OptionId::kDirectory:
                if (value.empty()) return UsageError("an empty directory name for " + name);
                // Like tar: each -C is taken from where the one before it led.
                directory =
                    (value[0] == '/' || directory.empty()) ? value : directory + "/" + value;
                break;
            case OptionId::kExclude:
                options->excludes.push_back(value);
                break;
            case OptionId::kFollowOutsideLinks:
                options->follow_outside_links = true;
                break;
            case OptionId::kSkipUnsafeNames:
                options->skip_unsafe_names = true;
                break;
            case OptionId::kQuiet:
                options->quiet = true;
                break;
            case OptionId::kVerbose:
                options->verbose = true;
                break;
            case OptionId::kList:
                options->mode = Options::kList;
                options->list_file = value;
                ++options->modes;
                break;
            case OptionId::kVerify:
                options->mode = Options::kList;
                options->verify = true;
                options->list_file = value;
                ++options->modes;
                break;
            case OptionId::kTargets:
                options->mode = Options::kTargets;
                ++options->modes;
                break;
        }
    }
    if (options->quiet && options->verbose) return UsageError("-q and -v do not go together");
    if (options->modes > 1) return UsageError("only one of --list, --verify and --targets, once");
    if (options->levels > 1)
        return UsageError("only one of --store, --level, -N and --smallest, once");
    // Each option goes with the runs its entry in kOptions says.
    const unsigned mode = options->mode == Options::kTargets ? kOnItsOwn
                          : options->mode == Options::kList  ? kForListing
                                                             : kForPacking;
    bool strays = !options->inputs.empty() && mode != kForPacking;
    for (const OptionSpec* option : seen) strays |= (option->modes & mode) == 0;
    if (options->mode == Options::kTargets) {
        if (strays) return UsageError("--targets takes no other arguments");
        return -1;
    }
    if (options->mode == Options::kList) {
        if (strays)
            return UsageError(std::string(options->verify ? "--verify" : "--list") +
                              " takes one FILE and no packing options");
        return -1;
    }
    if (!options->has_output) return UsageError("no output given (-o OUTPUT)");
    if (options->inputs.empty()) return UsageError("no PATH to pack");
    // --target with --archive names the extractor that is to read the bare
    // archive: its window and its names.
    const bool archive_for_target =
        options->kinds == 2 && options->archive_only && !options->target.empty();
    if (options->kinds > 1 && !archive_for_target)
        return UsageError("--target and --archive exclude --stub, and each other but together");
    // A setup command runs only from the program that carries it: never
    // from an archive handed to an extractor.
    if (options->archive_only && !options->setup.empty())
        return UsageError("--run needs a program: a bare archive (--archive) never runs a command");
    // A temporary folder is made for the setup command, and goes with it.
    if (options->temporary && options->setup.empty())
        return UsageError("--temp needs --run: the temporary folder is for a setup command");
    // Only the program's own file speaks for the publisher: an archive
    // handed to an extractor asks nothing.
    if (options->archive_only && !options->licence_file.empty())
        return UsageError(
            "--license needs a program: a bare archive (--archive) never asks for a licence");
    // The window is a Windows program's, and its extractor is mksfx's own.
    if (options->gui && (options->archive_only || !options->stub_file.empty()))
        return UsageError("--gui picks the extractor: it excludes --stub and --archive");
    if (!options->title.empty() && !options->gui)
        return UsageError("--title is the window's: it needs --gui");
    if (options->temporary && !options->destination.empty())
        return UsageError(
            "--temp and --dest exclude each other: --temp unpacks into a temporary folder");
    if (!options->target.empty()) {
        if (!FindTarget(options->target)) {
            return UsageError("unknown target '" + options->target + "' (one of " + TargetNames() +
                              ")");
        }
    }
    if (options->output == "-" && isatty(STDOUT_FILENO)) {
        return UsageError("refusing to write binary output to a terminal");
    }
    return -1;
}

}  // namespace tinysfx
