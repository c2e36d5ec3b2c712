// vevtool mount ARCHIVE DIR: the archive as a read-only folder tree through FUSE,
// in the foreground until unmounted (fusermount3 -u DIR, SIGINT, SIGTERM or SIGHUP).
#pragma once

// Mounts options.archives[0] on options.mount_point; the exit status once unmounted.
int run_mount();
