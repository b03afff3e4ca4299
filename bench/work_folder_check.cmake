# orvate_bench with a work folder it cannot use: each mode refuses with a message and exit code 2
# before it writes anything (a crash or another code fails). Run as
#   cmake -DBENCH=<orvate_bench> -DORVATEK=<orvatek> -DTEMP=<a folder of the test's own> -P work_folder_check.cmake
file(REMOVE_RECURSE "${TEMP}")
file(MAKE_DIRECTORY "${TEMP}")
file(WRITE "${TEMP}/plain-file" "not a folder\n")
file(CREATE_LINK "${TEMP}/plain-file" "${TEMP}/link-to-file" SYMBOLIC)

set(cases
  "run|${TEMP}/plain-file"
  "check|${TEMP}/plain-file"
  "gen|${TEMP}/plain-file"
  "run|${TEMP}/link-to-file"
  "run|${TEMP}/plain-file/below")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 mode)
  list(GET parts 1 work)
  if(mode STREQUAL "gen")
    set(argv gen "${work}")
  else()
    set(argv ${mode} --orvatek "${ORVATEK}" --work "${work}" --runs 1)
  endif()
  execute_process(COMMAND "${BENCH}" ${argv} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 60)
  if(NOT code STREQUAL "2")
    message(FATAL_ERROR "${mode} --work ${work}: exit ${code}, expected 2\n${out}${err}")
  endif()
  if(NOT err MATCHES "is not a folder this program can write to")
    message(FATAL_ERROR "${mode} --work ${work}: no message on standard error\n${err}")
  endif()
endforeach()

# The file stays as it was, and nothing was made beside it.
file(READ "${TEMP}/plain-file" kept)
if(NOT kept STREQUAL "not a folder\n")
  message(FATAL_ERROR "the file given as the work folder was changed")
endif()
file(GLOB left RELATIVE "${TEMP}" "${TEMP}/*")
list(SORT left)
if(NOT left STREQUAL "link-to-file;plain-file")
  message(FATAL_ERROR "files made beside it: ${left}")
endif()
file(REMOVE_RECURSE "${TEMP}")
