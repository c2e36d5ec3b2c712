// The selected command, the archive name and the string routines every part uses.
#include "app/command_line.h"

#include <cstring>

uint16_t command = DEFAULT_COMMAND;
char archive_name[PATH_BUFFER_SIZE];
char archive_name_as_typed[PATH_BUFFER_SIZE];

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

// The dot and extension rule, the same for the typed and the upper-cased name.
static void apply_default_extension(char* name)
{
    size_t len = std::strlen(name);
    int32_t n = split_path(name, nullptr, nullptr);
    if (len > 0 && name[len - 1] == '.') {
        name[len - 1] = '\0';
    } else if (std::strchr(name + n, '.') == nullptr &&
               len + std::strlen(DEFAULT_EXTENSION) < PATH_BUFFER_SIZE) {
        // A name too long to take the extension is used as typed.
        std::strcat(name, DEFAULT_EXTENSION);
    }
}

void normalise_archive_name(const char* argument)
{
    copy_bounded(archive_name_as_typed, argument, PATH_BUFFER_SIZE);
    apply_default_extension(archive_name_as_typed);
    copy_bounded(archive_name, argument, PATH_BUFFER_SIZE);
    str_upper(archive_name);
    apply_default_extension(archive_name);
}
