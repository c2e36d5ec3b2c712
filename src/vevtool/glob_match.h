// Shell patterns for systems without fnmatch(3): the same matching, byte by byte,
// as fnmatch with no flags in the C locale, so that a PATTERN selects the same
// members everywhere. The Linux build uses fnmatch itself; the tests hold this
// one to it. Only sets malformed beyond what anyone types (a class as the end of
// a range, an equivalence class left open) may be read otherwise.
#pragma once

// Whether text matches pattern: '*' any bytes, '?' one byte, '[...]' one byte of a
// set ('!' or '^' to negate, ranges, classes such as [:digit:]), '\' quoting the
// next byte. '/' and a leading '.' are ordinary bytes.
bool glob_matches(const char* pattern, const char* text);
