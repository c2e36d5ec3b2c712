/* Built against an installed libvev: prints the library's version and the header's,
 * which the check expects to be the build's. */
#include <stdio.h>
#include <vev.h>

#define TEXT(x) #x
#define DOTTED(major, minor, patch) TEXT(major) "." TEXT(minor) "." TEXT(patch)

int main(void)
{
    printf("library %s, header %s\n", vev_version(),
           DOTTED(VEV_VERSION_MAJOR, VEV_VERSION_MINOR, VEV_VERSION_PATCH));
    return 0;
}
