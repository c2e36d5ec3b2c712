// deded's console: every line of the reader's reaches standard output through it.
#pragma once

#include "platform/terminal_text.h"

Console standard_output_console();
