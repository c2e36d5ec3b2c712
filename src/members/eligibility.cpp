/*
 * Judges the current member's header and, on a refusal, prints the reason and moves the archive
 * past the member's data. The verdict itself has no side effects; check_member_supported turns it
 * into a message, a skip and -1, and leaves error_tally to its caller.
 */
#include "members/eligibility.h"

#include "platform/terminal_text.h"

Refusal MemberReader::member_refusal() const
{
    const MemberHeader& h = member_header;
    // The first failing check decides: an encrypted member that also needs too new a version is
    // reported as a version refusal.
    if (h.min_extract_version > MAX_EXTRACT_VERSION)
        return Refusal::VERSION;
    if (h.archive_flags & FLAG_ENCRYPTED)
        return Refusal::ENCRYPTED;
    if (h.method > 4 || (h.method == 4 && h.archiver_version == 1))
        return Refusal::METHOD;
    if (h.file_type != 0 && h.file_type != 1)
        return Refusal::FILE_TYPE;
    return Refusal::NONE;
}

int16_t MemberReader::check_member_supported()
{
    const MemberHeader& h = member_header;
    switch (member_refusal()) {
    case Refusal::NONE:
        return 0;
    case Refusal::VERSION:
        console_printf(console, "Unsupported version: %d, ", h.min_extract_version);
        break;
    case Refusal::ENCRYPTED:
        console_puts(console, "File is password encrypted, ");
        break;
    case Refusal::METHOD:
        console_printf(console, "Unsupported method: %d, ", h.method);
        break;
    case Refusal::FILE_TYPE:
        console_printf(console, "Unsupported file type: %d, ", h.file_type);
        break;
    }
    print_archive_text(console, "Skipped %s\n", h.member_name);
    skip_member_data();
    return -1;
}

// Offsets are 64-bit, so a compressed size of 2^31 or more still moves forward.
void MemberReader::skip_member_data()
{
    // The seek is relative to the current position, so it reaches the member's end only while
    // packed_remaining equals the data still unread.
    archive_seek(archive_stream, archive_tell(archive_stream) + member_header.packed_remaining);
}
