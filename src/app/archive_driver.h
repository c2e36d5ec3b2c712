// Walks one archive and hands every member to the command's action.
#pragma once

#include "listing/reader.h"

int process_archive(Reader& reader);
