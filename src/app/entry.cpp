// Program start-up: banner, command selection, the run, the final error check.
#include "app/entry.h"

#include <cstdio>
#include <cstring>

#include "app/archive_driver.h"
#include "app/command_line.h"
#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "listing/list_lines.h"
#include "members/output_sink.h"

const char* const BANNER = "DEDED 1.0  VEV archive reader. Copyright (c) 2026 the DEDED project.\n";

const char* const USAGE_TEXT[] = {
    "Usage:  DEDED archive[.vev]    (list archive)\n",
    "        DEDED e archive        (extract archive)\n",
    "        DEDED l archive        (list archive)\n",
    "        DEDED t archive        (test archive)\n",
    "        DEDED x archive        (extract with pathnames)\n",
    "\n",
    "This is an VEV demonstration program and ** IS NOT OPTIMIZED ** for speed.\n",
    "You may use this program for any purpose and copy it freely, provided that\n",
    "it is passed on unchanged, free of charge and together with its documentation\n",
    "file README.md. It comes with no warranty of any kind: the whole risk as to\n",
    "its quality and performance is yours, and its makers are not liable for any\n",
    "loss or damage its use may cause. README.md tells what it does and does not.\n",
    "If you find DEDED useful and would like to support its further development,\n",
    "a voluntary gift to the DEDED project is welcome, though never required.\n",
    "\n",
    "The DEDED project\n",
    "Postal address: none, the project works online only\n",
    "Contact: the issue tracker of the DEDED project's repository\n",
    "Documentation: README.md, distributed with the program\n",
    nullptr,
};

void print_usage()
{
    // The table ends at its nullptr, not at a count, so that entry must stay last.
    for (int i = 0; USAGE_TEXT[i] != nullptr; i++)
        std::fputs(USAGE_TEXT[i], stdout);
}

// No argument prints the usage with status 0, three or more print it with status 1. A single
// argument is the archive name even if it is a command letter: "deded t" lists t.vev and tests
// nothing.
int deded_main(int argc, char** argv)
{
    std::fputs(BANNER, stdout);
    int arguments = argc - 1;
    if (arguments <= 0) {
        print_usage();
        return 0;
    }
    if (arguments >= 3) {
        print_usage();
        return 1;
    }
    const char* name = argv[1];
    command = DEFAULT_COMMAND;
    if (arguments == 2) {
        // Exactly one letter in either case is accepted: "x" gives 'X', while "xx" gives 0 and
        // ends the run.
        char letter = parse_command(argv[1]);
        if (letter == 0)
            fatal_error("Bad DEDED command: %s", argv[1]);
        command = static_cast<uint16_t>(letter);
        name = argv[2];
    }
    // Must come before process_archive, which opens the archive by the two names filled in here.
    normalise_archive_name(name);
    build_crc32_table();
    // The tallies and streams are globals, so they are reset for each call and a second run in one
    // process does not inherit the counts of the first.
    error_tally = 0;
    spinner_index = 0;
    total_original = 0;
    total_compressed = 0;
    archive_stream = nullptr;
    output_stream = nullptr;

    process_archive();

    // Failed members do not stop the walk; they are reported once here. fatal_error hands its text
    // to the %s and error_tally to the %5d, so three failures print as "    3", and the run ends
    // with the fatal exit status instead of 0.
    if (error_tally > 0)
        fatal_error("%sFound %5d error(s)!", "");
    return 0;
}
