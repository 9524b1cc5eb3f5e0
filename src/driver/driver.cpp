#include "driver/driver.h"

#include "archive/reader.h"
#include "extract/entries.h"
#include "extract/paths.h"

static const PathChar CURRENT_DIRECTORY[] = {'.', 0};

static bool IsStandardInputWord(const PathChar* word) { return word[0] == '-' && word[1] == 0; }

// The source handle, or NO_HANDLE. A file path is opened under its
// extended full path; nothing is added to it and no search path is used.
static FileHandle OpenArchiveSource(const PathChar* word) {
    if (IsStandardInputWord(word)) return OpenStandardInput();
    if (BuildExtendedPath(word, PathBuffer, PATH_HALF_UNITS) == 0) return NO_HANDLE;
    return OpenSourceFile(PathBuffer);
}

int RunExtractor(int argc, PathChar** argv) {
    PrepareProcess();
    if (argc < 1 || argv[0] == 0) return STATUS_NO_ARCHIVE;
    const PathChar* destination = argc > 1 ? argv[1] : CURRENT_DIRECTORY;

    static ArchiveReader reader;
    ReaderInit(&reader, OpenArchiveSource(argv[0]));
    // Nothing is created before the signature has been found.
    if (!FindArchiveStart(&reader)) return STATUS_NO_ARCHIVE;

    bool destination_ok = false;
    size_t base_length = PrepareDestination(destination, &destination_ok);
    if (base_length == 0) return STATUS_INCOMPLETE;

    ExtractStatus status = ExtractEntries(&reader, base_length);
    FlushListing();
    if (status == STATUS_OK && !destination_ok) status = STATUS_INCOMPLETE;
    return status;
}
