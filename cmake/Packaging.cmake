# What `cmake --install` puts where, and the Debian package made from it with CPack
# (scripts/package; notes in docs/packaging.md). Included once from the top-level CMakeLists.txt
# after every target is defined.
#
#   bin/                      tervane, its desktop launcher, cratesim, cratesim-measure
#   lib/                      libvrtapi.so, libvrd8api.so (the stand-in crate libraries)
#   share/applications/       tervane.desktop
#   share/icons/hicolor/      the module picture as the program's icon
#   share/doc/tervane/        README.md and docs/
include_guard(GLOBAL)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# The installed programs find the crate libraries installed beside them, whatever the prefix.
# A vendor's libraries (VRT_SDK_DIR) are not ours to install: the program keeps their folder.
set(installed_programs tervane)
foreach(program cratesim cratesim-measure)
    if(TARGET ${program})
        list(APPEND installed_programs ${program})
    endif()
endforeach()
set_target_properties(${installed_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
if(VRT_SDK_DIR)
    set_target_properties(tervane PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
endif()

# The desktop menu starts the program through a launcher that gives it a working folder of its
# own, since the program writes its log and settings into its working directory.
install(PROGRAMS ${packaging_dir}/tervane-desktop DESTINATION bin)
install(FILES ${packaging_dir}/tervane.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/vrd8.png
    DESTINATION share/icons/hicolor/32x32/apps RENAME tervane.png)
# Larger renderings of the same picture for menus and docks (packaging/draw_icons.py).
foreach(size 64 128 256)
    install(FILES ${packaging_dir}/icons/tervane-${size}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tervane.png)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/tervane)
# The folder as a whole, so that the README's links and the pictures the pages show still work.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/tervane/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The cheap check of the install tree (of the stand-in build, which installs the whole crate
# system); the Debian package itself is scripts/package.
if(TERVANE_BUILD_TESTS AND TARGET cratesim)
    add_test(NAME tst_install
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tst_install.sh ${CMAKE_COMMAND}
            ${PROJECT_BINARY_DIR})
    set_tests_properties(tst_install PROPERTIES TIMEOUT 120)
endif()

# --- Debian package ----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR NELMAR)
set(CPACK_PACKAGE_CONTACT "NELMAR <support@nelmar.ru>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench program for the VRD8 eight-channel DAC module")
# The long description below the summary, in lines of the width Debian shows.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
tervane sets up and drives the eight outputs of a VRD8 digital-to-analogue
module in a VRT crate: AC sine by RMS voltage, DC level or a custom signal on
each output, direct or through the 1:10 divider, generated from a pattern
loaded into the module or streamed to it. The user interface is in Russian.

The package also holds a stand-in of the crate system: the client libraries
libvrtapi and libvrd8api, and the simulated crate service cratesim with its
measuring command cratesim-measure, so that the program runs without crate
hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "NELMAR <support@nelmar.ru>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies are read from the binaries (dpkg-shlibdeps, from dpkg-dev); the fonts are
# what the Russian texts need on a bare system, and Qt's own translations make its standard buttons
# Russian.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, qttranslations5-l10n")
include(CPack)
