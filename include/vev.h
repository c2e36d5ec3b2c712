/* libvev: reads VEV archives. Lists members, reads and tests their bytes with
 * their CRC-32, and walks damaged archives the way a salvage does.
 *
 * Plain C, usable from C99 and C++. Every call returns a vev_status: VEV_OK (0),
 * VEV_END where a walk is over, or a negative error code that vev_strerror names.
 *
 * Threads: handles are independent of each other. Any number may be open at once,
 * in one thread or in several, on different archives or on the same one; a handle
 * is used by one thread at a time. The library keeps no state outside its handles,
 * never writes to standard output or standard error, never ends the process and
 * installs no signal handler.
 *
 * Member names and comments are given as stored: no bit is stripped, no code page
 * applied. The library writes no file; paths are the caller's business.
 */
#ifndef VEV_H
#define VEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VEV_API
#elif defined(__GNUC__)
#define VEV_API __attribute__((visibility("default")))
#else
#define VEV_API
#endif

#define VEV_VERSION_MAJOR 1
#define VEV_VERSION_MINOR 0
#define VEV_VERSION_PATCH 0

/* "1.0.0": the library's version, which may differ from the header's. */
VEV_API const char* vev_version(void);

typedef enum vev_status {
    VEV_OK = 0,
    VEV_END = 1,                  /* a walk has nothing more to give */
    VEV_E_ARGUMENT = -1,          /* a NULL pointer, a closed handle, a member of another archive */
    VEV_E_NO_MEMORY = -2,
    VEV_E_OPEN = -3,              /* the path cannot be opened, or is a folder */
    VEV_E_READ = -4,              /* a read failed, or the file ends inside a header or member */
    VEV_E_NOT_ARCHIVE = -5,       /* no main header where one is looked for */
    VEV_E_BAD_HEADER = -6,        /* a member header's signature or size is wrong */
    VEV_E_HEADER_CRC = -7,        /* a header's CRC-32 does not match */
    VEV_E_UNSUPPORTED = -8,       /* version, encryption, method or file type not handled */
    VEV_E_BAD_DATA = -9,          /* data that cannot be decoded, or not to the member's size */
    VEV_E_CRC = -10,              /* the member's bytes do not match its CRC-32 */
    VEV_E_WRITE = -11,            /* the write callback refused the bytes */
    VEV_E_BUFFER_TOO_SMALL = -12, /* the buffer cannot hold the member */
    VEV_E_CALLBACK = -13,         /* the read callback failed or gave no size */
    VEV_E_UNREADABLE = -14        /* an earlier error ended this archive's walk */
} vev_status;

/* A short English text for a status, never NULL ("unknown status" for others). */
VEV_API const char* vev_strerror(int status);

typedef struct vev_archive vev_archive;

/* Reads count bytes at offset into buffer; returns how many it read (fewer only at
 * the end of the source) or -1 on failure. */
typedef int64_t (*vev_read_at_fn)(void* context, uint64_t offset, void* buffer, size_t count);
/* The source's size in bytes; -1 (it cannot be known) makes the open fail with
 * VEV_E_CALLBACK, since the search for the main header is bounded by it. */
typedef int64_t (*vev_size_fn)(void* context);

/* Flags of the open calls. */
#define VEV_OPEN_MAPPED 0x1u /* read large stored members of a file through a memory
                              * mapping, without a copy. If the file shrinks while it is
                              * read, the process gets SIGBUS, which the library does not
                              * catch; without this flag every read is a pread. */

/* Each open finds the main header (after leading data, within the first 500000
 * bytes, as a self-extractor's stub has it) and reads it. *archive is NULL after
 * a failure. */
VEV_API int vev_open_path(const char* path, unsigned flags, vev_archive** archive);
/* The descriptor stays the caller's: it is read with pread and never closed. */
VEV_API int vev_open_fd(int fd, unsigned flags, vev_archive** archive);
/* The bytes are not copied: they must stay as they are until vev_close. */
VEV_API int vev_open_memory(const void* data, size_t size, vev_archive** archive);
VEV_API int vev_open_callbacks(vev_read_at_fn read_at, vev_size_fn size, void* context, vev_archive** archive);
/* Frees the handle and everything it holds; NULL is ignored. */
VEV_API void vev_close(vev_archive* archive);

/* The main header. The name and comment point into the handle and stay valid
 * until vev_close. */
typedef struct vev_archive_info {
    uint64_t start_offset;   /* of the main header */
    int64_t end_offset;      /* just past the end marker; -1 until a walk has reached it */
    int64_t file_size;       /* -1 when the source cannot tell */
    const char* name;        /* NUL-terminated, as stored */
    size_t name_size;
    const char* comment;
    size_t comment_size;
    uint32_t dos_time;       /* DOS date in the high 16 bits, time in the low 16 */
    uint8_t origin_system;
    uint8_t flags;
    uint8_t archiver_version;
    uint8_t min_extract_version;
} vev_archive_info;

VEV_API int vev_archive_get_info(vev_archive* archive, vev_archive_info* info);

