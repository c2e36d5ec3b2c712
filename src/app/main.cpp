#include <cstdio>

#include "app/command_line.h"

int main(int argc, char** argv)
{
    return deded_main(argc, argv);
}
