# Makes the sources of an upgrade package set from the demo set's sources: the
# base product NT100 one version newer (3.3.0), everything else as it is.
#   cmake -DSOURCE=<examples/suite> -DTARGET=<folder> -P upgrade_set.cmake
file(REMOVE_RECURSE ${TARGET})
file(COPY ${SOURCE}/ DESTINATION ${TARGET})
set(setup ${TARGET}/Files/Packages/NorvaneTax/ZelSetup.ini)
file(READ ${setup} text)
string(REPLACE "Version=3.2.1" "Version=3.3.0" newer "${text}")
if(newer STREQUAL text)
  message(FATAL_ERROR "upgrade_set.cmake: no \"Version=3.2.1\" in ${setup}")
endif()
file(WRITE ${setup} "${newer}")
