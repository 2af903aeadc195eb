# The stand-in service's port of a test or demo build. Builds side by side on one
# machine (two checkouts, or two presets of one) each need a port of their own, or
# one suite's stand-in answers the other's client. `auto` derives the port from the
# build folder and takes the first one from there on that nothing listens on; it is
# chosen once per build folder and kept in the cache, since BASE_URL is compiled in.
#
# Ports are taken from below Linux's default ephemeral range (32768-60999), so that
# no outgoing connection of another program holds one by chance.
set(ZORVIK_STANDIN_PORT_FIRST 20000)
set(ZORVIK_STANDIN_PORT_COUNT 12000)

# Whether something on this machine accepts connections on 127.0.0.1:<port>.
function(zorvik_port_in_use port out)
  execute_process(COMMAND bash -c "exec 3<>/dev/tcp/127.0.0.1/${port}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 5)
  if(rc EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets `out` to the port of this build: ZORVIK_STANDIN_PORT itself when it is a
# number, the chosen one for `auto`.
function(zorvik_standin_port out)
  if(ZORVIK_STANDIN_PORT MATCHES "^[0-9]+$")
    if(ZORVIK_STANDIN_PORT LESS 1 OR ZORVIK_STANDIN_PORT GREATER 65535)
      message(FATAL_ERROR "ZORVIK_STANDIN_PORT ${ZORVIK_STANDIN_PORT} is not a port")
    endif()
    set(${out} ${ZORVIK_STANDIN_PORT} PARENT_SCOPE)
    return()
  endif()
  if(NOT ZORVIK_STANDIN_PORT STREQUAL "auto")
    message(FATAL_ERROR "ZORVIK_STANDIN_PORT must be empty, a port number or auto")
  endif()
  if(ZORVIK_STANDIN_PORT_CHOSEN)
    set(${out} ${ZORVIK_STANDIN_PORT_CHOSEN} PARENT_SCOPE)
    return()
  endif()

  string(SHA256 digest "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${digest}" 0 7 digest)
  math(EXPR offset "0x${digest} % ${ZORVIK_STANDIN_PORT_COUNT}")
  foreach(attempt RANGE 0 63)
    math(EXPR port
      "${ZORVIK_STANDIN_PORT_FIRST} + (${offset} + ${attempt}) % ${ZORVIK_STANDIN_PORT_COUNT}")
    zorvik_port_in_use(${port} busy)
    if(NOT busy)
      set(ZORVIK_STANDIN_PORT_CHOSEN ${port} CACHE INTERNAL "The stand-in port that `auto` chose")
      message(STATUS "Stand-in port of this build: ${port}")
      set(${out} ${port} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no free port for the stand-in near ${ZORVIK_STANDIN_PORT_FIRST} + ${offset}")
endfunction()
