# Helpers shared by every directory of the build.

# qm_library(NAME SOURCES src... [MAP file] [LIBS lib...])
# Builds NAME twice from one set of objects: the shared deliverable libNAME.so,
# whose exported symbols are exactly those of its linker version script, and
# the static NAME_static for programs that compile everything in.
function(qm_library name)
  cmake_parse_arguments(QL "" "MAP" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_obj OBJECT ${QL_SOURCES})
  target_include_directories(${name}_obj PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_obj PUBLIC ${QL_LIBS})

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${QL_LIBS})
  if(QL_MAP)
    set(map ${CMAKE_CURRENT_SOURCE_DIR}/${QL_MAP})
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    if(NOT QM_SANITIZE AND NOT QM_FUZZ)
      # Sanitizer runtimes are linked into executables only.
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  endif()

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name}_static PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_static PUBLIC ${QL_LIBS})
endfunction()

# qm_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# One GoogleTest program registered as one ctest test.
function(qm_gtest name)
  cmake_parse_arguments(QG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QG_SOURCES})
  target_link_libraries(${name} PRIVATE ${QG_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR};QM_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(QG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${QG_LABELS}")
  endif()
endfunction()

# qm_fuzzer(NAME SOURCES src... [LIBS lib...] [CORPUS dir] [NO_LEAK_CHECK])
# A libFuzzer target; in the fuzz build it is also a short bounded ctest run
# over its seed corpus (QM_FUZZ_SECONDS, default 15). NO_LEAK_CHECK: for a
# target that loads outside drivers whose leaks cannot be told apart from ours
# at exit; every other sanitizer check stays on.
function(qm_fuzzer name)
  cmake_parse_arguments(QF "NO_LEAK_CHECK" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QM_FUZZ)
    return()
  endif()
  add_executable(${name} ${QF_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${QF_LIBS})
  if(NOT DEFINED ENV{QM_FUZZ_SECONDS})
    set(secs 15)
  else()
    set(secs $ENV{QM_FUZZ_SECONDS})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  if(QF_NO_LEAK_CHECK)
    set(leaks 0)
  else()
    set(leaks 1)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=${leaks}
            ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${name}>
            ${QF_CORPUS} ${work} ${secs})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# qm_test_dm_seam(TARGET)
# Links the test seam of tests/server/test_dm_seam.h into a test program:
# the driver-manager calls listed there are wrapped, counted and (connects)
# blocked on request.
function(qm_test_dm_seam target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/test_dm_seam.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server)
  target_link_options(${target} PRIVATE -Wl,--wrap=SQLDriverConnect -Wl,--wrap=SQLSetConnectAttr
    -Wl,--wrap=SQLNativeSql -Wl,--wrap=SQLBindCol -Wl,--wrap=SQLBindParameter -Wl,--wrap=SQLSetParam
    -Wl,--wrap=SQLSetStmtAttr -Wl,--wrap=SQLGetData -Wl,--wrap=SQLPutData -Wl,--wrap=SQLExecute)
endfunction()
