# What a release installs, and the packages made from it.
#
#   cmake --install <build>          lays the release out below CMAKE_INSTALL_PREFIX
#   (cd <build> && cpack)            makes norvane-setup_<v>_<arch>.deb and .tar.gz
#
# scripts/release does both on a Release build. Everything the programs look
# for beside themselves (Install's data files, libModuleLib.so beside
# libTaxShift.so, the tools' Cipher.ini) lies in one folder,
# <prefix>/lib/norvane-setup; <prefix>/bin holds links to the tools, which
# still find that folder through their own resolved path.
include(GNUInstallDirs)
set(NV_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/norvane-setup)

set(nv_programs Install ZelEmergency nvpack nvreg nvrun nvmachine taxshift-host)
set(nv_tools nvpack nvreg nvrun nvmachine taxshift-host)
foreach(t ${nv_programs})
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${NV_INSTALL_DIR})
  endif()
endforeach()
foreach(t TaxShift ModuleLib)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${NV_INSTALL_DIR})
  endif()
endforeach()
file(GLOB nv_data_files ${PROJECT_SOURCE_DIR}/install/services/data/*)
install(FILES ${nv_data_files} DESTINATION ${NV_INSTALL_DIR})
foreach(t ${nv_tools})
  if(TARGET ${t})
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(CREATE_LINK \"../${NV_INSTALL_DIR}/${t}\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${t}\" SYMBOLIC)")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/norvane-setup)

set(CPACK_PACKAGE_NAME norvane-setup)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Norvane tax suite installer (Install), updater (ZelEmergency), TaxShift plug-in and tools")
set(CPACK_PACKAGE_CONTACT "Norvane Setup <setup@norvane.example>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The library packages the programs link against, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries loaded at run time only (no DT_NEEDED entry): none besides our own.
# The window front end needs a CJK font for its texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
# The .deb is named by Debian's rule (DEB-DEFAULT); the archive alike.
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${CMAKE_SYSTEM_PROCESSOR}")
include(CPack)
