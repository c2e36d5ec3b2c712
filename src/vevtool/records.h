// What vevtool reports of an archive and its members: JSON Lines records, or
// lines a person reads. Each archive's records are made into pieces of output in
// the order they are to be written; one thread writes them all.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/member_header.h"
#include "vevtool/code_pages.h"

// Member statuses of test and extract, as the records name them.
constexpr const char* STATUS_OK = "ok";
constexpr const char* STATUS_CRC_ERROR = "crc_error";
constexpr const char* STATUS_UNSUPPORTED = "unsupported";
constexpr const char* STATUS_REFUSED = "refused";
constexpr const char* STATUS_SKIPPED = "skipped";
constexpr const char* STATUS_WRITE_ERROR = "write_error";
constexpr const char* STATUS_DAMAGED = "damaged";   // --salvage: the data ended in a decoding error or was cut short

// Where pieces go: the data (standard output, or standard error beside member
// bytes under -o -) and the messages (standard error).
constexpr int DATA_CHANNEL = 0;
constexpr int MESSAGE_CHANNEL = 1;

struct OutputPieces {
    std::vector<std::pair<int, std::string>> pieces;   // channel, text
    void add(int channel, const std::string& text);
    bool empty() const { return pieces.empty(); }
};

// The numbers of a member header (archive/member_header.h) without its texts.
struct HeaderNumbers {
    uint16_t method = 0;
    uint16_t file_type = 0;
    uint8_t origin_system = 0;
    uint8_t archive_flags = 0;
    uint32_t modified_time = 0;
    uint32_t packed_remaining = 0;
    uint32_t original_size = 0;
    uint32_t member_crc = 0;
    uint16_t member_mode = 0;
    uint32_t continuation_offset = 0;
};

struct MemberRecord {
    int64_t found_inside = -1;   // --salvage: the member whose declared data holds its header
    int64_t index = 0;
    int64_t header_offset = 0;
    int64_t data_offset = 0;
    HeaderNumbers header;       // as loaded, before the data was drawn
    std::string name_bytes;     // as stored
    std::string comment_bytes;
    const char* status = nullptr;   // null for list
    std::string reason;             // why the status is not ok
    std::string path;               // extract: where it was written; empty when nowhere
};

// The main header's fields that the archive record shows.
struct ArchiveHead {
    int64_t start_offset = -1;   // -1: a salvage found no main header
    std::string name_bytes;
    std::string comment_bytes;
    uint32_t modified_time = 0;
    uint8_t origin_system = 0;
    uint8_t archive_flags = 0;
    // The page of the names that are not UTF-8, and under --names=auto how sure
    // its guess is (-1: no guess made, or nothing to guess from).
    CodePage code_page = CodePage::CP437;
    int code_page_confidence = -1;
    // The name of a volume label (file type 4) that is the archive's first member.
    bool has_volume_label = false;
    std::string volume_label_bytes;
};

// The current header's fields into member: the numbers, and the stored bytes of
// the name and comment.
void take_member_header(MemberRecord& member, const MemberHeader& header);
void take_archive_head(ArchiveHead& head, const MemberHeader& header, int64_t start_offset);
// A failure for the exit status: everything but ok and skipped.
bool member_failed(const MemberRecord& member);
// Text for the terminal: valid UTF-8 with control characters shown as '?'.
std::string shown_text(const std::string& text);

// A stretch of a damaged archive that --salvage skipped, or a member's damaged data.
struct DamageRecord {
    int64_t offset;
    int64_t length;
    const char* kind;      // "header", "data", "truncated", "garbage"
    std::string message;
    bool member_data;      // the data of a member that is reported, not skipped
};

// How far an archive's run got: members committed (and of them, selected), where
// the committed part ends and the file's size (-1: unknown).
struct RunCounts {
    int64_t members = 0;
    int64_t selected = 0;
    int64_t end_offset = -1;
    int64_t file_size = -1;
    bool archive_follows = false;   // --salvage: another archive joined after this one
};

// The records of one archive, into out.
class Report {
public:
    Report(const std::string& path, int position, OutputPieces& out);
    void archive_record(const ArchiveHead& head);
    void member_record(const MemberRecord& member);
    // cancelled: the run was stopped before the archive's end.
    void end_record(const RunCounts& counts, int64_t errors, bool cancelled = false);
    void damage_record(const DamageRecord& damage);
    // The archive could not be read on: offset of the header being read or the
    // member being worked (-1: none yet).
    // salvage_may_help: --salvage would read on past the damage.
    void error_record(int64_t offset, const std::string& message, const RunCounts& counts,
                      bool salvage_may_help = false);
    // A message about the archive, on the message channel.
    void message(const std::string& text);
    // The archive lies inside others: their paths, outermost first, go into every
    // JSON record and before the path in messages.
    void set_containers(const std::vector<std::string>& containers);
    // The lines after those of an archive inside this one come under this one's
    // heading again, shown before the first of them.
    void resume_after_inner();
    // The archive at path (inside the containers given) was not read, or not read
    // on, past a limit: limit names it ("depth", "bytes", "ratio").
    void limit_record(const std::string& path, const std::vector<std::string>& containers, const char* limit,
                      const std::string& text);

private:
    void json_member(const MemberRecord& member);
    void list_line(const MemberRecord& member);
    void status_line(const MemberRecord& member);

    void heading(bool after_other, const std::string& note);
    void show_heading_again();
    void json_containers(struct JsonLine& line, const std::vector<std::string>& containers) const;

    std::string path_;
    std::string shown_;   // the path for messages
    std::vector<std::string> containers_;
    bool resume_pending_ = false;
    int position_;
    OutputPieces& out_;
    uint64_t listed_original_ = 0;
    uint64_t listed_packed_ = 0;
};
