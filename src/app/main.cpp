#include <cstdio>

#include "app/entry.h"
#include "app/standard_output.h"
#include "app/process_guards.h"

int main(int argc, char** argv)
{
    watch_standard_output();
    ignore_file_size_signal();   // a file too large fails as a write does on a full disk
    return deded_main(argc, argv);
}
