# cmake -DSOURCE_DIR=docs/manual -DIMAGES_DIR=docs/images -DOUTPUT_DIR=bin/manual -P copy_manual.cmake
#
# Makes the user manual that ships with the program: the pages and style
# sheet of SOURCE_DIR, and the screenshots that the pages show. In the
# repository the pages take their pictures from the shared docs/images/
# ("../images/NAME.png"); the copy keeps them in its own images/ folder so
# that it is complete wherever it is installed. A picture that is not there
# yet is reported and left out (the page shows its alternative text).
#
# The copy is made in a fresh folder beside OUTPUT_DIR and put in place only
# when it is complete, so an interrupted build never leaves half a manual.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR IMAGES_DIR OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "copy_manual.cmake: ${var} is not set")
  endif()
endforeach()

set(staging ${OUTPUT_DIR}.new)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging})

file(GLOB pages RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.html)
file(GLOB others RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.css)
if(NOT "index.html" IN_LIST pages)
  message(FATAL_ERROR "copy_manual.cmake: ${SOURCE_DIR}/index.html is missing")
endif()

set(wanted_images)
foreach(page ${pages})
  file(READ ${SOURCE_DIR}/${page} text)
  string(REGEX MATCHALL "\"\\.\\./images/[^\"/]+\"" references "${text}")
  foreach(reference ${references})
    string(REGEX REPLACE "^\"\\.\\./images/(.*)\"$" "\\1" name "${reference}")
    list(APPEND wanted_images ${name})
  endforeach()
  string(REPLACE "\"../images/" "\"images/" text "${text}")
  file(WRITE ${staging}/${page} "${text}")
endforeach()
foreach(other ${others})
  file(COPY ${SOURCE_DIR}/${other} DESTINATION ${staging})
endforeach()

list(REMOVE_DUPLICATES wanted_images)
foreach(name ${wanted_images})
  if(EXISTS ${IMAGES_DIR}/${name})
    file(COPY ${IMAGES_DIR}/${name} DESTINATION ${staging}/images)
  else()
    message(STATUS "user manual: the screenshot ${IMAGES_DIR}/${name} does not exist yet; "
      "its pages show the alternative text (scripts/screenshots.sh renders it)")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUTPUT_DIR})
file(RENAME ${staging} ${OUTPUT_DIR})
