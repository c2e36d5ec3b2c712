// The member table of the L command. Sizes are unsigned 32-bit, totals 64-bit.
#include "listing/list_lines.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "listing/formatting.h"
#include "platform/platform.h"
#include "platform/terminal_text.h"

void Reader::print_list_heading()
{
    // The dash groups mirror the field widths in print_list_line, so change them together.
    console_puts(console, "Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n");
    console_puts(console, "------------ ---------- ---------- ----- ----------------- -------- -----------\n");
}

// dest needs five bytes. The last slot shows W unless the read-only bit turns it into R: archive
// plus read-only gives "A--R".
void format_attributes(char* dest, uint16_t mode)
{
    std::strcpy(dest, "---W");
    if (mode & DOS_ATTR_ARCHIVE)
        dest[0] = 'A';
    if (mode & DOS_ATTR_SYSTEM)
        dest[1] = 'S';
    if (mode & DOS_ATTR_HIDDEN)
        dest[2] = 'H';
    if (mode & DOS_ATTR_READ_ONLY)
        dest[3] = 'R';
}

namespace {

char type_letter(uint16_t file_type)
{
    switch (file_type) {
    case 0:
        return 'B';
    case 1:
        return 'T';
    case 4:
        return 'V';
    default:
        return 'D';
    }
}

}  // namespace

// Prints one member's row and adds its sizes to the totals that print_list_footer reports, so a
// repeated call counts the member twice. Index 0 also brings out the heading.
void Reader::print_list_line(int32_t index)
{
    const MemberHeader& h = member_header;
    if (index == 0)
        print_list_heading();
    uint64_t ratio = compression_ratio(h.packed_remaining, h.original_size);
    total_original += h.original_size;
    total_compressed += h.packed_remaining;

    char date[20];
    format_date_time(date, h.modified_time);
    // Blanks hold the column for members of other systems, whose mode is not read as DOS attribute
    // bits.
    char attributes[5] = "    ";
    if (h.origin_system == NATIVE_SYSTEM)
        format_attributes(attributes, h.member_mode);

    const char* name = bare_member_name();
    // A longer name takes a line of its own; the 13 spaces then stand for the name column and its
    // gap, keeping the sizes aligned.
    if (std::strlen(name) <= static_cast<size_t>(LIST_NAME_WIDTH))
        print_archive_text(console, "%-12s ", name);
    else
        print_archive_text(console, "%-12s\n             ", name);

    // date + 2 drops the century to fit the 17-character column, and a ratio of 750 prints as
    // 0.750. The last seven characters fall under BTPMGVX, so an unset flag must still print a
    // blank.
    console_printf(console, "%10" PRIu32 " %10" PRIu32 " %" PRIu64 ".%03" PRIu64 " %s %08" PRIX32 " %4s%c%c%c%u%c%c%c\n",
                h.original_size, h.packed_remaining, ratio / 1000, ratio % 1000, date + 2, h.member_crc,
                attributes, (h.archive_flags & FLAG_BACKUP) ? '*' : ' ', type_letter(h.file_type),
                h.entry_name_pos > 0 ? '+' : ' ', static_cast<unsigned>(h.method),
                (h.archive_flags & FLAG_ENCRYPTED) ? 'G' : ' ', (h.archive_flags & FLAG_VOLUME) ? 'V' : ' ',
                (h.archive_flags & FLAG_CONTINUED) ? 'X' : ' ');
}

void Reader::print_list_footer(int32_t count, const char* archive_date_text)
{
    console_puts(console, "------------ ---------- ---------- ----- -----------------\n");
    // The ratio of the sums, not a mean of the rows, so large members weigh more.
    uint64_t ratio = compression_ratio(total_compressed, total_original);
    // The text must hold at least two characters, since the first two are skipped as in the rows.
    console_printf(console, " %5d files %10" PRIu64 " %10" PRIu64 " %" PRIu64 ".%03" PRIu64 " %s\n", static_cast<int>(count),
                total_original, total_compressed, ratio / 1000, ratio % 1000, archive_date_text + 2);
}
