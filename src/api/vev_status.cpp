// The texts of the status codes and the version.
#include "vev.h"

extern "C" {

// A string literal: the caller may keep the pointer for the whole run and must neither free nor
// write to it.
const char* vev_version(void)
{
    return "1.0.0";
}

// Allocates nothing and keeps no state, so it still works when the status to describe is
// VEV_E_NO_MEMORY.
const char* vev_strerror(int status)
{
    switch (status) {
    case VEV_OK: return "success";
    case VEV_END: return "no more entries";
    case VEV_E_ARGUMENT: return "invalid argument";
    case VEV_E_NO_MEMORY: return "out of memory";
    case VEV_E_OPEN: return "cannot open the archive";
    case VEV_E_READ: return "cannot read the file, or unexpected end of file";
    case VEV_E_NOT_ARCHIVE: return "not a VEV archive";
    case VEV_E_BAD_HEADER: return "bad header";
    case VEV_E_HEADER_CRC: return "header CRC error";
    case VEV_E_UNSUPPORTED: return "unsupported member";
    case VEV_E_BAD_DATA: return "bad compressed data";
    case VEV_E_CRC: return "CRC error";
    case VEV_E_WRITE: return "the write callback failed";
    case VEV_E_BUFFER_TOO_SMALL: return "buffer too small";
    case VEV_E_CALLBACK: return "the read callback failed";
    case VEV_E_UNREADABLE: return "the archive cannot be read on";
    // Numbers outside the listed codes land here, so the result is never null and can be printed
    // without a check.
    default: return "unknown status";
    }
}

}  // extern "C"
