#include <cstdio>

#include "app/entry.h"
#include "app/standard_output.h"

int main(int argc, char** argv)
{
    watch_standard_output();
    return deded_main(argc, argv);
}
