// The selected command and the archive name, as deded's command line gives them.
#include "app/command_line.h"

#include <cstring>

#include "app/string_routines.h"

uint16_t command = DEFAULT_COMMAND;
char archive_name[PATH_BUFFER_SIZE];
char archive_name_as_typed[PATH_BUFFER_SIZE];

char parse_command(const char* argument)
{
    if (argument[0] == '\0' || argument[1] != '\0')
        return 0;
    char letter = argument[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    return std::strchr(COMMAND_LETTERS, letter) != nullptr ? letter : 0;
}

namespace {

// The dot and extension rule, the same for the typed and the upper-cased name.
void apply_default_extension(char* name)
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

}  // namespace

void normalise_archive_name(const char* argument)
{
    copy_bounded(archive_name_as_typed, argument, PATH_BUFFER_SIZE);
    apply_default_extension(archive_name_as_typed);
    copy_bounded(archive_name, argument, PATH_BUFFER_SIZE);
    str_upper(archive_name);
    apply_default_extension(archive_name);
}
