// Packs files into an archive with the test-support encoders (for benchmarks):
//   vevpack OUTPUT METHOD [--repeat N] FILE...
//   vevpack OUTPUT METHOD --streams ORIGINAL STREAM...
// --repeat writes every member N times, so large archives cost one encoding.
// --streams takes each member's packed data from STREAM as it is (another encoder's
// output) and its name, size and CRC from ORIGINAL; a STREAM of "-" stores ORIGINAL
// as it is (method 0), for what the other encoder did not pack.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "archive_writer.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: vevpack OUTPUT METHOD [--repeat N] FILE... | --streams ORIGINAL STREAM...\n");
        return 2;
    }
    const std::string output = argv[1];
    const int method = std::atoi(argv[2]);
    int first = 3;
    long repeat = 1;
    bool streams = false;
    if (std::string(argv[3]) == "--repeat" && argc > 5) {
        repeat = std::atol(argv[4]);
        first = 5;
    } else if (std::string(argv[3]) == "--streams" && argc % 2 == 0) {
        streams = true;
        first = 4;
    }
    vevkit::ArchiveLayout layout = vevkit::simple_archive({});
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    layout.end_marker = false;
    vevkit::Bytes head = vevkit::build_archive(layout);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    for (int i = first; i < argc; i += streams ? 2 : 1) {
        std::string path = argv[i];
        std::string name = path.substr(path.rfind('/') + 1);
        vevkit::MemberLayout m = vevkit::packed_member(name, vevkit::read_file(path), streams ? 0 : method);
        if (streams && std::string(argv[i + 1]) != "-") {
            m.data = vevkit::read_file(argv[i + 1]);
            m.header.method = static_cast<uint8_t>(method);
            m.header.compressed_size = static_cast<uint32_t>(m.data.size());
        }
        vevkit::Bytes header = vevkit::header_bytes(m.header);
        for (long r = 0; r < repeat; r++) {
            out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
            out.write(reinterpret_cast<const char*>(m.data.data()), static_cast<std::streamsize>(m.data.size()));
        }
    }
    const char end_marker[4] = {'\x60', '\xEA', 0, 0};
    out.write(end_marker, 4);
    return out ? 0 : 1;
}
