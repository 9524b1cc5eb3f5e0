// Numbers in decimal for the extractor's lines, without a formatting
// library.
#ifndef TINYSFX_TEXT_DECIMAL_H
#define TINYSFX_TEXT_DECIMAL_H

#include <stdint.h>

// Room for any 64-bit value, its sign included.
static const unsigned DECIMAL_ROOM = 21;

// Divides `*value` by `divisor` (2 to 65536) and returns the remainder, in
// 32-bit steps: a 64-bit division would bring the compiler's helper routine
// (and its unwind table) into the 32-bit Windows stub.
uint32_t DivideBy(uint64_t* value, uint32_t divisor);

// Writes `value` in decimal so that it ends right before `end`, as a signed
// number when `is_signed`; returns where it begins. One copy for every
// line that shows a number (text/decimal.cpp), never one per caller.
char* FormatDecimal(uint64_t value, char* end, bool is_signed = false);

#endif
