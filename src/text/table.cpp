#include "text/table.h"

#include "text/decimal.h"

// Writes two digits of `value` (below 100) at `out`.
static void PutTwo(char* out, uint32_t value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// `seconds` since 1970 as "YYYY-MM-DD HH:MM" in UTC at `out`, its digits
// '?' for a time before the year 0 or after 9999; unknown without `known`.
static void PutTime(char* out, int64_t seconds, bool known) {
    for (size_t i = 0; i < 16; ++i)
        out[i] = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 ? ':' : '?';
    // Days from 0000-03-01, in 32-bit steps (a 64-bit division would bring
    // the compiler's helper into the 32-bit Windows stub).
    const uint64_t BEFORE_1970 = 719468ull * 86400;
    uint64_t t = static_cast<uint64_t>(seconds) + BEFORE_1970;
    if (!known || t >= 146097ull * 25 * 86400) return;
    const uint32_t in_day = DivideBy(&t, 400);
    const uint32_t minutes = (DivideBy(&t, 216) * 400 + in_day) / 60;
    // The civil date of a day count, by the 400-year cycle of 146097 days.
    const uint32_t days = static_cast<uint32_t>(t);
    const uint32_t era = days / 146097, of_era = days % 146097;
    const uint32_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const uint32_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const uint32_t shifted_month = (5 * day_of_year + 2) / 153;
    const uint32_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const uint32_t year = era * 400 + year_of_era + (month <= 2);
    if (year > 9999) return;
    PutTwo(out, year / 100);
    PutTwo(out + 2, year % 100);
    PutTwo(out + 5, month);
    PutTwo(out + 8, day_of_year - (153 * shifted_month + 2) / 5 + 1);
    PutTwo(out + 11, minutes / 60);
    PutTwo(out + 14, minutes % 60);
}

size_t TableLineStart(const TableFacts& facts, char* out) {
    char* end = out;
    *end++ = facts.kind;
    for (unsigned bit = 9; bit-- > 0;)
        *end++ = facts.kind == 'l' || (facts.mode_known && (facts.mode >> bit & 1)) ? "xwr"[bit % 3]
                 : facts.mode_known                                                 ? '-'
                                                                                    : '?';
    char number[DECIMAL_ROOM];
    const char* digits = FormatDecimal(facts.size, number + DECIMAL_ROOM);
    *end++ = ' ';
    for (const char* p = number + DECIMAL_ROOM - 10; p < digits; ++p) *end++ = ' ';
    while (digits < number + DECIMAL_ROOM) *end++ = *digits++;
    *end++ = ' ';
    PutTime(end, facts.seconds, facts.time_known);
    end += 16;
    *end++ = ' ';
    return static_cast<size_t>(end - out);
}
