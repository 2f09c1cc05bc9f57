# Read by cpack for each generator: the archive holds only the portable program directory, the Debian
# package the installed layout below /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL portable)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_ARCHIVE_PORTABLE_FILE_NAME})  # also the folder inside
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
