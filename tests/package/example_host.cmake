# check_example_host(WHAT PROGRAM FLTHOST SAMPLES_DIR [QUICK]): runs the
# example host list_extract, as built from a package, on the bundled samples
# and compares it with the flthost of the same package: the paths it lists
# with those of `flthost list --json`, and the last row it extracts with what
# `flthost extract --row` writes. Then it must fail, and leave no output,
# for a row the archive does not list and for a file the plug-in refuses.
# QUICK takes two samples (a compressed tar and a .Z without a tar) and
# skips the failures: for a second build of the same source.
#
# Programs run under ${emulator} (wine for the Win32 package); needs run()
# of run_step.cmake.
function(check_example_host what program flthost samples)
  set(names ustar.tar gnu.tar v7.tar ustar.tar.Z notes.txt.Z)
  list(FIND ARGN QUICK quick)
  if(quick GREATER -1)
    set(names ustar.tar.Z notes.txt.Z)
  endif()
  set(scratch ${WORK_DIR}/example-host)
  file(MAKE_DIRECTORY ${scratch})
  foreach(name ${names})
    set(archive ${samples}/${name})
    run("flthost list --json ${name}" ${emulator} ${flthost} list --json ${archive})
    string(REPLACE "\r" "" json "${run_output}")
    string(REPLACE "\n" ";" json "${json}")
    set(expected "")
    set(rows 0)
    foreach(line ${json})
      if(line MATCHES "^{\"row\"")
        string(JSON path GET "${line}" path)
        string(APPEND expected "${path}\n")
        math(EXPR rows "${rows} + 1")
      endif()
    endforeach()
    if(rows EQUAL 0)
      message(FATAL_ERROR "flthost listed no row of ${name}:\n${run_output}")
    endif()
    set(rows_${name} ${rows})
    run("${what}: list ${name}" ${emulator} ${program} ${archive})
    string(REPLACE "\r" "" listed "${run_output}")
    if(NOT listed STREQUAL expected)
      message(FATAL_ERROR "${what} listed ${name} as\n${listed}\nbut flthost as\n${expected}")
    endif()

    math(EXPR last "${rows} - 1")
    file(REMOVE ${scratch}/by-example ${scratch}/by-flthost)
    run("${what}: extract row ${last} of ${name}" ${emulator} ${program} ${archive} ${last}
        ${scratch}/by-example)
    run("flthost extract row ${last} of ${name}" ${emulator} ${flthost} extract ${archive}
        --row ${last} -o ${scratch}/by-flthost --quiet)
    file(SHA256 ${scratch}/by-example mine)
    file(SHA256 ${scratch}/by-flthost theirs)
    if(NOT mine STREQUAL theirs)
      message(FATAL_ERROR "${what} wrote row ${last} of ${name} otherwise than flthost")
    endif()
  endforeach()
  if(quick GREATER -1)
    message(STATUS "${what}: lists and extracts ${names} as flthost does")
    return()
  endif()

  # Failures: the row after the last one, a file that is no archive.
  foreach(failing "${samples}/ustar.tar;${rows_ustar.tar}" "${samples}/README.md;0")
    list(GET failing 0 archive)
    list(GET failing 1 row)
    file(REMOVE ${scratch}/failed)
    execute_process(COMMAND ${emulator} ${program} ${archive} ${row} ${scratch}/failed
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${what} extracting row ${row} of ${archive} reported success")
    endif()
    if(EXISTS ${scratch}/failed)
      message(FATAL_ERROR "${what} extracting row ${row} of ${archive} left an output")
    endif()
  endforeach()
  message(STATUS "${what}: lists and extracts ${names} as flthost does, and fails where it should")
endfunction()
