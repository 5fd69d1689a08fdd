# xxHash, whose XXH3-64 is the packed index's checksum: its header alone, compiled into
# art_common (XXH_INLINE_ALL), so that neither the library's users nor the package need it.
#   Debian: the package libxxhash-dev, which .ci/install-deps installs.
#   Windows (mingw-w64): .ci/install-windows-deps puts Debian's header in ART_WINDOWS_DEPS.
# Where it is missing or too old, the build stops with what to run.
set(art_xxhash_needed 0.8.0)
find_path(ART_XXHASH_INCLUDE_DIR xxhash.h PATH_SUFFIXES include DOC "Folder of xxhash.h")
art_header_missing(art_xxhash_missing ART_XXHASH_INCLUDE_DIR xxhash.h XXH ${art_xxhash_needed} xxHash)
if(art_xxhash_missing)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    message(FATAL_ERROR "${art_xxhash_missing}. For the Windows build, .ci/install-windows-deps puts it in "
            "ART_WINDOWS_DEPS (${ART_WINDOWS_DEPS})")
  endif()
  message(FATAL_ERROR "${art_xxhash_missing}. On Debian, .ci/install-deps installs it (the package libxxhash-dev); "
          "elsewhere set ART_XXHASH_INCLUDE_DIR")
endif()
