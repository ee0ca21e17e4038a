# libzip and xdelta3 have no static libraries in Debian, so they are built
# here from the Debian source packages that scripts/setup fetches into
# third_party/. Only what the installer uses is built: libzip with zlib alone,
# and the xdelta3 decoder without its encoder, secondary compressors or main.

set(THIRD_PARTY_DIR ${PROJECT_SOURCE_DIR}/third_party)
if(NOT EXISTS ${THIRD_PARTY_DIR}/libzip/CMakeLists.txt OR NOT EXISTS ${THIRD_PARTY_DIR}/xdelta3/xdelta3.c)
  message(FATAL_ERROR "third_party/ is missing the libzip and xdelta3 sources: run scripts/setup first")
endif()

include(ExternalProject)
set(LIBZIP_PREFIX ${CMAKE_BINARY_DIR}/libzip)
ExternalProject_Add(libzip_build
  SOURCE_DIR ${THIRD_PARTY_DIR}/libzip
  PREFIX ${LIBZIP_PREFIX}
  INSTALL_DIR ${LIBZIP_PREFIX}/install
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
    -DBUILD_SHARED_LIBS=OFF
    -DENABLE_BZIP2=OFF
    -DENABLE_LZMA=OFF
    -DENABLE_COMMONCRYPTO=OFF
    -DENABLE_GNUTLS=OFF
    -DENABLE_MBEDTLS=OFF
    -DENABLE_OPENSSL=OFF
    -DENABLE_WINDOWS_CRYPTO=OFF
    -DBUILD_TOOLS=OFF
    -DBUILD_REGRESS=OFF
    -DBUILD_EXAMPLES=OFF
    -DBUILD_DOC=OFF
  BUILD_BYPRODUCTS ${LIBZIP_PREFIX}/install/lib/libzip.a
  UPDATE_COMMAND ""
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON)
file(MAKE_DIRECTORY ${LIBZIP_PREFIX}/install/include)
add_library(libzip_static STATIC IMPORTED GLOBAL)
set_target_properties(libzip_static PROPERTIES
  IMPORTED_LOCATION ${LIBZIP_PREFIX}/install/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${LIBZIP_PREFIX}/install/include
  INTERFACE_LINK_LIBRARIES z)
add_dependencies(libzip_static libzip_build)

add_library(xdelta3_decoder STATIC ${THIRD_PARTY_DIR}/xdelta3/xdelta3.c)
# The record layouts in xdelta3.h depend on these, so users see them too.
target_compile_definitions(xdelta3_decoder PUBLIC
  SIZEOF_SIZE_T=8
  SIZEOF_UNSIGNED_LONG=8
  SIZEOF_UNSIGNED_LONG_LONG=8
  XD3_USE_LARGEFILE64=1
  XD3_ENCODER=0
  SECONDARY_FGK=0
  SECONDARY_DJW=0
  SECONDARY_LZMA=0
  XD3_MAIN=0)
target_include_directories(xdelta3_decoder SYSTEM PUBLIC ${THIRD_PARTY_DIR}/xdelta3)
target_compile_options(xdelta3_decoder PRIVATE -w)
