# The LZMA SDK (public domain), whose C sources Debian's lzma-dev installs into
# /usr/include/lzma. They are copied into the build tree and compiled from there,
# so that only they, not the liblzma headers beside them, are on an include path.
#   sp_lzma_decoder   LzmaDec.c: every build (the installer reads LZMA entries)
#   sp_lzma_encoder   LzmaEnc.c + LzFind.c: the vendor tool and the test fixtures, with
#                     the vendor tool's preset streams (tools/selfpatch/diff)
# The encoder is built single-threaded (_7ZIP_ST): the SDK's threaded match
# finder is not shipped, and the tool runs whole entries side by side instead.
set(SELFPATCH_LZMA_SDK_DIR /usr/include/lzma CACHE PATH
    "Where the LZMA SDK's C sources are (Debian package lzma-dev)")
set(lzma_sdk_files Types.h LzmaDec.h LzmaDec.c LzmaEnc.h LzmaEnc.c LzFind.h LzFind.c LzHash.h)
set(lzma_sdk_copy ${CMAKE_BINARY_DIR}/lzma-sdk)
foreach(file IN LISTS lzma_sdk_files)
    if(NOT EXISTS ${SELFPATCH_LZMA_SDK_DIR}/${file})
        message(FATAL_ERROR
            "The LZMA SDK's ${file} is missing from ${SELFPATCH_LZMA_SDK_DIR}: install Debian's "
            "package lzma-dev (scripts/deps.sh build), or set SELFPATCH_LZMA_SDK_DIR")
    endif()
    configure_file(${SELFPATCH_LZMA_SDK_DIR}/${file} ${lzma_sdk_copy}/${file} COPYONLY)
endforeach()

# The SDK's own C is not held to this project's warnings.
add_library(sp_lzma_decoder STATIC ${lzma_sdk_copy}/LzmaDec.c)
target_include_directories(sp_lzma_decoder SYSTEM PUBLIC ${lzma_sdk_copy})
target_compile_options(sp_lzma_decoder PRIVATE -w)

# LzmaEnc.c is compiled inside the vendor tool's lzma_preset_encoder.c, which adds
# a stream made after a preset dictionary (the windowed patch).
set(lzma_preset_dir ${CMAKE_SOURCE_DIR}/tools/selfpatch/diff)
add_library(sp_lzma_encoder STATIC ${lzma_preset_dir}/lzma_preset_encoder.c ${lzma_sdk_copy}/LzFind.c)
target_include_directories(sp_lzma_encoder SYSTEM PUBLIC ${lzma_sdk_copy})
target_include_directories(sp_lzma_encoder PRIVATE ${lzma_preset_dir})
target_compile_definitions(sp_lzma_encoder PRIVATE _7ZIP_ST)
target_compile_options(sp_lzma_encoder PRIVATE -w)
# The encoder is vendored code the sanitizers have nothing to find in: it is
# optimized even in the Debug build, where it compressed the tests' large
# inputs several times slower.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(sp_lzma_encoder PRIVATE -O2)
endif()
