#include <cstdio>

#include "app/entry.h"

int main(int argc, char** argv)
{
    return deded_main(argc, argv);
}
