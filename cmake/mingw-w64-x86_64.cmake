# Cross-building for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so
# that std::thread and std::mutex exist). Libraries that Debian does not ship for
# mingw (libzip, googletest) come from the folder that tools/install-windows-deps
# fills: $ZORVIK_WINDOWS_DEPS, else ~/.cache/zorvik-windows-deps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

if(DEFINED ENV{ZORVIK_WINDOWS_DEPS} AND NOT "$ENV{ZORVIK_WINDOWS_DEPS}" STREQUAL "")
  set(ZORVIK_WINDOWS_DEPS "$ENV{ZORVIK_WINDOWS_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZORVIK_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/zorvik-windows-deps")
else()
  set(ZORVIK_WINDOWS_DEPS "$ENV{HOME}/.cache/zorvik-windows-deps")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${ZORVIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their runtime: nothing to look up beside them under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
