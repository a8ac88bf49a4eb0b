# Every library the runtime uses, found in one place.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
list(PREPEND CMAKE_PREFIX_PATH ${VELMORADIN_DEPS_PREFIX})

find_package(SDL3 3.4 REQUIRED CONFIG)
find_package(SDL3_mixer 3.2 REQUIRED CONFIG)
find_package(box2d REQUIRED)
find_package(Vulkan REQUIRED)
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(CLI11 REQUIRED)
find_package(glm REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
find_package(SPIRV-Tools REQUIRED CONFIG)

find_library(QUICKJS_LIBRARY NAMES quickjs PATHS ${VELMORADIN_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
# A prefix built before the engine's second patch lacks its header: say how to mend it.
if(NOT EXISTS ${VELMORADIN_DEPS_PREFIX}/include/quickjs/quickjs-settle.h)
  message(FATAL_ERROR "QuickJS in ${VELMORADIN_DEPS_PREFIX} predates scripts/patches/quickjs-settle-from-c.patch: "
                      "run scripts/deps.sh (as root) to rebuild it")
endif()
add_library(velmoradin_quickjs STATIC IMPORTED)
set_target_properties(velmoradin_quickjs PROPERTIES
  IMPORTED_LOCATION ${QUICKJS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORADIN_DEPS_PREFIX}/include/quickjs
  INTERFACE_LINK_LIBRARIES "m;dl;Threads::Threads")

find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(velmoradin_stb INTERFACE)
target_include_directories(velmoradin_stb INTERFACE ${STB_INCLUDE_DIR})

# Everything at once, for what stands outside the layers (tests, benchmarks); each layer
# links only its own (VELMORADIN_USES_<layer> in the top CMakeLists.txt).
add_library(velmoradin_deps INTERFACE)
target_link_libraries(velmoradin_deps INTERFACE velmoradin_stb
  SDL3::SDL3 SDL3_mixer::SDL3_mixer box2d::box2d Vulkan::Vulkan Freetype::Freetype
  Fontconfig::Fontconfig CLI11::CLI11 glm::glm PkgConfig::ENET PkgConfig::LIBZIP
  ZLIB::ZLIB PkgConfig::LIBPNG PkgConfig::LIBJPEG SPIRV-Tools-static velmoradin_quickjs Threads::Threads
  ${CMAKE_DL_LIBS})
# The libraries built from source (SDL3, SDL3_mixer) are looked for in lib/ beside the
# executable first, where scripts/package.sh puts them for players, then in the cached
# prefix, which serves the build tree.
set(CMAKE_BUILD_RPATH "\$ORIGIN/lib;${VELMORADIN_DEPS_PREFIX}/lib")
set(CMAKE_INSTALL_RPATH "\$ORIGIN/lib;${VELMORADIN_DEPS_PREFIX}/lib")
