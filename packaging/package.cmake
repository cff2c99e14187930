# Installing possum (cmake --install) and its Debian package (cpack -G DEB), as a service:
# the binary, the web folder, the configuration in /etc/possum, the systemd unit, the README.
# The unit names the installed paths, so installing and the package use one prefix: /usr,
# where a Debian system keeps its packages' files, unless one is given.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(POSSUM_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/possum)
set(POSSUM_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/possum)
set(POSSUM_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
# The configuration and the unit go where the system looks for them, whatever the prefix.
set(POSSUM_CONFIG_FILE /etc/possum/config.yaml)
set(POSSUM_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")
configure_file(packaging/possum.service.in ${CMAKE_BINARY_DIR}/possum.service @ONLY)

# The server and its tools side by side: moving a shop to PostgreSQL, checking its journal,
# hashing a password for the configuration.
install(TARGETS possum possum-move-shop possum-journal possum-passwd
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY www/ DESTINATION ${CMAKE_INSTALL_DATADIR}/possum/www)
install(FILES packaging/config.yaml DESTINATION /etc/possum
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${CMAKE_BINARY_DIR}/possum.service DESTINATION ${POSSUM_UNIT_DIR})
install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS scripts/backup-database DESTINATION ${CMAKE_INSTALL_DATADIR}/possum)
# Debian keeps a package's change log and manual pages compressed.
foreach(page changelog possum.1 possum-passwd.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page}.gz
                     COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/${page} > ${CMAKE_BINARY_DIR}/${page}.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz
                                              ${CMAKE_BINARY_DIR}/possum.1.gz
                                              ${CMAKE_BINARY_DIR}/possum-passwd.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/possum.1.gz ${CMAKE_BINARY_DIR}/possum-passwd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME possum)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME possum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "possum developers <possum@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "point-of-sale back end for a shop, over HTTP and SQLite")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A small HTTP back end for a shop's point-of-sale client: products, tax\n and discount rates and invoices in one SQLite file, as JSON over HTTP/1.1\n or HTTPS behind Basic authentication, with a static back office and\n uploaded pictures. Runs as a systemd service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binary links (SQLite, libfyaml, OpenSSL, libsodium23, the C++ runtime), found by
# dpkg-shlibdeps and added to the list below; sqlite3 for scripts/backup-database, systemd to
# run the unit. libpq is loaded only for PostgreSQL (dlopen), so dpkg-shlibdeps cannot see it:
# it is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3, systemd")
# dpkg keeps the operator's edits of these on upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(POSSUM_TESTS)
  add_test(NAME package_install COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package_test
                                        ${CMAKE_BINARY_DIR})
  set_tests_properties(package_install PROPERTIES LABELS package TIMEOUT 900)
endif()
