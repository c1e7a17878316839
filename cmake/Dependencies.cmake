# Third-party code is used from Debian's packages, never copied into the repository.

# RapidXML (librapidxml-dev): header-only, in a directory of its own that the cross compilers
# can search without seeing the rest of /usr/include.
set(AU_RAPIDXML_DIR /usr/include/rapidxml CACHE PATH "Directory holding rapidxml.hpp")
if(NOT EXISTS ${AU_RAPIDXML_DIR}/rapidxml.hpp)
    message(FATAL_ERROR "${AU_RAPIDXML_DIR}/rapidxml.hpp is missing: install librapidxml-dev")
endif()
add_library(au_deps_rapidxml INTERFACE)
target_include_directories(au_deps_rapidxml SYSTEM INTERFACE ${AU_RAPIDXML_DIR})

# The LZMA SDK's C sources (lzma-dev), compiled for each target.
set(AU_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "Directory holding LzmaDec.c")
if(NOT EXISTS ${AU_LZMA_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "${AU_LZMA_SDK_DIR}/LzmaDec.c is missing: install lzma-dev")
endif()
add_library(au_deps_lzma STATIC
    ${AU_LZMA_SDK_DIR}/LzmaDec.c
    ${AU_LZMA_SDK_DIR}/LzmaEnc.c
    ${AU_LZMA_SDK_DIR}/LzFind.c)
target_compile_definitions(au_deps_lzma PUBLIC _7ZIP_ST)
target_include_directories(au_deps_lzma SYSTEM INTERFACE ${AU_LZMA_SDK_DIR})
target_include_directories(au_deps_lzma PRIVATE ${AU_LZMA_SDK_DIR})
set_target_properties(au_deps_lzma PROPERTIES C_STANDARD 99)
target_compile_options(au_deps_lzma PRIVATE -O2)

# zlib, for gzip bodies of the HTTP client: Debian's zlib1g-dev natively; the Windows builds
# link the static library of libz-mingw-w64-dev, so their programs need no zlib DLL.
add_library(au_deps_zlib INTERFACE)
if(WIN32)
    find_library(AU_ZLIB_STATIC NAMES libz.a REQUIRED)
    find_path(AU_ZLIB_INCLUDE_DIR zlib.h REQUIRED)
    target_link_libraries(au_deps_zlib INTERFACE ${AU_ZLIB_STATIC})
    target_include_directories(au_deps_zlib SYSTEM INTERFACE ${AU_ZLIB_INCLUDE_DIR})
else()
    find_package(ZLIB REQUIRED)
    target_link_libraries(au_deps_zlib INTERFACE ZLIB::ZLIB)
endif()

# GoogleTest, compiled from its sources (googletest) so the cross builds have it as well.
if(AU_BUILD_TESTS)
    set(AU_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${AU_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
