#include "vevtool/core.h"

#include <cstdlib>

#include "app/process_guards.h"
#include "archive/crc32.h"

Reader* core = nullptr;
FatalReporting fatal_reporting = {nullptr, "", FATAL_EXIT_STATUS};

void report_fatal_error(const FatalError& error)
{
    FILE* stream = fatal_reporting.stream != nullptr ? fatal_reporting.stream : stderr;
    std::fputs(fatal_reporting.prefix, stream);
    std::fputs(error.message().c_str(), stream);
    std::fputs("\n", stream);
    std::fflush(stream);
}

void exit_on_fatal(const FatalError& error)
{
    report_fatal_error(error);
    std::exit(fatal_reporting.exit_status);
}

void configure_core()
{
    if (core == nullptr)
        core = new Reader;
    core->mapped_reads = true;
    core->run_on_mapped = guarded_run_on_mapped;
    core->release_slot = catch_ending_signals();
    // No console output, names and text bytes kept as stored.
    core->spinner_shown = false;
    core->strip_foreign_names = false;
    core->strip_foreign_text = false;
    core->write_failure_ends_run = false;   // a member that cannot be written is that member's failure
    build_crc32_table();
}
