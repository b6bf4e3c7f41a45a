# Fails when a file of a lower layer includes a header of a higher one.
function(check_folder folder)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${lines})
      foreach(upper ${ARGN})
        if(line MATCHES "\"${upper}/")
          message(SEND_ERROR "${f} includes ${upper}/: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

check_folder(shell windows app importer)
check_folder(windows app importer)
# The sync engine sits beside ical/: it knows neither the command line nor the windows.
check_folder(sync cmd remote app windows shell)
check_folder(store sync)
check_folder(ical sync)
# The notifications' decisions: plain code over the store, below the windows and the program.
check_folder(avisos app windows shell controls cmd remote sync importer)
