// Copy of method-0 members in 4096-aligned blocks.
#pragma once

void copy_stored_member();
