# Helpers shared by every folder's CMakeLists.txt.
#
# skarvel_glob_library(<target> <folder> [FLAT] [LIBS ...])
#   A static library of every .cpp/.c below <folder> (FLAT: in <folder> only,
#   its subfolders being libraries of their own); the project root and the
#   generated folder are its include roots, so headers are included by their
#   path from the root ("engine/foundation/log/log.h").
function(skarvel_glob_library target folder)
  cmake_parse_arguments(ARG "FLAT" "" "LIBS" ${ARGN})
  if(ARG_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  endif()
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# skarvel_glob_tests(<folder> LIBS ...)
#   Every folder below <folder> holding *_test.cpp files becomes one GoogleTest
#   program named test_<path with _>, registered with CTest.
#   QT_MAIN: the program's main comes from LIBS (a QCoreApplication around
#   the tests) instead of gtest_main, and Qt runs on the offscreen platform.
#   QT_WIDGETS_MAIN: the same with a QApplication main (widget tests).
#   EXCLUDE: folders below <folder> (relative) left to another call.
function(skarvel_glob_tests folder)
  cmake_parse_arguments(ARG "QT_MAIN;QT_WIDGETS_MAIN" "" "LIBS;EXCLUDE" ${ARGN})
  if(ARG_QT_WIDGETS_MAIN)
    set(ARG_QT_MAIN ON)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  set(dirs "")
  foreach(t ${tests})
    get_filename_component(d ${t} DIRECTORY)
    set(skip OFF)
    foreach(x ${ARG_EXCLUDE})
      string(FIND "${d}/" "${folder}/${x}/" at)
      if(at EQUAL 0)
        set(skip ON)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND dirs ${d})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d ${dirs})
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${d})
    string(REPLACE "/" "_" name "test_${rel}")
    add_executable(${name} ${srcs})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    if(ARG_QT_MAIN)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    else()
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE
      SKARVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      SKARVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
      SKARVEL_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    # SKARVEL_TEST_LOCK_<program>: a CTest resource lock its tests hold.
    set(lock "")
    if(DEFINED SKARVEL_TEST_LOCK_${name})
      set(lock RESOURCE_LOCK ${SKARVEL_TEST_LOCK_${name}})
    endif()
    if(ARG_QT_MAIN)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900 ${lock})
    endif()
  endforeach()
endfunction()
