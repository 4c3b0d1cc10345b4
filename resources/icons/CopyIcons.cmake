# cmake -DPACKAGE=<assets folder> -DOUT=<icons folder> -DFILES=src=dst;... -P CopyIcons.cmake
# Copies each icon of the package to its place in the build's resources; a missing icon fails the build.
foreach(pair IN LISTS FILES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  if(NOT EXISTS ${PACKAGE}/${source})
    message(FATAL_ERROR "The icon package has no ${source}")
  endif()
  get_filename_component(folder ${OUT}/${target} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${PACKAGE}/${source} ${OUT}/${target})
endforeach()
