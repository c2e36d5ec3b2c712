// Opens the archive, reads its main header and hands every member to the
// command's action; the next header is read wherever that action stopped.
#include "app/archive_driver.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/fatal.h"
#include "listing/formatting.h"
#include "listing/reader.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace {

// A header and the page before it fit.
constexpr size_t LIST_READ_SIZE = 8 << 10;
// From this member size on, reading the data costs more than a read of its own for
// the next header.
constexpr uint64_t LIST_READ_ALONE_FROM = 16 << 10;

}  // namespace

int process_archive(Reader& reader)
{
    ArchiveStream*& archive_stream = reader.archive_stream;
    FILE* file = open_or_fail(archive_name, "rb", archive_name_as_typed);
    // The header search and the skips move about in the file: a pipe cannot.
    if (!stream_can_seek(file))
        fatal_error("Can't seek in %s: give a file", archive_name);
    protect_from_output(reader.output_guards, file);
    archive_stream = open_archive_stream(file);
    if (archive_stream == nullptr)
        fatal_error(MESSAGE_OUT_OF_MEMORY, "");
    std::printf("Processing archive: %s\n", archive_name);

    // The locator leaves the stream at the header it found.
    if (reader.locate_header(archive_stream) < 0)
        fatal_error(MESSAGE_NOT_AN_ARCHIVE, archive_name);
    if (reader.load_basic_header(1, archive_stream, archive_name) == 0)
        fatal_error("Invalid comment header", "");

    char archive_date_text[20];
    format_date_time(archive_date_text, reader.member_header.modified_time);
    std::printf("Archive date      : %s\n", archive_date_text);

    reader.keep_stored_paths = command == 'X';
    int32_t member_count = 0;   // 32 bits: archives may hold more than 32767 members
    uint64_t typical_member = 0;   // of the listing: a running mean of the members' sizes
    while (reader.load_basic_header(0, archive_stream, archive_name) != 0) {
        switch (command) {
        case 'E':
        case 'X':
            if (reader.extract_member() != 0)
                member_count++;
            break;
        case 'T':
            if (reader.test_member() != 0)
                member_count++;
            break;
        default:
            reader.print_list_line(member_count);
            member_count++;
            // Among large members each header is read alone, not with the data before
            // it; the headers of small members come many to a read.
            typical_member = (3 * typical_member + reader.member_header.packed_remaining) / 4;
            archive_stream->refill_size = typical_member >= LIST_READ_ALONE_FROM ? LIST_READ_SIZE : ARCHIVE_BUFFER_SIZE;
            reader.skip_member_data();
            break;
        }
    }

    if (command == 'L')
        reader.print_list_footer(member_count, archive_date_text);
    else
        std::printf("%5d file(s)\n", static_cast<int>(member_count));

    protect_from_output(reader.output_guards, nullptr);
    int result = close_archive_stream(archive_stream);
    archive_stream = nullptr;
    return result;
}
