// The archive reader seeks, so an archive from a pipe or a device is read into a
// temporary file first.
#pragma once
#include <cstdio>

// Everything readable from fd, byte for byte, in a temporary file positioned at
// its start; null (errno set) when it could not be read or kept.
FILE* spool_to_temporary(int fd);
