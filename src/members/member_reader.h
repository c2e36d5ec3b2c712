// The reader's member layer: what extraction and test keep between members (the
// failure tally, the output buffer, the guarded files, the reservation of an
// output file's blocks) and the member actions' routines.
#pragma once
#include <cstdint>
#include <cstdio>

#include "decode/decoder.h"
#include "platform/file_io.h"
#include "platform/file_map.h"
#include "platform/platform.h"

// Why a member cannot be processed, in the order the checks are made.
enum class Refusal {
    NONE,
    VERSION,     // min_extract_version above MAX_EXTRACT_VERSION
    ENCRYPTED,
    METHOD,      // above 4, or 4 from archiver version 1
    FILE_TYPE,   // neither binary nor text
};

constexpr size_t SINK_BUFFER_SIZE = 1 << 18;

struct MemberReader : Decoder {
    int32_t error_tally = 0;   // failed members; 32 bits so it cannot wrap in practice
    int16_t dir_depth = 0;
    // X keeps the stored folders, E takes bare names; the front end sets it per run.
    bool keep_stored_paths = true;
    // The archive being read and the file behind standard output: never opened for output.
    OutputGuards output_guards;
    TimeCache time_cache;

    // Large stored members of a plain file are read through a mapping when
    // mapped_reads is set, with run_on_mapped guarding the work on mapped bytes
    // (a front end's SIGBUS guard; null: none, and a page that cannot be read in
    // ends the process).
    bool mapped_reads = false;
    MappedRunner run_on_mapped = nullptr;
    // When set, an output file's blocks are reserved ahead of a large stored copy,
    // and the descriptor is kept here for the front end's signal handler.
    ReleaseSlot* release_slot = nullptr;
    int reserved_descriptor = -1;
    uint32_t mapped_crc = 0;   // the register of a mapped block, until the whole block is read
    alignas(4096) char output_buffer[SINK_BUFFER_SIZE];   // page-aligned like the file's pages

    // Eligibility (members/eligibility.cpp). The decision alone, from the current
    // header: nothing printed, nothing skipped.
    Refusal member_refusal() const;
    // 0 when supported; -1 when refused (reason printed, data skipped).
    int16_t check_member_supported();
    void skip_member_data();

    // Extraction (members/extraction.cpp), commands E and X.
    int16_t extract_member();
    // Opens the member's output file (mode by file_type; continued: for update, no
    // folders made), creating missing folders for a new file; null when it cannot be
    // opened. Never through a link, never on the archive being read.
    FILE* open_member_output(const char* path, int continued);
    int make_parent_dirs(const char* file_path);
    int16_t skip_member(const char* path, const char* reason);
    int16_t set_file_time_and_mode(FILE* stream, uint32_t modified_time, uint16_t member_mode, uint16_t origin_system);

    // Test (members/member_test.cpp), command T.
    int16_t test_member();

    // What extraction and test share (members/member_bytes.cpp): the copy or decoder
    // that the member's method needs, and the CRC verdict.
    void produce_member_bytes();
    // Whether running_crc, after the member's bytes, matches the stored member_crc.
    bool member_crc_matches() const;
    // "CRC OK" or "CRC error!" for the member just produced; an error counts.
    void print_crc_verdict();

    // Stored members (members/stored_copy.cpp).
    void copy_stored_member();
    void copy_mapped_pieces(uint32_t& remaining);

    // The output sink's other doors (members/output_sink.cpp). Whether the mapped
    // door can take the current member: testing, or a file with a descriptor that
    // gets the bytes unchanged.
    bool direct_output_possible() const;
    // Bytes from a mapping of the archive, in two steps so that the caller's spinner
    // steps fall between them: fold_mapped_output folds them into the CRC under the
    // guard (false, with the CRC unchanged, when a page could not be read in);
    // write_mapped_output then writes them straight to the file's descriptor.
    bool fold_mapped_output(const uint8_t* block, uint32_t byte_count);
    void write_mapped_output(const uint8_t* block, uint32_t byte_count);
    // Reserves room in the file for the next length bytes (extracting only); until
    // end_output_reservation, a signal that ends the process gives back what was not
    // filled (when the front end has installed that).
    void reserve_output_space(int64_t length);
    // used_up: every reserved byte was written, so nothing is left to give back.
    void end_output_reservation(bool used_up);
    void release_reserved_space();
    // Gives a freshly opened output file the sink's large buffer (one file at a time).
    void attach_output_buffer(FILE* stream);
};
