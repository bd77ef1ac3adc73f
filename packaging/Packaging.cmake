# The desktop's view of the program (icons, file type, AppStream metadata,
# manual pages, shell completion) and the Debian package of all of it:
#   cmake --build <build> --target package
# Included from the top-level CMakeLists.txt after the programs.
include(GNUInstallDirs)

set(ZELMORA_RELEASE_DATE "2026-12-14" CACHE STRING "Date of this version (AppStream release, manual pages, changelog)")
set(ZELMORA_MAINTAINER "Zelmora Developers <packages@example.org>" CACHE STRING "Maintainer of the Debian package")

set(ZEL_PACKAGE_NAME zelmora-file-encryption)
set(ZEL_PACKAGING_SOURCE ${PROJECT_SOURCE_DIR}/packaging)
set(ZEL_PACKAGING_BINARY ${PROJECT_BINARY_DIR}/packaging)
set(ZEL_SITE_URL "${ZELMORA_SITE_SCHEME}${ZELMORA_SITE_HOST}/")
set(ZEL_MAINTAINER "${ZELMORA_MAINTAINER}")
execute_process(COMMAND date -u -R -d "${ZELMORA_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE ZEL_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)

foreach(file zelmora.1 ZelmoraFileEncryption.1 org.example.ZelmoraFileEncryption.metainfo.xml copyright changelog)
  configure_file(${ZEL_PACKAGING_SOURCE}/${file}.in ${ZEL_PACKAGING_BINARY}/${file} @ONLY)
endforeach()

# Manual pages and the changelog are installed compressed, without a name or
# time stamp in the compressed file, as Debian asks.
set(ZEL_COMPRESSED "")
foreach(file zelmora.1 ZelmoraFileEncryption.1 changelog)
  add_custom_command(
    OUTPUT ${ZEL_PACKAGING_BINARY}/${file}.gz
    COMMAND gzip -9 -n -k -f ${ZEL_PACKAGING_BINARY}/${file}
    DEPENDS ${ZEL_PACKAGING_BINARY}/${file}
    VERBATIM)
  list(APPEND ZEL_COMPRESSED ${ZEL_PACKAGING_BINARY}/${file}.gz)
endforeach()
add_custom_target(zel_packaging_files ALL DEPENDS ${ZEL_COMPRESSED})

install(FILES ${ZEL_PACKAGING_BINARY}/zelmora.1.gz ${ZEL_PACKAGING_BINARY}/ZelmoraFileEncryption.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${ZEL_PACKAGING_SOURCE}/org.example.ZelmoraFileEncryption.mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME org.example.ZelmoraFileEncryption.xml)
install(FILES ${ZEL_PACKAGING_BINARY}/org.example.ZelmoraFileEncryption.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZEL_PACKAGING_SOURCE}/zelmora.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zelmora)
install(FILES ${ZEL_PACKAGING_BINARY}/copyright ${ZEL_PACKAGING_BINARY}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PACKAGE_NAME})

# File-manager menus: each entry starts the program with every selected
# path, named by its path under the prefix in force at install time (as the
# menu entry is). Dolphin's service menus are plain files here (KDE asks the
# executable bit only of those outside the system's data folders, and
# lintian warns of executable files that are not programs).
set(ZEL_FILEMANAGERS ${ZEL_PACKAGING_SOURCE}/filemanagers)
install(CODE "
  set(ZEL_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ZelmoraFileEncryption\")
  set(out \"${ZEL_PACKAGING_BINARY}/filemanagers\")
  set(share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  configure_file(\"${ZEL_FILEMANAGERS}/nautilus-zelmora.py.in\" \"\${out}/nautilus/zelmora_file_encryption.py\" @ONLY)
  configure_file(\"${ZEL_FILEMANAGERS}/caja-zelmora.py.in\" \"\${out}/caja/zelmora_file_encryption.py\" @ONLY)
  foreach(name zelmora-encrypt zelmora-decrypt)
    configure_file(\"${ZEL_FILEMANAGERS}/\${name}.nemo_action.in\" \"\${out}/nemo/\${name}.nemo_action\" @ONLY)
    configure_file(\"${ZEL_FILEMANAGERS}/\${name}.desktop.in\" \"\${out}/kio/\${name}.desktop\" @ONLY)
  endforeach()
  file(INSTALL DESTINATION \"\${share}/nautilus-python/extensions\" TYPE FILE
       FILES \"\${out}/nautilus/zelmora_file_encryption.py\")
  file(INSTALL DESTINATION \"\${share}/caja-python/extensions\" TYPE FILE
       FILES \"\${out}/caja/zelmora_file_encryption.py\")
  file(INSTALL DESTINATION \"\${share}/nemo/actions\" TYPE FILE
       FILES \"\${out}/nemo/zelmora-encrypt.nemo_action\" \"\${out}/nemo/zelmora-decrypt.nemo_action\")
  file(INSTALL DESTINATION \"\${share}/kio/servicemenus\" TYPE FILE
       FILES \"\${out}/kio/zelmora-encrypt.desktop\" \"\${out}/kio/zelmora-decrypt.desktop\")
")

# The Debian package. Its dependencies come from the programs' shared
# libraries (dpkg-shlibdeps); the menu, icon and file-type caches are
# refreshed by the triggers of the packages that own them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ZELMORA_DEVELOPER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt files and folders under one master password")
set(CPACK_PACKAGE_DESCRIPTION "\
Zelmora File Encryption encrypts and decrypts files and folders under a
single master password, in a window or with the zelmora command. A file
becomes a sibling file ending in .qor, and a folder is packed into a zip
archive that is encrypted and removed. Output gets its final name only
when it is complete, and no file is overwritten without asking.
.
The .qor format is weak by today's standards: its key has 40 bits and
a wrong password is not detected.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZEL_SITE_URL}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The menus in GNOME Files and Caja are Python extensions run by these.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3-nautilus)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-caja)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The menu entry names the program by its installed path: install under /usr
# into the staging folder rather than into a staging prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
