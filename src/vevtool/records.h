// What vevtool reports of an archive and its members: JSON Lines records, or
// lines a person reads, on the worker's two channels.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/header_record.h"

// The worker's channels, relayed by the parent: data (stdout) and messages (stderr).
extern FILE* data_out;
extern FILE* message_out;

// Member statuses of test and extract, as the records name them.
constexpr const char* STATUS_OK = "ok";
constexpr const char* STATUS_CRC_ERROR = "crc_error";
constexpr const char* STATUS_UNSUPPORTED = "unsupported";
constexpr const char* STATUS_REFUSED = "refused";
constexpr const char* STATUS_SKIPPED = "skipped";
constexpr const char* STATUS_WRITE_ERROR = "write_error";
constexpr const char* STATUS_DAMAGED = "damaged";   // --salvage: the data ended in a decoding error or was cut short

struct MemberRecord {
    int64_t index;
    int64_t header_offset;
    int64_t data_offset;
    MemberHeader header;        // as loaded, before the data was drawn; its name and comment
                                // are not copied (see name_bytes, comment_bytes)
    std::string name_bytes;     // as stored
    std::string comment_bytes;
    const char* status;         // null for list
    std::string reason;         // why the status is not ok
    std::string path;           // extract: where it was written; empty when nowhere
};

// The current header's fields into member: the numbers, and the stored bytes of
// the name and comment.
void take_member_header(MemberRecord& member);
// A failure for the exit status: everything but ok and skipped.
bool member_failed(const MemberRecord& member);
// Text for the terminal: valid UTF-8 with control characters shown as '?'.
std::string shown_text(const std::string& text);

void emit_archive_record(const std::string& path, int archive_position, int64_t start_offset);
// The records of the archive at path go on in a new process, whose worker wrote
// the archive record (a helper that cannot be forked).
void continue_archive_records(const std::string& path);
void emit_member_record(const MemberRecord& member);
void emit_end_record(int64_t members, int64_t errors, int64_t end_offset, int64_t file_size);
// A stretch of a damaged archive that --salvage skipped, or a member's damaged data.
struct DamageRecord {
    int64_t offset;
    int64_t length;
    const char* kind;      // "header", "data", "truncated", "garbage"
    std::string message;
    bool member_data;      // the data of a member that is reported, not skipped
};
void emit_damage_record(const DamageRecord& damage);

// A message about the archive at path, on the message channel.
void emit_archive_message(const std::string& path, const std::string& message);
