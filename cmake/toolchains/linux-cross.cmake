# The common part of the Linux cross toolchains: compilers, the target's root and
# the emulator that runs its programs. DEDED_TARGET_PREFIX may name one more root
# (a GoogleTest built for the target, say).
set(CMAKE_C_COMPILER ${DEDED_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DEDED_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${DEDED_TARGET_TRIPLE} ${DEDED_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static programs run under qemu-user as they are: no -L, whose remapping of
# absolute paths (even "/") into the target's root would change what they see.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
string(REGEX REPLACE "^([^-]+)-.*" "qemu-\\1" DEDED_QEMU "${DEDED_TARGET_TRIPLE}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${DEDED_QEMU})
# Toolchain files are read again by try_compile: pass the settings on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEDED_TARGET_PREFIX)
