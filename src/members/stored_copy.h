// Copy of method-0 members where they lie in the archive stream's buffer, with the
// spinner of a 4096-aligned cut.
#pragma once

void copy_stored_member();
