# norva_add_qtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [TIMEOUT s] [RUN_IN cmd...])
# One QtTest executable registered with CTest. Widgets run on the offscreen platform, and every test
# knows where the reference peers of tests/conformance live and which node to run them with.
find_program(NODE_EXECUTABLE node)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsSuites.cmake)
set(NORVA_CONFORMANCE_DIR ${CMAKE_SOURCE_DIR}/tests/conformance)

function(norva_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;RUN_IN" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT name IN_LIST NORVA_WINDOWS_SUITES)
    # A build for Windows on another system makes only the suites that run there (cmake/WindowsSuites.cmake).
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    NORVA_NODE_EXECUTABLE="${NODE_EXECUTABLE}"
    NORVA_CONFORMANCE_DIR="${NORVA_CONFORMANCE_DIR}"
    NORVA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  # RUN_IN: a command that runs the test (e.g. inside a network namespace of its own).
  add_test(NAME ${name} COMMAND ${T_RUN_IN} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
