/*
 * Points the output streams and fatal reporting at a worker's channels, then walks its archive,
 * handing a FatalError to exit_on_fatal.
 */
#include "vevtool/worker.h"

#include "vevtool/archive_walk.h"
#include "vevtool/options.h"
#include "vevtool/records.h"

void use_worker_channels(WorkerShare* share, FILE* data, FILE* messages, FILE* fatal_stream)
{
    message_out = messages;
    // Few large writes: a listing of many members is mostly pipe traffic.
    std::setvbuf(data, nullptr, _IOFBF, PIPE_BUFFER_SIZE);
    // Under to_stdout, data_out joins the message channel, so message_out must already be set.
    data_out = options.to_stdout ? message_out : data;
    fatal_reporting = FatalReporting{fatal_stream, "", EXIT_ARCHIVE_UNREADABLE};
    core->output_byte_mirror = &share->bytes_done;
}

int run_worker(const ArchiveJob& archive, WorkerShare* share, FILE* data, FILE* messages, FILE* fatal_stream)
{
    use_worker_channels(share, data, messages, fatal_stream);
    try {
        return walk_archive(archive, share);
    } catch (const FatalError& error) {
        exit_on_fatal(error);
    }
}
