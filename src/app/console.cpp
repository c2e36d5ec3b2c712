/*
 * Builds a Console whose write callback sends counted bytes to stdout, zero bytes included.
 */
#include "app/console.h"

#include <cstdio>

namespace {

void write_to_standard_output(void*, const char* bytes, size_t count)
{
    std::fwrite(bytes, 1, count, stdout);
}

}  // namespace

Console standard_output_console()
{
    Console console;
    console.write = write_to_standard_output;
    return console;
}