/* One member, as its header gives it. name and comment point into the record
 * itself, so a record stays valid wherever the caller copies it, also after
 * vev_close. */
typedef struct vev_member {
    int64_t index;               /* 0 for the first member */
    uint64_t header_offset;
    uint64_t data_offset;        /* where the compressed data begins */
    uint32_t packed_size;
    uint32_t original_size;
    uint32_t crc32;
    uint16_t method;             /* 0 stored, 1 to 4 compressed */
    uint16_t file_type;          /* 0 binary, 1 text, 3 folder, ... */
    int text;                    /* file_type == 1 */
    uint32_t dos_time;
    uint16_t attributes;         /* DOS attribute word */
    uint8_t origin_system;
    uint8_t flags;               /* the header's flag byte */
    int continued;               /* the member continues a file of an earlier volume */
    uint32_t continuation_offset; /* 0 unless continued */
    uint16_t entry_name_pos;     /* where the bare name starts inside name */
    uint8_t archiver_version;
    uint8_t min_extract_version;
    int supported;               /* 0 when the library cannot produce its bytes (VEV_E_UNSUPPORTED) */
    size_t name_size;
    size_t comment_size;
    char name[512];              /* NUL-terminated, as stored */
    char comment[2048];
} vev_member;

/* The members in the order of the archive: VEV_OK with *member filled, VEV_END after
 * the last one (then end_offset is known), or the error of a damaged header, after
 * which the walk is over (VEV_E_UNREADABLE from then on). */
VEV_API int vev_next_member(vev_archive* archive, vev_member* member);
/* Starts the walk again from the first member. */
VEV_API int vev_rewind(vev_archive* archive);

/* Receives the member's bytes in order; returns 0 to go on, anything else to stop
 * (the read then ends with VEV_E_WRITE). */
typedef int (*vev_write_fn)(void* context, const void* bytes, size_t count);

/* Decodes a member that this handle's walk (or salvage walk) gave, handing every
 * byte to write, and checks its CRC-32. VEV_OK, VEV_E_CRC (all bytes given, the
 * check failed), VEV_E_BAD_DATA, VEV_E_READ, VEV_E_WRITE or VEV_E_UNSUPPORTED. A
 * member's failure leaves the walk where it was. write may be NULL: that is a test.
 * write gets original_size bytes at most, and members may be read in any order and
 * again: a read does not depend on what was read before it. */
VEV_API int vev_read_member(vev_archive* archive, const vev_member* member, vev_write_fn write, void* context);
/* The same into buffer, which must hold original_size bytes (else
 * VEV_E_BUFFER_TOO_SMALL, nothing decoded); *written gets the bytes produced. */
VEV_API int vev_read_member_to_buffer(vev_archive* archive, const vev_member* member, void* buffer,
                                      size_t capacity, size_t* written);
/* vev_read_member without a callback: VEV_OK when the member decodes and checks. */
VEV_API int vev_test_member(vev_archive* archive, const vev_member* member);

/* Kinds of damage a salvage walk reports. */
typedef enum vev_damage_kind {
    VEV_DAMAGE_HEADER = 1,    /* a header (its signature is there) that fails its checks */
    VEV_DAMAGE_DATA = 2,      /* member data cut short by the next header */
    VEV_DAMAGE_TRUNCATED = 3, /* the file ends inside a header or member, or has no end marker */
    VEV_DAMAGE_GARBAGE = 4    /* bytes without a header signature where a header belonged */
} vev_damage_kind;

typedef struct vev_damage {
    int64_t offset;           /* first byte of the stretch */
    int64_t length;           /* 0 for an end marker missing at the end of the file */
    int kind;                 /* vev_damage_kind */
    const char* kind_name;    /* "header", "data", "truncated", "garbage" */
    const char* message;      /* what was wrong, in a few words: "header CRC", ... */
                              /* (both static: valid for as long as the program runs) */
} vev_damage;

typedef enum vev_salvage_step {
    VEV_SALVAGE_MEMBER = 1,   /* *member holds a member whose header is trustworthy */
    VEV_SALVAGE_DAMAGE = 2    /* *damage holds a stretch that was skipped */
} vev_salvage_step;

/* A walk over a damaged archive that skips what is damaged and finds every
 * trustworthy header after it. Opens like vev_open_path, but succeeds also when
 * the main header is lost (then start_offset in the info is that of the first
 * member, and the first step reports the loss). */
VEV_API int vev_salvage_open_path(const char* path, vev_archive** archive);
VEV_API int vev_salvage_open_memory(const void* data, size_t size, vev_archive** archive);
/* VEV_OK with *step set to VEV_SALVAGE_MEMBER (member filled; its packed_size is
 * the data the file holds, cut short where damage cuts it) or VEV_SALVAGE_DAMAGE
 * (damage filled); VEV_END when the walk is over. The members it gives may be read
 * with vev_read_member. */
VEV_API int vev_salvage_next(vev_archive* archive, int* step, vev_member* member, vev_damage* damage);

#ifdef __cplusplus
}
#endif

#endif
