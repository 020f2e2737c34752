# What `cmake --install` puts where, and the Debian packages made from it with CPack
# (scripts/package; notes in docs/packaging.md). Included once from the top-level CMakeLists.txt
# after every target is defined.
#
# Each install component is one Debian package:
#   program    tervane      bin/tervane, its desktop launcher, the menu entry, the icon, the documents
#   vrtapi     libvrtapi1   LIBDIR/libvrtapi.so.1 (the stand-in crate libraries, with a SONAME)
#   vrd8api    libvrd8api1  LIBDIR/libvrd8api.so.1
#   cratesim   cratesim     bin/cratesim, cratesim-measure, cratesim-scope (the simulated crate system)
#   python     python3-tervane  lib/python3/dist-packages/tervane (`import tervane`, Debian's python3)
#   dev        (no package) LIBDIR/libvrtapi.so, libvrd8api.so and their headers, for building
#                           against the stand-in libraries from an install tree
# LIBDIR is GNUInstallDirs' library folder: lib/<multiarch triplet> for the prefix /usr on Debian.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(stand_in OFF)
if(TARGET cratesim)
    set(stand_in ON) # our own crate system, not a vendor's (VRT_SDK_DIR)
endif()

# The stand-in libraries' interface version: a change that breaks their users raises it, and
# with it the SONAME and the library packages' names.
set(crate_library_soversion 1)
set(crate_library_packages libvrtapi${crate_library_soversion} libvrd8api${crate_library_soversion})

