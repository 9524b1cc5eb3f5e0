// The lines of a table of what an archive holds, as tar -tv writes one, in
// one layout for both programs (mksfx --list, a program's --list): the kind
// and permission bits, the size, the modification time in UTC, the name
// escaped (EscapeName), and for a symbolic link " -> " and its target.
#ifndef TINYSFX_TEXT_TABLE_H
#define TINYSFX_TEXT_TABLE_H

#include <stddef.h>
#include <stdint.h>

// What a line says of an entry, before its name.
struct TableFacts {
    char kind;  // '-' a file, 'd' a directory, 'l' a link
    // The permission bits (0777 and below), or each shown as '?' when not
    // known; a link's are all shown set, as ls shows them.
    bool mode_known;
    uint32_t mode;
    uint64_t size;
    // The modification time (seconds since 1970, UTC), or "????-??-?? ??:??".
    bool time_known;
    int64_t seconds;
};

// How many bytes a line's start (all before the name) takes.
static const size_t TABLE_START_SIZE = 10 + 1 + 10 + 1 + 16 + 1;

// Writes the start of a line, all before the name, at `out`
// (TABLE_START_SIZE bytes, a size wider than 10 digits making it longer:
// room for TABLE_START_SIZE + 10) and returns how many bytes it wrote.
size_t TableLineStart(const TableFacts& facts, char* out);

// The words between a link's name and its target.
static const char TABLE_LINK_ARROW[] = " -> ";

#endif
