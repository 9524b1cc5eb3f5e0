#include "pack/command_line/help.h"

#include <cstdio>
#include <cstring>

#include "pack/command_line/option_table.h"
#include "pack/status.h"
#include "pack/targets.h"

namespace tinysfx {

const char kUsage[] =
    "usage: mksfx -o OUTPUT [OPTION]... PATH...\n"
    "       mksfx --list FILE | --verify FILE\n"
    "       mksfx --targets | --help | --version\n";

const char kHelpIntro[] =
    "\n"
    "Packs each PATH (a directory with all it holds) into a self-extracting program\n"
    "that unpacks them below its first argument, or the current directory.\n"
    "\n";

const char kHelpEnd[] =
    "\n"
    "Exit status: 0 done (warnings allowed), 1 wrong usage, 2 an input could not be\n"
    "packed (nothing written). --list, --verify: 0 listed or sound, 1 no archive, 2 cut short or "
    "damaged.\n"
    "\n"
    "SOURCE_DATE_EPOCH (seconds since 1970), when set, is the latest modification time\n"
    "stored: later ones are stored as it.\n";

int UsageError(const std::string& message) {
    fprintf(stderr, "mksfx: %s\n%sTry 'mksfx --help' for more information.\n", message.c_str(),
            kUsage);
    return kExitUsage;
}

// The option list of --help: names in one column, help text wrapped beside
// them.
void PrintHelp() {
    const size_t kTextColumn = 23, kWidth = 79;
    printf("%s%s", kUsage, kHelpIntro);
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionSpec& option = kOptions[i];
        std::string line = "  ";
        line += option.short_name ? std::string("-") + option.short_name + ", " : "";
        line += std::string("--") + option.name;
        if (option.value) line += std::string(" ") + option.value;
        if (line.size() + 2 > kTextColumn) {
            printf("%s\n", line.c_str());
            line.clear();
        }
        line.resize(kTextColumn, ' ');
        size_t column = kTextColumn;
        // The known targets come from the build.
        std::string help = option.help;
        const size_t at = help.find("{targets}");
        if (at != std::string::npos) help.replace(at, 9, TargetNames());
        const char* word = help.c_str();
        bool first = true;
        while (*word) {
            size_t length = strcspn(word, " ");
            if (!first && column + 1 + length > kWidth) {
                printf("%s\n", line.c_str());
                line.assign(kTextColumn, ' ');
                column = kTextColumn;
                first = true;
            }
            if (!first) {
                line += ' ';
                ++column;
            }
            line.append(word, length);
            column += length;
            first = false;
            word += length;
            while (*word == ' ') ++word;
        }
        printf("%s\n", line.c_str());
    }
    printf("%s", kHelpEnd);
}

namespace {

// `text` as roff words: every '-' a minus sign, as options are typed.
std::string RoffWord(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

}  // namespace

// The option list of mksfx(1), for the build to put under OPTIONS (see
// cmake/man_page.cmake): one .TP entry for each option of kOptions, its
// tag line made from its names, and the known targets where the text asks.
void PrintRoffOptions() {
    std::string targets;
    for (size_t i = 0; i < kTargetCount; ++i) {
        const std::string name = RoffWord(kTargets[i].name);
        if (i + 1 == kTargetCount) {
            targets += ".BR " + name + " .\n";
        } else if (i + 2 == kTargetCount) {
            targets += ".B " + name + "\nor\n";
        } else {
            targets += ".BR " + name + " ,\n";
        }
    }
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionSpec& option = kOptions[i];
        const std::string long_name = RoffWord(std::string("--") + option.name);
        std::string tag;
        if (option.short_name) {
            tag = ".BR " + RoffWord(std::string("-") + option.short_name) + " \", \" " + long_name;
            if (option.value) tag += std::string(" \" \\fI") + option.value + "\\fR\"";
        } else if (option.value) {
            tag = ".BI " + long_name + " \" " + option.value + "\"";
        } else {
            tag = ".B " + long_name;
        }
        std::string text = std::string(option.manual) + "\n";
        const size_t at = text.find("{targets}\n");
        if (at != std::string::npos) text.replace(at, 10, targets);
        printf(".TP\n%s\n%s", tag.c_str(), text.c_str());
    }
}

}  // namespace tinysfx
