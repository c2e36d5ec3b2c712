# Big-endian s390x Linux with Debian's cross compiler; programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DEDED_TARGET_TRIPLE s390x-linux-gnu)
set(DEDED_DEB_ARCHITECTURE s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
