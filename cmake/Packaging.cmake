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
# The 7-Zip library, where Install ("Resource\7z.dll") and ZelEmergency
# ("7z.dll" beside it) load it: links to Debian's own copy, so that its
# security updates reach the programs; the package depends on it.
if(NV_7ZIP_LIBRARY)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NV_INSTALL_DIR}/Resource\")
    file(CREATE_LINK \"${NV_7ZIP_LIBRARY}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NV_INSTALL_DIR}/Resource/7z.so\" SYMBOLIC)
    file(CREATE_LINK \"${NV_7ZIP_LIBRARY}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NV_INSTALL_DIR}/7z.so\" SYMBOLIC)")
endif()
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
# Libraries the programs load themselves have no DT_NEEDED entry, so
# dpkg-shlibdeps does not see them: the delay-loaded ones
# (cmake/DelayLoad.cmake) and the 7-Zip library that the links above point
# to. Their packages are named here, each by the package that owns the file
# on the build machine (Debian has shipped 7z.so in p7zip-full and in 7zip),
# with the dependency that the package declares for its users (its shlibs
# line), else by its bare name. ModuleLib, loaded by TaxShift at run time, is
# our own and ships in the package.
find_program(NV_DPKG_QUERY dpkg-query)
get_property(nv_delay_loaded GLOBAL PROPERTY NV_DELAY_LOADED_LIBRARIES)
if(NV_7ZIP_LIBRARY)
  list(APPEND nv_delay_loaded "7z.so=${NV_7ZIP_LIBRARY}")
endif()
# The list, one "soname=file" a line, for the package check among the tests.
list(JOIN nv_delay_loaded "\n" nv_lines)
file(WRITE "${CMAKE_BINARY_DIR}/libraries-loaded-late.txt" "${nv_lines}\n")
set(nv_delay_depends "")
if(NV_DPKG_QUERY AND nv_delay_loaded)
  list(REMOVE_DUPLICATES nv_delay_loaded)
  foreach(entry ${nv_delay_loaded})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} soname)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${entry}" ${eq} -1 real)
    execute_process(COMMAND ${NV_DPKG_QUERY} -S "${real}" OUTPUT_VARIABLE owner ERROR_QUIET
                    RESULT_VARIABLE failed)
    # "libsqlite3-0:amd64: /usr/lib/..." names the owning package.
    string(REGEX MATCH "^[^:, ]+" owner "${owner}")
    if(failed OR NOT owner)
      message(WARNING "No package owns ${real} (${soname}): the .deb does not name it")
      continue()
    endif()
    set(depend "${owner}")
    # "libsqlite3.so.0" is "libsqlite3 0 <dependency>" in the shlibs file.
    string(FIND "${soname}" ".so." so)
    if(so GREATER 0)
      string(SUBSTRING "${soname}" 0 ${so} name)
      math(EXPR so "${so} + 4")
      string(SUBSTRING "${soname}" ${so} -1 version)
      execute_process(COMMAND ${NV_DPKG_QUERY} --control-show "${owner}" shlibs OUTPUT_VARIABLE shlibs
                      ERROR_QUIET)
      string(REPLACE "\n" ";" shlibs "${shlibs}")
      foreach(line IN LISTS shlibs)
        string(FIND "${line}" "${name} ${version} " at)
        if(at EQUAL 0)
          string(LENGTH "${name} ${version} " skip)
          string(SUBSTRING "${line}" ${skip} -1 depend)
          string(STRIP "${depend}" depend)
          break()
        endif()
      endforeach()
    endif()
    list(APPEND nv_delay_depends "${depend}")
  endforeach()
  list(REMOVE_DUPLICATES nv_delay_depends)
  list(JOIN nv_delay_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
# The window front end needs a CJK font for its texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
# The .deb is named by Debian's rule (DEB-DEFAULT); the archive alike.
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${CMAKE_SYSTEM_PROCESSOR}")
include(CPack)
