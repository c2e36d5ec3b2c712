/*
 * Copies, upper-cases and splits names in plain char buffers, whose sizes the caller must
 * guarantee except where a capacity is passed.
 */
#include "app/string_routines.h"

#include <cstring>

void copy_bounded(char* dest, const char* src, int32_t capacity)
{
    int32_t i = 0;
    for (; i < capacity - 1 && src[i] != '\0'; i++)
        dest[i] = src[i];
    if (capacity > 0)
        dest[i] = '\0';
}

void str_upper(char* text)
{
    // Only a to z change, so bytes above ASCII keep their values.
    for (; *text != '\0'; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

// "a/b.vev" returns 2 with "a/" and "b.vev"; without a separator the folder part is empty and the
// result 0.
int32_t split_path(const char* path, char* dir_out, char* name_out)
{
    int32_t n = 0;
    for (int32_t i = 0; path[i] != '\0'; i++)
        if (std::strchr(PATH_SEPARATORS, path[i]) != nullptr)
            n = i + 1;
    if (dir_out != nullptr) {
        std::memcpy(dir_out, path, static_cast<size_t>(n));
        dir_out[n] = '\0';
    }
    if (name_out != nullptr)
        std::strcpy(name_out, path + n);
    return n;
}
