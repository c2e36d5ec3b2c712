// The files that extract writes: each is made under a temporary name in its own
// folder and takes its final name only when its member has ended well enough, in
// archive order, as the overwrite policy allows. Every temporary file of the run
// is known here, so that a run that is stopped leaves none behind.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "vevtool/options.h"

// A new temporary file in the folder that final_path names, or in the current
// folder while that one does not exist yet, open with mode; null with the reason
// when none can be made, or when the run is being stopped.
FILE* create_temporary_beside(const std::string& final_path, const char* mode, std::string& temporary,
                              std::string& reason);
// Removes a temporary file that is not to be kept.
void discard_temporary(const std::string& temporary);

// The outcome of placing a temporary file under its final name.
bool is_separator(char c);

// A folder entry's folder at path, with the folders it needs; false (reason set)
// when anything but a folder stands there, a link to one included.
bool make_folder(const std::string& path, std::string& reason);

struct Placement {
    bool placed = false;
    bool exists = false;    // never: something stands at the name; nothing was changed
    std::string path;       // where the file now is (rename: the free name taken)
    std::string reason;     // why it could not be placed
};
// Gives the temporary file its name under policy: over whatever stands there
// (always; never a guarded file or a folder), only where nothing stands (never),
// or the first free NAME.1, NAME.2, ... (rename, a bounded search), the missing folders of the name
// made first. The temporary file is gone afterwards, placed or removed.
Placement place_temporary(const std::string& temporary, const std::string& final_path, Overwrite policy,
                          const OutputGuards& guards);

// The files this run has placed, by the path their member asked for: a continued
// member goes on in the file that its first part went to.
void note_placed(const std::string& asked, const std::string& placed);
bool placed_by_run(const std::string& asked, std::string& placed);
// --salvage: a file placed for a member found inside another member's data, which
// a member of the same name later in the archive replaces even under never.
void note_copy_inside(const std::string& placed);
bool placed_as_copy_inside(const std::string& path);
// The same, forgetting it: the member that replaces it keeps the name.
bool take_copy_inside(const std::string& path);

// A continued member being appended to path, which was size bytes long before:
// a stopped run cuts it back.
void begin_append(const std::string& path, int64_t size);
void end_append();

// Stops the making of temporary files and removes every one there is, and cuts
// back a file being appended to. For the end of a stopped run.
void remove_all_temporaries();
