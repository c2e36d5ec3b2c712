#include <cstdio>

#include "app/command_line.h"
#include "app/standard_output.h"

int main(int argc, char** argv)
{
    watch_standard_output();
    return deded_main(argc, argv);
}
