// The single way out on unrecoverable conditions: fatal_error unwinds to the front
// end, which reports the message in its own form. The library never ends the process.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int FATAL_EXIT_STATUS = 1;

// How far a fatal condition reaches. MEMBER: the member's bytes cannot be produced
// (damaged codes, a failed write), but its packed size still says where the next
// header lies. ARCHIVE: the walk cannot go on (a bad header, a read that fails).
enum class FatalScope { MEMBER, ARCHIVE };

struct FatalError {
    const char* format;   // one of the messages' literals: "%s" stands for text
    std::string text;
    FatalScope scope;

    // The message as deded prints it; the tally fills a second conversion.
    std::string message(int32_t tally = 0) const;
};

// Throws FatalError for format and text; the scope follows from the message.
[[noreturn]] void fatal_error(const char* format, const char* text);

// The messages that a front end or the library tells apart.
extern const char* const MESSAGE_OUT_OF_MEMORY;
extern const char* const MESSAGE_BAD_HEADER;
extern const char* const MESSAGE_HEADER_CRC;
extern const char* const MESSAGE_UNEXPECTED_END;
extern const char* const MESSAGE_NOT_AN_ARCHIVE;
extern const char* const MESSAGE_BAD_HUFFMAN_CODE;
extern const char* const MESSAGE_DISK_FULL;
extern const char* const MESSAGE_CANT_OPEN;

// as_typed, when given, is tried before path (see open_file_any_case).
FILE* open_or_fail(const char* path, const char* mode, const char* as_typed = nullptr);
void* alloc_or_fail(uint32_t size);
void release_block(void* block);
