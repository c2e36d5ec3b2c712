// Program start-up: banner, command selection, archive-name normalisation.
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/archive_driver.h"
#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "listing/list_lines.h"
#include "members/output_sink.h"

uint16_t command = DEFAULT_COMMAND;
char archive_name[PATH_BUFFER_SIZE];
char archive_name_as_typed[PATH_BUFFER_SIZE];

const char* const BANNER = "DEDED 1.0  VEV archive reader. Copyright (c) 2026 the DEDED project.\n";

const char* const USAGE_TEXT[] = {
    "Usage:  DEDED archive[.vev]    (list archive)\n",
    "        DEDED e archive        (extract archive)\n",
    "        DEDED l archive        (list archive)\n",
    "        DEDED t archive        (test archive)\n",
    "        DEDED x archive        (extract with pathnames)\n",
    "\n",
    "This is an VEV demonstration program and ** IS NOT OPTIMIZED ** for speed.\n",
    "You may use this program for any purpose and copy it freely, provided that\n",
    "it is passed on unchanged, free of charge and together with its documentation\n",
    "file README.md. It comes with no warranty of any kind: the whole risk as to\n",
    "its quality and performance is yours, and its makers are not liable for any\n",
    "loss or damage its use may cause. README.md tells what it does and does not.\n",
    "If you find DEDED useful and would like to support its further development,\n",
    "a voluntary gift to the DEDED project is welcome, though never required.\n",
    "\n",
    "The DEDED project\n",
    "Postal address: none, the project works online only\n",
    "Contact: the issue tracker of the DEDED project's repository\n",
    "Documentation: README.md, distributed with the program\n",
    nullptr,
};

void print_usage()
{
    for (int i = 0; USAGE_TEXT[i] != nullptr; i++)
        std::fputs(USAGE_TEXT[i], stdout);
}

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

// Returns the upper-cased letter when argument is exactly one of COMMAND_LETTERS.
static char parse_command(const char* argument)
{
    if (argument[0] == '\0' || argument[1] != '\0')
        return 0;
    char letter = argument[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    return std::strchr(COMMAND_LETTERS, letter) != nullptr ? letter : 0;
}

int deded_main(int argc, char** argv)
{
    std::fputs(BANNER, stdout);
    int arguments = argc - 1;
    if (arguments <= 0) {
        print_usage();
        return 0;
    }
    if (arguments >= 3) {
        print_usage();
        return 1;
    }
    const char* name = argv[1];
    command = DEFAULT_COMMAND;
    if (arguments == 2) {
        char letter = parse_command(argv[1]);
        if (letter == 0)
            fatal_error("Bad DEDED command: %s", argv[1]);
        command = static_cast<uint16_t>(letter);
        name = argv[2];
    }
    normalise_archive_name(name);
    build_crc32_table();
    error_tally = 0;
    spinner_index = 0;
    total_original = 0;
    total_compressed = 0;
    archive_stream = nullptr;
    output_stream = nullptr;

    process_archive();

    if (error_tally > 0)
        fatal_error("%sFound %5d error(s)!", "");
    return 0;
}
