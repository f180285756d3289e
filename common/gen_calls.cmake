# qm_generate_calls(SIDE OUTVAR [SERVED FILE])
# Runs common/gen_calls.py over the call table for one side of the catalogue
# and puts the generated sources, in this directory's build tree under
# generated/, into OUTVAR:
#   server: rpc_server_calls.h, rpc_catalogue.cpp, rpc_unserved.cpp (reads
#           the list of written handlers FILE), rpc_stand_ins.cpp (tests);
#   client: rpc_client_calls.h, rpc_client_calls.cpp.
# Add the generated directory to the consuming target's include path.
function(qm_generate_calls side outvar)
  cmake_parse_arguments(QG "" "SERVED" "" ${ARGN})
  # The interpreter is looked up in the calling directory: imported targets
  # are visible only in the directory that found them.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(gen ${PROJECT_SOURCE_DIR}/common/gen_calls.py)
  set(table ${PROJECT_SOURCE_DIR}/common/rpc_calls.tab)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  if(side STREQUAL "server")
    set(served ${QG_SERVED})
    set(outputs ${dir}/rpc_server_calls.h ${dir}/rpc_catalogue.cpp ${dir}/rpc_unserved.cpp
                ${dir}/rpc_stand_ins.cpp)
    add_custom_command(OUTPUT ${outputs}
      COMMAND Python3::Interpreter ${gen} server ${table} ${served} ${dir}
      DEPENDS ${gen} ${table} ${served}
      COMMENT "Generating the server half of the call catalogue"
      VERBATIM)
  elseif(side STREQUAL "client")
    set(outputs ${dir}/rpc_client_calls.h ${dir}/rpc_client_calls.cpp)
    add_custom_command(OUTPUT ${outputs}
      COMMAND Python3::Interpreter ${gen} client ${table} ${dir}
      DEPENDS ${gen} ${table}
      COMMENT "Generating the client stubs of the call catalogue"
      VERBATIM)
  else()
    message(FATAL_ERROR "qm_generate_calls: side must be server or client")
  endif()
  set(${outvar} ${outputs} PARENT_SCOPE)
endfunction()
