#include "vevtool/worker.h"

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "members/output_sink.h"
#include "vevtool/archive_walk.h"
#include "vevtool/options.h"
#include "vevtool/records.h"

void configure_core()
{
    // No console output, names and text bytes kept as stored.
    spinner_shown = false;
    strip_foreign_names = false;
    strip_foreign_text = false;
    write_failure_ends_run = false;   // a member that cannot be written is that member's failure
    build_crc32_table();
}

void use_worker_channels(WorkerShare* share, FILE* data, FILE* messages, FILE* fatal_stream)
{
    message_out = messages;
    // Few large writes: a listing of many members is mostly pipe traffic.
    std::setvbuf(data, nullptr, _IOFBF, PIPE_BUFFER_SIZE);
    data_out = options.to_stdout ? message_out : data;
    fatal_reporting = FatalReporting{false, fatal_stream, "", EXIT_ARCHIVE_UNREADABLE};
    output_byte_mirror = &share->bytes_done;
}

int run_worker(const ArchiveJob& archive, WorkerShare* share, FILE* data, FILE* messages, FILE* fatal_stream)
{
    use_worker_channels(share, data, messages, fatal_stream);
    return walk_archive(archive, share);
}
