// Fatal errors unwind; the front end that catches one prints it and ends as it must.
#include "app/fatal.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

const char* const MESSAGE_OUT_OF_MEMORY = "Out of memory";
const char* const MESSAGE_BAD_HEADER = "Bad header";
const char* const MESSAGE_HEADER_CRC = "Header CRC error!";
const char* const MESSAGE_UNEXPECTED_END = "Can't read file or unexpected end of file";
const char* const MESSAGE_NOT_AN_ARCHIVE = "%s is not an VEV archive";
const char* const MESSAGE_BAD_HUFFMAN_CODE = "Bad Huffman code";
const char* const MESSAGE_DISK_FULL = "Can't write file. Disk full?";
const char* const MESSAGE_CANT_OPEN = "Can't open %s";

// Formats twice: the first pass only measures, the second writes. The text is always the first
// argument and the tally the second, so a format that shows the tally needs a %s before its %d.
std::string FatalError::message(int32_t tally) const
{
    const int length = std::snprintf(nullptr, 0, format, text.c_str(), static_cast<int>(tally));
    if (length <= 0)
        return std::string();
    // One more byte for the terminator, cut off again below: "Out of memory" needs 14 bytes and
    // ends with length 13.
    std::string shown(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&shown[0], shown.size(), format, text.c_str(), static_cast<int>(tally));
    shown.resize(static_cast<size_t>(length));
    return shown;
}

// Never returns. The format is used again in message() after unwinding, so it must be a string
// that outlives the throw, such as a literal.
void fatal_error(const char* format, const char* text)
{
    // Compared by content, not by address; every other message gets the scope of the whole
    // archive.
    const bool member_only = std::strcmp(format, MESSAGE_BAD_HUFFMAN_CODE) == 0 ||
                             std::strcmp(format, MESSAGE_DISK_FULL) == 0;
    throw FatalError{format, text != nullptr ? text : "", member_only ? FatalScope::MEMBER : FatalScope::ARCHIVE};
}

// Never returns null. Without as_typed, path serves as both spellings; the error message names
// path in either case.
FILE* open_or_fail(const char* path, const char* mode, const char* as_typed)
{
    FILE* stream = open_file_any_case(as_typed != nullptr ? as_typed : path, path, mode);
    if (stream == nullptr)
        fatal_error(MESSAGE_CANT_OPEN, path);
    return stream;
}

// The block is never null and is given back through release_block.
void* alloc_or_fail(uint32_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr)
        fatal_error(MESSAGE_OUT_OF_MEMORY, "");
    return block;
}

void release_block(void* block)
{
    std::free(block);
}
