// The selected command, the archive name and the string routines every part uses.
#include "app/command_line.h"

#include <cstring>

uint16_t command = DEFAULT_COMMAND;
char archive_name[PATH_BUFFER_SIZE];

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
    for (; *text != '\0'; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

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

void normalise_archive_name(const char* argument)
{
    copy_bounded(archive_name, argument, PATH_BUFFER_SIZE);
    str_upper(archive_name);
    size_t len = std::strlen(archive_name);
    int32_t n = split_path(archive_name, nullptr, nullptr);
    if (len > 0 && archive_name[len - 1] == '.') {
        archive_name[len - 1] = '\0';
    } else if (std::strchr(archive_name + n, '.') == nullptr &&
               len + std::strlen(DEFAULT_EXTENSION) < PATH_BUFFER_SIZE) {
        // A name too long to take the extension is used as typed.
        std::strcat(archive_name, DEFAULT_EXTENSION);
    }
}
