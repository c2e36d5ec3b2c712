// What a run knows of each archive: the items its walk of the headers has found,
// in archive order, and the work on the members among them. The walk and the
// members' work run on the run's threads; one thread commits the items in order.
// Everything here is guarded by the run's lock, but for the walk's own fields,
// which only the walk touches while it runs (walk_running).
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/member_header.h"
#include "archive/salvage_walk.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/member_output.h"
#include "vevtool/records.h"

enum class ItemKind { HEAD, MEMBER, DAMAGE, END, FATAL };
enum class Work { NONE, WAITING, QUEUED, RUNNING, DONE };

struct WalkItem {
    ItemKind kind = ItemKind::MEMBER;
    uint64_t sequence = 0;   // order among the archive's items
    // HEAD
    ArchiveHead head;
    // MEMBER
    MemberRecord record;
    std::unique_ptr<MemberHeader> header;   // the whole header, for the member's work
    bool selected = true;                   // extract: among the patterns and ranges (or all)
    std::vector<size_t> patterns_hit, ranges_hit;
    int64_t expected_end = -1;    // where the walk read the next header
    int64_t data_length = -1;     // --salvage: the data bytes the file holds
    int cut_short = 0;            // --salvage: DAMAGE_DATA or DAMAGE_TRUNCATED
    bool serial = false;          // worked only once every member before it is committed
    CodePage names = CodePage::CP437;   // the archive's page for names that are not UTF-8
    bool name_cut = false;        // the header's record holds only the start of the name
    bool abandoned = false;       // no longer wanted: its work is thrown away
    bool past_limit = false;      // an archive inside another that its commit stops here: not worked
    Work work = Work::NONE;
    MemberOutcome outcome;
    // DAMAGE
    DamageRecord damage = {0, 0, "", "", false};
    // END
    int64_t end_offset = 0;
    int64_t file_size = -1;
    bool archive_follows = false;   // --salvage: another archive joined after this one's end
    // FATAL: offset of the header being read or the member being worked (-1: none)
    int64_t fatal_offset = -1;
    std::string fatal_message;
    bool salvage_may_help = false;   // a trustworthy header follows the damage
};
using ItemPointer = std::shared_ptr<WalkItem>;

struct ArchiveRun {
    std::string path;        // as given
    std::string open_path;   // the same file from wherever the run stands now
    int position = 0;        // among the archives of the command line
    CodePage names = CodePage::CP437;   // --names, or what its guess found (set before any item)
    FILE* file = nullptr;    // the archive (or its spool), open while walked or worked
    int readers = 0;         // readers of the threads over file
    ArchiveStream* walk_stream = nullptr;   // the walk's own, over file

    OutputGuards guards;     // the archive and the standard streams: never replaced by a member
    std::deque<ItemPointer> items;   // found, not yet committed
    size_t work_items = 0;           // of them, members with work (waiting, being done or done)

    // The walk. Its position fields are the walk's own while walk_running.
    bool admitted = false;
    bool walk_started = false;
    bool walk_finished = false;
    bool walk_running = false;
    bool walk_queued = false;
    bool walk_paused = false;         // the window of items is full
    bool waiting_for_descriptor = false;
    int64_t walk_position = 0;        // where the next header is read
    int64_t next_index = 0;
    uint64_t next_sequence = 0;
    SalvageWalk salvage = {};
    // The commit found a member whose decoder stopped elsewhere than the walk
    // assumed: the walk goes on from there.
    bool restart = false;
    int64_t restart_position = 0;
    int64_t restart_index = 0;

    // The commit.
    std::unique_ptr<Report> report;
    bool head_shown = false;
    bool done = false;
    int64_t members = 0;
    int64_t selected = 0;
    int64_t failures = 0;
    bool damage_found = false;
    std::vector<bool> pattern_used, range_used;
    int64_t committed_to = 0;   // the archive's bytes committed so far, for progress and a stopped run
    std::vector<std::pair<std::string, uint32_t>> folder_times;   // folders made for entries, and their DOS times
    int64_t file_size = -1;     // known once the walk has begun

    // --recursive: an archive found in a member of another is read when that member
    // is committed, before anything after it, as the run's own archives are.
    ArchiveRun* container = nullptr;   // null: an archive of the command line
    ArchiveRun* root = this;           // the archive of the command line it lies in
    ArchiveRun* inner = nullptr;       // the archive being read from one of its members
    unsigned depth = 0;
    uint64_t serial = 0;                     // among the run's inner archives, for the order of tasks
    std::vector<std::string> containers;     // their paths, outermost first
    std::string folder;                      // extract: where its members go
    uint64_t inner_bytes = 0;   // of the archives inside a root: their members' bytes, committed
};
