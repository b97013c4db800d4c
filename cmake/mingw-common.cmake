# Shared part of the two MinGW-w64 toolchains; the including file sets SELFPATCH_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${SELFPATCH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SELFPATCH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SELFPATCH_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SELFPATCH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every Windows binary is self-contained: no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# zlib goes into every Windows program: a bare Windows has no zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
