// Program start-up: banner, command selection, the run, the final error check.
#include "app/entry.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/archive_driver.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/fatal.h"
#include "app/process_guards.h"
#include "archive/crc32.h"
#include "listing/reader.h"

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
    // The closing nullptr ends the loop; a line added after it would never be printed.
    for (int i = 0; USAGE_TEXT[i] != nullptr; i++)
        std::fputs(USAGE_TEXT[i], stdout);
}

// Returns the status instead of exiting, so that run_archive can still close its streams
// afterwards. The tally shows only in formats with a number field.
int report_fatal(const FatalError& error, int32_t tally)
{
    std::fputs("\n", stdout);
    const std::string message = error.message(tally);
    std::fputs(message.c_str(), stdout);
    std::fputs("\n", stdout);
    return FATAL_EXIT_STATUS;
}

namespace {

// The one reader of the run, with deded's console and guards.
// Streams that a fatal error left open are closed, for a caller that goes on.
void close_leftovers(Reader& reader)
{
    // Each pointer is cleared once its stream is closed, so a second call finds nothing left to
    // close.
    if (reader.output_stream != nullptr) {
        std::fclose(reader.output_stream);
        reader.output_stream = nullptr;
    }
    if (reader.archive_stream != nullptr) {
        close_archive_stream(reader.archive_stream);
        reader.archive_stream = nullptr;
    }
}

// Sets up a Reader, runs process_archive on it and turns a thrown FatalError into an exit status.
// Returns 0 only when no fatal error was thrown and the error tally stayed at zero.
int run_archive(const char* name, uint64_t decoded_size_limit)
{
    // The nothrow form gives null on a failed allocation, which is reported here because the try
    // block below has not been entered yet.
    std::unique_ptr<Reader> reader(new (std::nothrow) Reader);
    if (reader == nullptr)
        return report_fatal(FatalError{MESSAGE_OUT_OF_MEMORY, "", FatalScope::ARCHIVE}, 0);
    reader->console = standard_output_console();
    reader->mapped_reads = true;
    reader->run_on_mapped = guarded_run_on_mapped;
    reader->release_slot = catch_ending_signals();
    reader->decoded_size_limit = decoded_size_limit;
    try {
        // Must come before process_archive, which takes the path from the globals filled here and
        // not from a parameter.
        normalise_archive_name(name);
        build_crc32_table();
        reader->error_tally = 0;
        reader->spinner_index = 0;
        reader->total_original = 0;
        reader->total_compressed = 0;
        // Both streams start as null because close_leftovers takes any other value for an open
        // stream.
        reader->archive_stream = nullptr;
        reader->output_stream = nullptr;

        process_archive(*reader);

        // Errors that were counted without ending the run still make it fail here. The empty text
        // fills the %s and the tally the %5d: a tally of 3 prints "Found     3 error(s)!".
        if (reader->error_tally > 0)
            fatal_error("%sFound %5d error(s)!", "");
    } catch (const FatalError& error) {
        const int status = report_fatal(error, reader->error_tally);
        close_leftovers(*reader);
        return status;
    }
    return 0;
}

}  // namespace

// One argument is an archive to list; with two, the first is the command and the second the
// archive. No argument prints the usage and returns 0, three or more print it and return 1.
int deded_main(int argc, char** argv, uint64_t decoded_size_limit)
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
    // Set on every call, since the global would otherwise keep the command of an earlier call in
    // the same process.
    command = DEFAULT_COMMAND;
    if (arguments == 2) {
        char letter = parse_command(argv[1]);
        // Only a single letter of the command set passes: "x" gives 'X', while "ex" gives 0 and
        // ends here before any archive is opened.
        if (letter == 0)
            return report_fatal(FatalError{"Bad DEDED command: %s", argv[1], FatalScope::ARCHIVE}, 0);
        command = static_cast<uint16_t>(letter);
        name = argv[2];
    }
    return run_archive(name, decoded_size_limit);
}
