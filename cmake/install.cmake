# SPDX-License-Identifier: Apache-2.0
# Installation: the program and its man page; the calculation library with its
# header, a CMake package and a pkg-config file; the license and changelog.
# Configured with CMAKE_INSTALL_PREFIX=/usr on Debian, GNUInstallDirs puts the
# library in the multiarch directory, as a .deb for /usr wants it.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND EXISTS /etc/debian_version)
  # GNUInstallDirs looks at the build machine, not the target, when crossing.
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(loan_balance_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/loan-balance)  # the package's name
install(TARGETS loan_balance RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS loan_balance_lib EXPORT loan_balance-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES packaging/copyright DESTINATION ${loan_balance_docdir})

# Man page and changelog go in compressed, as gzip -9n makes them: no name and
# no time stamp inside, so the package is the same whenever it is built.
find_program(LOAN_BALANCE_GZIP gzip)
if(LOAN_BALANCE_GZIP)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
  add_custom_command(OUTPUT ${compressed}/loan_balance.1.gz ${compressed}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/loan_balance.1
                                     ${PROJECT_SOURCE_DIR}/packaging/changelog ${compressed}
    COMMAND ${LOAN_BALANCE_GZIP} -9nf ${compressed}/loan_balance.1 ${compressed}/changelog
    DEPENDS man/loan_balance.1 packaging/changelog VERBATIM)
  add_custom_target(loan_balance_compressed_docs ALL
    DEPENDS ${compressed}/loan_balance.1.gz ${compressed}/changelog.gz)
  install(FILES ${compressed}/loan_balance.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${compressed}/changelog.gz DESTINATION ${loan_balance_docdir})
else()
  message(STATUS "loan_balance: no gzip, so the man page and changelog install uncompressed (Debian: gzip)")
  install(FILES man/loan_balance.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/changelog DESTINATION ${loan_balance_docdir})
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/loan_balance)
install(EXPORT loan_balance-targets NAMESPACE loan_balance:: DESTINATION ${package_dir})
configure_package_config_file(packaging/loan_balance-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/loan_balance-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/loan_balance-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/loan_balance-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/loan_balance-config-version.cmake
        DESTINATION ${package_dir})

# pkg-config finds the prefix from where the file lies, so the installed tree
# can be moved or installed with --prefix.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_relative_prefix /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" pc_relative_prefix "${pc_relative_prefix}")
configure_file(packaging/loan_balance.pc.in ${CMAKE_CURRENT_BINARY_DIR}/loan_balance.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/loan_balance.pc DESTINATION ${pc_dir})

# A Debian package for /usr: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME loan-balance)  # Debian names take no underscore
set(CPACK_PACKAGE_VENDOR "loan_balance developers")
set(CPACK_PACKAGE_CONTACT "loan_balance developers <dev@loan-balance.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "A filter that reads loan records (principal, payment, years,
yearly rate) on standard input and writes, for each, the balance still owed at
the end of the term to standard error, computed month by month in IEEE doubles,
bit for bit. Includes the calculation library, its header, a CMake package and
a pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING)
  # dpkg would name the build machine's architecture; name the target's.
  set(debian_architectures aarch64=arm64 x86_64=amd64 i686=i386 armv7l=armhf ppc64le=ppc64el
                           riscv64=riscv64 s390x=s390x)
  foreach(pair ${debian_architectures})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 processor)
    if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
      list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    endif()
  endforeach()
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the program links nothing else at run time
endif()
include(CPack)
