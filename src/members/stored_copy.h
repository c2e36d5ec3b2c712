// Copy of method-0 members in large reads, with the spinner of a 4096-aligned cut.
#pragma once

void copy_stored_member();
