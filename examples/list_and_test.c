/* Lists an archive's members and tests each: its name and verdict, a line each.
 * Exits with 0 when all check, 1 when one fails, 2 when the archive won't open. */
#include <stdio.h>
#include <vev.h>

int main(int argc, char **argv)
{
    vev_archive *archive;
    vev_member member;
    int status = VEV_OK, failed = 0;
    if (argc != 2 || (status = vev_open_path(argv[1], 0, &archive)) != VEV_OK) {
        fprintf(stderr, "list_and_test: %s\n", argc != 2 ? "give one archive" : vev_strerror(status));
        return 2;
    }
    while ((status = vev_next_member(archive, &member)) == VEV_OK) {
        int verdict = vev_test_member(archive, &member);
        printf("%s: %s\n", member.name, verdict == VEV_OK ? "OK" : vev_strerror(verdict));
        failed |= verdict != VEV_OK;
    }
    if (status != VEV_END)
        fprintf(stderr, "list_and_test: %s\n", vev_strerror(status));
    vev_close(archive);
    return failed || status != VEV_END;
}
