// Constants of the archive format and of this program's fixed limits.
#pragma once
#include <cstdint>

constexpr uint16_t HEADER_SIGNATURE = 0xEA60;   // bytes 0x60 0xEA
constexpr int HEADER_SIGNATURE_FIRST = HEADER_SIGNATURE & 0xFF;
constexpr int HEADER_SIGNATURE_SECOND = HEADER_SIGNATURE >> 8;
constexpr uint16_t MAX_HEADER_SIZE = 2600;      // largest basic header body
constexpr int32_t HEADER_SCAN_LIMIT = 500000;   // locator only considers offsets below this
constexpr int MAX_NAME_SIZE = 512;              // member_name buffer, with terminator
constexpr int MAX_COMMENT_SIZE = 2048;          // member_comment buffer, with terminator
constexpr int PATH_BUFFER_SIZE = 512;           // archive_name and output_path buffers

constexpr uint8_t NATIVE_SYSTEM = 2;            // origin_system treated as our own
constexpr char NATIVE_PATH_SEPARATOR = '/';
constexpr char ARCHIVE_PATH_SEPARATOR = '/';

constexpr uint8_t FLAG_ENCRYPTED = 0x01;
constexpr uint8_t FLAG_VOLUME = 0x04;           // only shown, in the listing's V column
constexpr uint8_t FLAG_CONTINUED = 0x08;
constexpr uint8_t FLAG_TRANSLATE_PATH = 0x10;
constexpr uint8_t FLAG_BACKUP = 0x20;           // only shown, in the listing's B column

constexpr uint8_t MAX_EXTRACT_VERSION = 3;

constexpr uint8_t FILE_TYPE_FOLDER = 3;         // an entry without bytes, listed as D
constexpr uint8_t FILE_TYPE_VOLUME_LABEL = 4;   // listed as V

constexpr int WINDOW_SIZE = 26624;              // history of both decoders: the farthest a match reaches back
constexpr int COPY_BLOCK_SIZE = 4096;           // stored copy block and read alignment
