// convert: the members of one archive into one tar or zip file. The threads
// decode (and for zip deflate) each member into memory, or a spool file beside
// the output when it is large; the writer then puts the entries into the output
// in archive order. The output is made under a temporary name beside OUT and
// takes its name only once the archive has been read to its end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "listing/reader.h"
#include "platform/platform.h"
#include "vevtool/member_output.h"
#include "vevtool/records.h"

// A member's entry data, made by its thread, written by the writer.
struct ConvertedData {
    std::string name;        // the bytes the entry is named by
    std::string bytes;       // the data as it goes into the output, when in memory
    std::string spool;       // else the file that holds it
    uint64_t size = 0;       // bytes of the contents
    uint64_t stored_size = 0;
    uint32_t crc = 0;
    bool deflated = false;
    size_t held = 0;         // of bytes, counted against the memory that members may hold
    ConvertedData() = default;
    ConvertedData(const ConvertedData&) = delete;
    ConvertedData& operator=(const ConvertedData&) = delete;
    ~ConvertedData();
};

// The output's temporary file (or standard output) made ready before the run;
// false with the message when it cannot be.
bool open_convert_output(std::string& message);
// In a thread: the member's checked bytes into outcome.converted, or its failure.
void convert_member(Reader& reader, MemberOutcome& outcome);
// In archive order, by the writer: the entry of a member that checked (and of the
// folders it needs first) into the output. Members that failed are left out.
void add_converted_member(MemberRecord& record, MemberOutcome& outcome, bool cut_short);
// After the run: the output ended and given its name, unless the archive could
// not be read to its end or the output failed. The run's exit status.
int finish_convert_output(int status, const OutputGuards& guards);
