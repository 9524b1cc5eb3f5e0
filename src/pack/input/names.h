// Which names mksfx may put into an archive, and how it shows them.
//
// Errors: what the target's unsfx would refuse (its own rule, from
// archive/names.h: a '..' component, a control character 0x01-0x1F, and
// for a Windows target a colon), what the format cannot hold (over 65535
// bytes, checked by the caller), a zero byte, text that is not UTF-8, and
// a backslash inside a file name (it would turn into a
// separator). Warnings, for a Windows target only: what Windows cannot
// hold. Pure functions over bytes, with the target's style
// as parameters, so every rule is tested anywhere.
#ifndef TINYSFX_PACK_NAMES_H
#define TINYSFX_PACK_NAMES_H

#include <string>
#include <string_view>
#include <vector>

#include "archive/names.h"
#include "text/display.h"

namespace tinysfx {

bool IsValidUtf8(std::string_view text);

// Why one name component, as the host's file system gives it, cannot go
// into an archive for a target of `target` style; empty when it can.
std::string ComponentError(std::string_view component, NameStyle target);

// Why Windows could not hold a file of this name component; empty when it
// can.
std::string WindowsComponentWarning(std::string_view component);

// The name with every letter made its key, so that names Windows takes as
// one (which differ only in case) have the same keys: the key of a letter
// is Unicode's simple case folding of its simple uppercase, the mapping by
// which NTFS compares names, for every alphabet (Latin, Greek, Cyrillic,
// Armenian, Georgian, Cherokee, fullwidth forms, ...; see
// scripts/make_case_table.sh). Bytes that are not UTF-8 stay as they are.
std::string FoldCase(std::string_view name);

// A name as the listing lines of unsfx and of mksfx --list show it (see
// ShowNameForListing).
std::string ListedName(std::string_view name);

// A name as unsfx shows it to a person at a terminal, and mksfx its lines
// on one: every character a terminal would act on, or that turns text
// around, as '?' (see ShowTextForTerminal).
std::string TerminalName(std::string_view name);

// A name as mksfx --list shows it, on a terminal or not: both separators
// as '/', and each byte of a character a terminal would act on or that
// turns text around, and each byte that is not UTF-8, as \xNN (no name
// holds a backslash, which always separates, so this reads back one way).
std::string EscapedName(std::string_view name);

// Whether every character of `text` is valid UTF-8 a terminal shows as it
// is.
bool ShowsOnTerminal(std::string_view text);

// Whether two entry names lead to the same place below the destination, as
// the extractor takes them: both separators, empty and '.' components
// passed over.
bool SamePlace(std::string_view a, std::string_view b);

// The one rule for a setup command's words (mksfx --run), the same for
// every target: blanks (spaces, tabs, line ends) separate words; a single or
// a double quote groups everything up to the next quote of its kind, blanks
// and the other kind of quote included, into the word it stands in; a
// backslash is always itself, so a Windows path needs no doubling. False,
// with `*why`, for an unclosed quote, an empty word (which the program
// block cannot hold), a word that is not UTF-8 or holds a character a
// terminal does not show as it is (a control character, a line separator,
// a direction control, an invisible format character), or no word at all.
bool SplitCommand(const std::string& line, std::vector<std::string>* words, std::string* why);

// A word written back by that rule, as archive/command_words.h writes one
// for mksfx --list and the extractor's --help: as it is when it holds no
// blank, no other control character and no quote, otherwise quoted
// (single quotes, double quotes for a word with a single quote in it,
// pieces of both for one with both kinds). SplitCommand reads the words of
// JoinCommand back as they were.
std::string QuoteWord(const std::string& word);
std::string JoinCommand(const std::vector<std::string>& words);

// Why `destination` cannot be the default destination (mksfx --dest) of a
// program for a target of `style`, by the grammar the extractor itself
// parses it by (ParseDestination, archive/names.h), in words that say which
// form is refused and why; empty when it can. A zero byte, which the
// extractor would take for its end, is refused too.
std::string DestinationError(const std::string& destination, NameStyle style);

// `text` fit for a message on a terminal: each byte of a character a
// terminal would act on or that turns text around or hides it (see
// IsShownOnTerminal) and each byte that is not UTF-8 shown
// as \xNN, a backslash as \\.
std::string Printable(std::string_view text);

// `text` as it was written, for a message or a listing line: the same, but
// a backslash stays one backslash (a setup command's word or a destination,
// where backslashes are the publisher's own).
std::string Shown(std::string_view text);

}  // namespace tinysfx

#endif
