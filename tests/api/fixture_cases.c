/*
 * Holds what the API must give for each fixture that the plain walk is tried on: the status of
 * opening, the status that ends the walk, and one read status per member in order, closed by
 * READS_END.
 */
#include "api_check.h"

#define OK VEV_OK
#define NO READS_END

/* A cut member reads as VEV_E_READ whether it is packed or stored: the file ends
 * inside it, whatever its decoder would make of the missing bytes. */
const fixture_case FIXTURE_CASES[] = {
    {"methods.vev", OK, VEV_END, {OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, NO}},
    {"leading.vev", OK, VEV_END, {OK, OK, NO}},
    {"names.vev", OK, VEV_END, {OK, OK, OK, NO}},
    {"near_leading.vev", OK, VEV_END, {OK, NO}},
    {"bad_crc.vev", OK, VEV_END, {OK, VEV_E_CRC, VEV_E_CRC, OK, NO}},
    {"bad_data.vev", OK, VEV_END, {OK, VEV_E_BAD_DATA, OK, NO}},
    {"unsupported.vev", OK, VEV_END,
     {OK, VEV_E_UNSUPPORTED, VEV_E_UNSUPPORTED, VEV_E_UNSUPPORTED, VEV_E_UNSUPPORTED, VEV_E_UNSUPPORTED, OK, NO}},
    {"truncated.vev", OK, VEV_E_READ, {OK, VEV_E_READ, NO}},
    {"truncated_stored.vev", OK, VEV_E_READ, {OK, VEV_E_READ, NO}},
    {"no_end.vev", OK, VEV_E_READ, {OK, OK, NO}},
    {"bad_header_crc.vev", OK, VEV_E_HEADER_CRC, {OK, NO}},
    {"bad_signature.vev", OK, VEV_E_BAD_HEADER, {OK, NO}},
    {"bad_size.vev", OK, VEV_E_BAD_HEADER, {OK, NO}},
    {"not_archive.vev", VEV_E_NOT_ARCHIVE, 0, {NO}},
    {"empty.vev", VEV_E_NOT_ARCHIVE, 0, {NO}},
    {"far_leading.vev", VEV_E_NOT_ARCHIVE, 0, {NO}},
};
/* Taken here because other files see the array declared without a size, where sizeof does not
   work. */
const size_t FIXTURE_CASE_COUNT = sizeof FIXTURE_CASES / sizeof FIXTURE_CASES[0];

size_t fixture_member_count(const fixture_case* c)
{
    size_t n = 0;
    /* Relies on the closing NO; places left unset hold 0, which would not stop it. methods.vev
       gives 10. */
    while (c->reads[n] != READS_END)
        n++;
    return n;
}
