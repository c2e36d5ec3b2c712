// vevtool: VEV archives for scripts, integrators and collections, on deded's core.
#include "vevtool/jobs.h"

int main(int argc, char** argv)
{
    return run_command_line(argc, argv);
}
