# arm64 Linux with Debian's cross compiler; programs built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DEDED_TARGET_TRIPLE aarch64-linux-gnu)
set(DEDED_DEB_ARCHITECTURE arm64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
