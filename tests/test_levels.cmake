# The level of a test file, from what it reaches: its own text, that of
# every header of tests/ it includes (with the header's .cpp beside it), and
# so on down. It is
#   terminal  when that reaches a tmux session or a pseudo-terminal,
#   process   else when it starts a process: korvane, another program, or a
#             forked child of the test,
#   unit      else: the test runs in its own process and nothing else.
# The rule reads code, so a new file, or a new include, finds its level by
# itself; a test file is read again whenever it changes.
function(korvane_test_level source level)
  set(tests_dir ${PROJECT_SOURCE_DIR}/tests)
  set(pending ${source})
  set(reached)
  set(text)
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST reached)
      continue()
    endif()
    list(APPEND reached ${file})
    file(READ ${file} content)
    string(APPEND text "${content}")
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${content}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${include}")
      if(EXISTS ${tests_dir}/${name})
        list(APPEND pending ${tests_dir}/${name})
        string(REGEX REPLACE "\\.hpp$" ".cpp" body ${tests_dir}/${name})
        if(EXISTS ${body})
          list(APPEND pending ${body})
        endif()
      endif()
    endforeach()
  endwhile()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${reached})
  if(text MATCHES "class TmuxSession|posix_openpt|openpty|forkpty")
    set(${level} terminal PARENT_SCOPE)
  elseif(text MATCHES "[^a-z_](fork|vfork|execl|execlp|execle|execv|execvp|execvpe|posix_spawnp?|popen|system)\\(")
    set(${level} process PARENT_SCOPE)
  else()
    set(${level} unit PARENT_SCOPE)
  endif()
endfunction()
