// The fields of a DOS packed date and time, checked for a real calendar date, so
// that each system's layer turns only valid ones into its own file time.
#pragma once
#include <cstdint>

constexpr int DOS_YEAR_BASE = 1980;   // DOS dates count years from it

struct DosDateTime {
    int year, month, day;       // month 1-12, day 1-31
    int hour, minute, second;   // second even, 0-58
};

// False for a value that names no moment (month 0, 30 February, hour 24...).
inline bool unpack_dos_date_time(uint16_t dos_date, uint16_t dos_time, DosDateTime& out)
{
    static const int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    out.year = DOS_YEAR_BASE + (dos_date >> 9);
    out.month = (dos_date >> 5) & 0x0F;
    out.day = dos_date & 0x1F;
    out.hour = dos_time >> 11;
    out.minute = (dos_time >> 5) & 0x3F;
    out.second = (dos_time & 0x1F) * 2;
    if (out.month < 1 || out.month > 12 || out.hour > 23 || out.minute > 59 || out.second > 59)
        return false;
    bool leap = (out.year % 4 == 0 && out.year % 100 != 0) || out.year % 400 == 0;
    int month_days = DAYS_IN_MONTH[out.month - 1] + (out.month == 2 && leap ? 1 : 0);
    return out.day >= 1 && out.day <= month_days;
}
