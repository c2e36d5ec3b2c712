// Shared pieces of vevtool's tests: running it, archives on disk and where their
// headers and data lie.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../e2e_support.h"
#include "archive_writer.h"
#include "json_reader.h"
#include "run_deded.h"

#ifndef VEVTOOL_BINARY
#define VEVTOOL_BINARY "vevtool"
#endif

namespace vevtest {

using vevkit::Bytes;
using vevkit::RunResult;
using vevkit::TempDir;

inline RunResult run_vevtool(const std::string& dir, const std::vector<std::string>& args,
                             vevkit::RunOptions options = {})
{
    options.program = VEVTOOL_BINARY;
    options.capture_stderr = true;
    if (options.timeout_seconds == 0)
        options.timeout_seconds = 60;
    return vevkit::run_deded(dir, args, options);
}

using e2e::put_archive;

inline std::string text_of(const std::string& path)
{
    return e2e::file_text(path);
}

// Where the writer put everything of a layout.
struct Offsets {
    int64_t start = 0;
    std::vector<int64_t> headers;
    std::vector<int64_t> data;
    int64_t end_offset = 0;
    int64_t file_size = 0;
};

inline Offsets offsets_of(const vevkit::ArchiveLayout& archive)
{
    Offsets o;
    o.start = static_cast<int64_t>(archive.leading.size());
    int64_t at = o.start + static_cast<int64_t>(vevkit::header_bytes(archive.main_header).size());
    for (const vevkit::MemberLayout& m : archive.members) {
        o.headers.push_back(at);
        at += static_cast<int64_t>(vevkit::header_bytes(m.header).size());
        o.data.push_back(at);
        at += static_cast<int64_t>(m.data.size());
    }
    o.end_offset = at + 4;
    o.file_size = static_cast<int64_t>(vevkit::build_archive(archive).size());
    return o;
}

// The JSON Lines of a run, every line parsed strictly.
inline std::vector<vevjson::Value> records_of(const std::string& out)
{
    return vevjson::parse_lines(out);
}

// Of a run's records over several archives: how many archives ended (an end or an
// error record each); the paths of those whose members claim fewer than limit
// bytes go to cheap, when given.
inline size_t ended_archives(const std::vector<vevjson::Value>& records, int64_t limit,
                             std::vector<std::string>* cheap = nullptr)
{
    size_t ends = 0;
    int64_t claimed = 0;
    std::string path;
    for (const vevjson::Value& v : records) {
        std::string type = vevjson::str(v, "type");
        if (type == "archive" || type == "error")
            path = vevjson::str(v, "path");
        if (type == "archive")
            claimed = 0;
        if (type == "member")
            claimed += vevjson::num(v, "original_size");
        if (type == "end" || type == "error") {
            ends++;
            if (cheap != nullptr && claimed < limit)
                cheap->push_back(path);
        }
    }
    return ends;
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace vevtest
