#include "archive/program.h"

Reason JudgeProgramBlock(const ProgramInfo& program, NameStyle style, SetupWords* setup) {
    const unsigned char* word = program.setup;
    const unsigned char* end = word + program.setup_length;
    for (setup->count = 0; word && word < end; ++setup->count) {
        if (setup->count == PROGRAM_SETUP_WORDS_MAX) return REASON_SETUP_UNSAFE;
        setup->words[setup->count] = reinterpret_cast<const char*>(word);
        while (*word++) {
        }
    }
    if (program.setup &&
        (!IsSafeEntryName(setup->words[0], style) || IsDestinationName(setup->words[0])))
        return REASON_SETUP_UNSAFE;
    DestinationForm form;
    if (program.destination && ParseDestination(reinterpret_cast<const char*>(program.destination),
                                                style, &form) != DESTINATION_TAKEN)
        return REASON_DESTINATION_UNSAFE;
    return REASON_NONE;
}
