# What `cmake --install` puts under the prefix: the programs, the library of the in-memory entry
# point with its headers and a CMake package, man pages and the documents; and the Debian packages
# CPack makes of the same tree. Our libraries are static, so the installed programs need only the
# system's shared libraries (libtiff, pugixml, Open MPI) and no run path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TORTUOSITY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tortuosity)
set(TORTUOSITY_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tortuosity)

# --- Programs --------------------------------------------------------------------------------
install(TARGETS tortuosity RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET tortuosity-mpi)
  install(TARGETS tortuosity-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()
# Under the project's name, since a bare "make_sample" in /usr/bin could be anyone's.
install(PROGRAMS $<TARGET_FILE:make_sample> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tortuosity-make-sample COMPONENT runtime)

# --- The library: tort::Measure and the static libraries it needs -----------------------------
# The headers are measurement/measure.h and the project headers it includes, followed at configure
# time, so a new include in that chain is installed without a list to keep.
function(tortuosity_header_closure root out)
  set(seen)
  set(todo ${root})
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${included})
        list(APPEND todo ${included})
      endif()
    endforeach()
  endwhile()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seen})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
tortuosity_header_closure(measurement/measure.h TORTUOSITY_PUBLIC_HEADERS)
foreach(header IN LISTS TORTUOSITY_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${TORTUOSITY_INCLUDE_DIR}/${folder} COMPONENT development)
endforeach()

# tortuosity::measure and the libraries under it; a static library's private links are part of
# what a consumer links, so they are exported too (the warning flags only as a name).
set(library_targets tortuosity_containers tortuosity_text tortuosity_distance tortuosity_sampling
                    tortuosity_erosion tortuosity_measurement tortuosity_warnings)
foreach(target IN LISTS library_targets)
  string(REGEX REPLACE "^tortuosity_" "" name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
endforeach()
set_target_properties(tortuosity_measurement PROPERTIES EXPORT_NAME measure)
install(TARGETS ${library_targets} EXPORT tortuosityTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/tortuosity COMPONENT development)
install(EXPORT tortuosityTargets NAMESPACE tortuosity:: DESTINATION ${TORTUOSITY_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/tortuosityConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tortuosityConfig.cmake INSTALL_DESTINATION ${TORTUOSITY_CMAKE_DIR})
# 0.x: a minor version may change the library's interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tortuosityConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tortuosityConfig.cmake
              ${PROJECT_BINARY_DIR}/tortuosityConfigVersion.cmake
        DESTINATION ${TORTUOSITY_CMAKE_DIR} COMPONENT development)

# --- Man pages and documents -----------------------------------------------------------------
foreach(page tortuosity tortuosity-mpi)
  configure_file(man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/man/tortuosity.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)
if(TARGET tortuosity-mpi)
  install(FILES ${PROJECT_BINARY_DIR}/man/tortuosity-mpi.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT mpi)
endif()
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime
        FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT development)

# --- Debian packages: cpack -G DEB -----------------------------------------------------------
# One package per component: tortuosity (the program, the sample maker, man page, documents),
# tortuosity-mpi (the MPI program) and libtortuosity-dev (headers, static libraries, CMake
# package). dpkg-shlibdeps (dpkg-dev) writes the shared-library dependencies.
set(CPACK_PACKAGE_NAME tortuosity)
set(CPACK_PACKAGE_VENDOR "tortuosity developers")
set(CPACK_PACKAGE_CONTACT "tortuosity developers <tortuosity@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tortuosity of one phase of a 3-D image under growing erosion")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET tortuosity-mpi)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tortuosity)
set(CPACK_DEBIAN_MPI_PACKAGE_NAME tortuosity-mpi)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtortuosity-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# mpiexec is a program, not a library dpkg-shlibdeps can see; the serial program's page and
# documents come with the plain package.
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "tortuosity (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS openmpi-bin)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS tortuosity)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Measures the tortuosity of one phase of a 3-D image while it is eroded with a growing radius.")
set(CPACK_COMPONENT_MPI_DESCRIPTION
    "The tortuosity measurement spread over the ranks of an MPI job (Open MPI).")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Headers, static libraries and CMake package of tort::Measure, the measurement of volumes held in memory.")
include(CPack)