install(TARGETS tervane tervane-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
set(installed_programs tervane tervane-run)
if(stand_in)
    foreach(lib vrtapi vrd8api)
        set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
            SOVERSION ${crate_library_soversion})
        install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lib}
            NAMELINK_COMPONENT dev)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/platform/vrtapi.h ${PROJECT_SOURCE_DIR}/platform/vrd8api.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
    set(crate_programs cratesim cratesim-measure)
    if(TARGET cratesim-scope)
        list(APPEND crate_programs cratesim-scope)
    endif()
    install(TARGETS ${crate_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT cratesim)
    list(APPEND installed_programs ${crate_programs})
endif()

# The installed programs find the crate libraries installed beside them, whatever the prefix;
# where the libraries land in a folder the loader searches anyway (the prefix /usr), they need no
# search path, and a Debian package must not carry one. A vendor's libraries (VRT_SDK_DIR) are
# not ours to install: the program keeps their folder.
if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    set_target_properties(${installed_programs} PROPERTIES
        INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
if(VRT_SDK_DIR)
    set_target_properties(tervane tervane-run PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
endif()

# `import tervane` for Debian's python3: the package and its compiled core where that interpreter
# looks for packages of the system, finding the crate libraries as the programs do.
set(python_module OFF)
if(TARGET _tervane)
    set(python_module ON)
    set(python_dir lib/python3/dist-packages/tervane)
    install(TARGETS _tervane LIBRARY DESTINATION ${python_dir} COMPONENT python)
    file(GLOB python_sources ${PROJECT_SOURCE_DIR}/python/tervane/*.py)
    install(FILES ${python_sources} DESTINATION ${python_dir} COMPONENT python)
    if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        set_target_properties(_tervane PROPERTIES
            INSTALL_RPATH "$ORIGIN/../../../../${CMAKE_INSTALL_LIBDIR}")
    endif()
endif()

# The desktop menu starts the program through a launcher that gives it a working folder of its
# own, since the program writes its log and settings into its working directory.
install(PROGRAMS ${packaging_dir}/tervane-desktop DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT program)
install(FILES ${packaging_dir}/tervane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/vrd8.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME tervane.png
    COMPONENT program)
# Larger renderings of the same picture for menus and docks (packaging/draw_icons.py).
foreach(size 64 128 256)
    install(FILES ${packaging_dir}/icons/tervane-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tervane.png
        COMPONENT program)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tervane
    COMPONENT program)
# The folder as a whole, so that the README's links and the pictures the pages show still work.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tervane/docs
    COMPONENT program FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Manual pages (packaging/man), compressed as Debian installs them: gzip -9n, no name or time
# in the header, so that a rebuild gives the same bytes.
set(man_pages_program tervane tervane-desktop tervane-run)
set(man_pages_cratesim ${crate_programs})
set(compressed_files)
# compressed SOURCE OUTPUT: OUTPUT is SOURCE gzip -9n compressed, made at build time.
function(compressed source output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${source} ${output}
        DEPENDS ${source} VERBATIM)
    set(compressed_files ${compressed_files} ${output} PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(component program cratesim)
    foreach(page IN LISTS man_pages_${component})
        compressed(${packaging_dir}/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
        install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endforeach()
endforeach()

# Every package has its copyright file and the Debian change log in its own documents folder, and
# its lintian overrides.
compressed(${packaging_dir}/changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(packaging_files ALL DEPENDS ${compressed_files})
set(package_of_program tervane)
set(package_of_vrtapi libvrtapi${crate_library_soversion})
set(package_of_vrd8api libvrd8api${crate_library_soversion})
set(package_of_cratesim cratesim)
set(package_of_python python3-tervane)
set(packaged_components program)
if(stand_in)
    list(APPEND packaged_components vrtapi vrd8api cratesim)
endif()
if(python_module)
    list(APPEND packaged_components python)
endif()
foreach(component IN LISTS packaged_components)
    install(FILES ${packaging_dir}/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package_of_${component}}
        COMPONENT ${component})
    # What lintian is told to accept, each with its reason (scripts/package).
    install(FILES ${packaging_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${package_of_${component}} COMPONENT ${component})
endforeach()

# The cheap check of the install tree (of the stand-in build, which installs the whole crate
# system); the Debian packages themselves are scripts/package.
if(TERVANE_BUILD_TESTS AND stand_in)
    add_test(NAME tst_install
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tst_install.sh ${CMAKE_COMMAND}
            ${PROJECT_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR} ${PROJECT_VERSION})
    set_tests_properties(tst_install PROPERTIES TIMEOUT 120)
endif()

# --- Debian packages ---------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR NELMAR)
set(CPACK_PACKAGE_CONTACT "NELMAR <support@nelmar.ru>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${packaged_components}) # not dev
# The Debian revision: the top entry of packaging/changelog names the same version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "NELMAR <support@nelmar.ru>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Library dependencies are read from the binaries (dpkg-shlibdeps, from dpkg-dev). The crate
# libraries are not installed while their users are packed, so dpkg-shlibdeps finds them in the
# build tree without a package to name; the program's dependency on the library packages built
# with it is therefore the components' (same version). The library packages' shlibs files give
# other packages built against them their dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
if(stand_in)
    get_target_property(crate_library_dir vrtapi BINARY_DIR)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${crate_library_dir})
    set(CPACK_COMPONENT_PROGRAM_DEPENDS vrtapi vrd8api)
    set(CPACK_COMPONENT_PYTHON_DEPENDS vrtapi vrd8api)
endif()
# Each package's own summary is the first line of its description (no common summary).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tervane)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "bench program for the VRD8 eight-channel DAC module
tervane sets up and drives the eight outputs of a VRD8 digital-to-analogue
module in a VRT crate: AC sine by RMS voltage, DC level or a custom signal on
each output, direct or through the 1:10 divider, generated from a pattern
loaded into the module or streamed to it. The user interface is in Russian.
.
It talks to the crate service on the same machine. The package cratesim holds
a simulated one, so that the program runs without crate hardware.")
# The fonts are what the Russian texts need on a bare system, and Qt's own translations make its
# standard buttons Russian; the simulated crate system is what runs the program without a crate.
# Qwt, which draws the preview, is among them: dpkg-shlibdeps names libqwt-qt5-6 (>= 6.1.2) from
# the program's link (naming it here as well would list it twice).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "fonts-dejavu-core, qttranslations5-l10n")
if(stand_in)
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS cratesim)
endif()

set(CPACK_DEBIAN_VRTAPI_PACKAGE_NAME ${package_of_vrtapi})
set(CPACK_DEBIAN_VRTAPI_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_VRTAPI_DESCRIPTION "VRT crate client library (stand-in)
libvrtapi is the client library of the VRT crate system: it finds the crates
and the modules in them through the crate service. This is the stand-in that
comes with tervane and talks to the simulated crate service cratesim.")
set(CPACK_DEBIAN_VRD8API_PACKAGE_NAME ${package_of_vrd8api})
set(CPACK_DEBIAN_VRD8API_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_VRD8API_DESCRIPTION "VRD8 DAC module client library (stand-in)
libvrd8api is the client library of the VRD8 eight-channel DAC module of the
VRT crate system: outputs, patterns and streams. This is the stand-in that
comes with tervane and talks to the simulated crate service cratesim.")
# The loader's cache is refreshed through dpkg's ldconfig trigger, not by maintainer scripts.
foreach(component VRTAPI VRD8API)
    set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${packaging_dir}/triggers)
endforeach()

set(CPACK_DEBIAN_CRATESIM_PACKAGE_NAME cratesim)
set(CPACK_DEBIAN_CRATESIM_DESCRIPTION "simulated VRT crate system for tervane
The simulated crate service cratesim stands in for VRT crates with VRD8
modules, on the loopback address, so that tervane and the stand-in crate
libraries run without crate hardware. cratesim-measure gives the figures of its
recordings and cratesim-scope shows a module's outputs live.")
if(python_module)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tervane)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The compiled core is built for this one interpreter version (its file name says so).
    set(python_version ${tervane_python_major}.${tervane_python_minor})
    math(EXPR python_next "${tervane_python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${python_version}~), \
python3 (<< ${tervane_python_major}.${python_next}), python3-numpy")
    if(stand_in)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS cratesim)
    endif()
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for the VRD8 eight-channel DAC module
import tervane drives the outputs of a VRD8 digital-to-analogue module in a VRT
crate from Python 3 scripts, over the same core as the tervane program: the
same set-up plays the same data words. Set-ups, plans with numpy samples,
cyclic and streamed output, exceptions that carry the library's error code,
and 0 V on every output however a script ends.")
endif()
include(CPack)
