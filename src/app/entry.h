// Program entry: banner, usage text, command selection and the one run.
#pragma once

extern const char* const BANNER;
extern const char* const USAGE_TEXT[];

int deded_main(int argc, char** argv);
void print_usage();
