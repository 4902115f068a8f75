# The HTTP library's header brings system headers whose macros (DELETE and
# the like) would reach the files batched after it, and GDK's X11 header
# Xlib's (None, Bool, Status): a file including either compiles alone.
function(quoravel_unity_exclusions)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} lines REGEX "^#include <(httplib\\.h|gdk/x11/gdkx\\.h)>")
    if(lines)
      set_source_files_properties(${source} PROPERTIES QUORAVEL_COMPILE_ALONE ON)
    endif()
  endforeach()
endfunction()

# Batches (a unity build of our own): each target's sources under the
# checkout compile as files of eight that include them. CMake's own batches
# include their files by absolute path, so a fresh clone's batch differs from
# the one the compiler cache saw and every object is preprocessed again to be
# found; ours name them from the checkout's root ("src/views/Foo.cpp", found
# through -iquote, which the cache makes relative), the same in every clone.
# Generated sources and those marked QUORAVEL_COMPILE_ALONE compile alone.
function(quoravel_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bindir ${target} BINARY_DIR)
  set(batchable "")
  set(kept "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      list(APPEND kept "${source}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${abs}" NORMALIZE in_checkout)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${abs}" NORMALIZE in_build)
    get_source_file_property(alone "${abs}" DIRECTORY "${dir}" QUORAVEL_COMPILE_ALONE)
    if(abs MATCHES "\\.(cpp|cc)$" AND in_checkout AND NOT in_build AND NOT alone)
      list(APPEND batchable "${abs}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  set(index 0)
  set(content "")
  set(in_batch 0)
  foreach(abs IN LISTS batchable)
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE rel)
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR count "${count} - 1")
    if(in_batch EQUAL 8 OR count EQUAL 0)
      set(file "${bindir}/batches/${target}/${index}.cpp")
      # Written only when it changes, so that CMake's runs rebuild nothing.
      file(CONFIGURE OUTPUT "${file}" CONTENT "${content}")
      list(APPEND kept "${file}")
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS "-iquote${PROJECT_SOURCE_DIR}")
endfunction()

# Batches every target defined under `dir`.
function(quoravel_batch_targets dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    quoravel_batch_target(${target})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quoravel_batch_targets("${subdir}")
  endforeach()
endfunction()

# A library is wanted when QUORAVEL_ONLY is empty or names it.
function(quoravel_wanted name out)
  set(result TRUE)
  if(QUORAVEL_ONLY AND NOT name IN_LIST QUORAVEL_ONLY)
    set(result FALSE)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The heavy headers almost every file includes. They are compiled once for the
# libraries (per group of equal flags, owned by the first library of the
# group) and once for all test programs:
# a header per target cost a gigabyte of disk per build for nothing.
set(QUORAVEL_PCH_HEADERS
  <nlohmann/json.hpp> <string> <vector> <memory> <functional> <map>
  <unordered_map> <optional> <expected> <chrono> <filesystem> <mutex> <variant>)

# quoravel_library(name [DIR folder] [EXCLUDE folders...] [LIBS deps...])
# or the short form quoravel_library(name deps...): sources under src/<name>.
function(quoravel_library name)
  cmake_parse_arguments(QL "" "DIR" "EXCLUDE;LIBS" ${ARGN})
  if(NOT QL_DIR AND NOT QL_EXCLUDE AND NOT QL_LIBS)
    set(QL_LIBS ${QL_UNPARSED_ARGUMENTS})
  endif()
  if(NOT QL_DIR)
    set(QL_DIR ${name})
  endif()
  quoravel_wanted(${name} wanted)
  if(NOT wanted)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${QL_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/src/${QL_DIR}/*.cc)
  foreach(ex IN LISTS QL_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${QL_DIR}/${ex}/")
  endforeach()
  set(deps ${QL_LIBS})
  list(FILTER deps EXCLUDE REGEX "^quoravel_")
  set(own ${QL_LIBS})
  list(FILTER own INCLUDE REGEX "^quoravel_")
  foreach(dep IN LISTS own)
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  if(sources)
    quoravel_unity_exclusions(${sources})
    add_library(quoravel_${name} STATIC ${sources})
    target_include_directories(quoravel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quoravel_${name} PUBLIC ${deps})
    # The toolkit's engines bring target flags of their own (GTK's graphene
    # asks for SSE maths), which clang won't mix with a header built without
    # them: libraries on the toolkit share one header, the others another.
    set(group core)
    foreach(dep IN LISTS QL_LIBS)
      if(dep STREQUAL "PkgConfig::GTK")
        set(group ui)
      elseif(dep MATCHES "^quoravel_")
        get_property(dep_group GLOBAL PROPERTY QUORAVEL_PCH_GROUP_${dep})
        if(dep_group STREQUAL "ui")
          set(group ui)
        endif()
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY QUORAVEL_PCH_GROUP_quoravel_${name} ${group})
    get_property(owner GLOBAL PROPERTY QUORAVEL_PCH_OWNER_${group})
    if(owner)
      target_precompile_headers(quoravel_${name} REUSE_FROM ${owner})
    else()
      set(pch "")
      foreach(h IN LISTS QUORAVEL_PCH_HEADERS)
        list(APPEND pch "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
      endforeach()
      target_precompile_headers(quoravel_${name} PRIVATE ${pch})
      set_property(GLOBAL PROPERTY QUORAVEL_PCH_OWNER_${group} quoravel_${name})
    endif()
  else()
    add_library(quoravel_${name} INTERFACE)
    target_include_directories(quoravel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quoravel_${name} INTERFACE ${deps})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORAVEL_LIBRARIES quoravel_${name})
endfunction()

# The libraries a test folder's program links: every library, since tests meet
# the layers around the one they test (with --as-needed, a program still loads
# only the engines it uses).
function(quoravel_test_libraries rel out)
  get_property(libs GLOBAL PROPERTY QUORAVEL_LIBRARIES)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Tests that keep a process, and a ctest test, of their own in any program:
# those that click through the X server's pointer, follow which window has
# its focus or read back what the server shows, which ctest runs with
# nothing beside them and the test command on a display of their own (any
# other test's window would take the click or the focus, or cover the
# window). The same tests as `alone` in scripts/test-shards.
set(QUORAVEL_SOLO_TESTS
  "^(WindowRoadTest\\.|WindowHostFixture\\.realClick|WindowHostFixture\\.realKey|ScreenReadingHostFixture\\.|DesktopLifecycleTest\\.|ShellApplicationTest\\.programsWindow_)")

# Registers `exe`'s tests with ctest one suite to a test, listed when ctest
# reads the list (as gtest_discover_tests' PRE_TEST mode does), so that a
# program's list follows each build without running CMake again.
function(quoravel_suite_tests exe environment)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(QV_CMAKE [==[${CMAKE_COMMAND}]==])
set(QV_EXE [==[$<TARGET_FILE:${exe}>]==])
set(QV_PROGRAM [==[${exe}]==])
set(QV_OUT [==[${out}]==])
set(QV_SOLO [==[${QUORAVEL_SOLO_TESTS}]==])
set(QV_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(QV_ENV [==[${environment}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One test program per folder under tests/ (tests/support and tests/fixtures
# excluded), linked with every library and the test support. All programs
# share one precompiled header, since their flags are the same.
function(quoravel_tests)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.cpp)
  set(dirs "")
  foreach(f IN LISTS files)
    get_filename_component(d ${f} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${d})
    if(NOT rel MATCHES "^(support|fixtures)")
      list(APPEND dirs ${rel})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  # Largest sources first. Ninja starts the steps that are ready in the
  # order they are defined, so the programs defined last compile last: in
  # alphabetical order those were the shell's and the road's, whose batches
  # take close to a minute each, and the build ended on two or three of them
  # with the other processors idle. Defined by size, it ends on small ones.
  set(sized "")
  foreach(rel IN LISTS dirs)
    file(GLOB rel_sources ${PROJECT_SOURCE_DIR}/tests/${rel}/*.cpp)
    set(bytes 0)
    foreach(source IN LISTS rel_sources)
      file(SIZE ${source} size)
      math(EXPR bytes "${bytes} + ${size}")
    endforeach()
    # Padded, so that the text sort is a numeric one.
    string(LENGTH "${bytes}" digits)
    foreach(pad RANGE ${digits} 11)
      string(PREPEND bytes "0")
    endforeach()
    list(APPEND sized "${bytes}|${rel}")
  endforeach()
  list(SORT sized ORDER DESCENDING)
  list(TRANSFORM sized REPLACE "^[0-9]+\\|" "")
  set(dirs ${sized})
  foreach(rel IN LISTS dirs)
    quoravel_test_libraries(${rel} chosen)
    set(missing FALSE)
    foreach(lib IN LISTS chosen)
      if(NOT TARGET ${lib})
        set(missing TRUE)
      endif()
    endforeach()
    if(missing OR NOT chosen)
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${rel}/*.cpp)
    string(REPLACE "/" "_" exe "test_${rel}")
    quoravel_unity_exclusions(${sources})
    add_executable(${exe} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/leaks/LeakSuppressions.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/races/RaceSuppressions.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/process/TestStreamSources.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/process/HangWatch.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/process/TestScriptTimeLimit.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/process/TestEnvironment.cpp)
    # Every program may load JavaScriptCore (the script runtime is linked in).
    target_link_options(${exe} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/jsc-private-symbols.map
      -Wl,--undefined-version)
    target_link_libraries(${exe} PRIVATE quoravel_test_support ${chosen} GTest::gtest GTest::gmock GTest::gtest_main)
    # At a fixed address: a position-independent program has the loader
    # relocate each pointer of its data (millions, with the sanitizers'
    # records of every check) at every start, and the tests start hundreds.
    target_link_options(${exe} PRIVATE -no-pie)
    if(TARGET quoravel_test_support_gtk)
      target_link_libraries(${exe} PRIVATE quoravel_test_support_gtk)
    endif()
    if(NOT TARGET quoravel_test_pch)
      # The header's owner is an empty object of its own, so building one test
      # program never waits for another whole program.
      if(NOT EXISTS ${PROJECT_BINARY_DIR}/quoravel_test_pch.cpp)
        file(WRITE ${PROJECT_BINARY_DIR}/quoravel_test_pch.cpp "")
      endif()
      add_library(quoravel_test_pch OBJECT ${PROJECT_BINARY_DIR}/quoravel_test_pch.cpp)
      target_link_libraries(quoravel_test_pch PRIVATE quoravel_test_support ${chosen} GTest::gtest GTest::gmock)
      target_precompile_headers(quoravel_test_pch PRIVATE ${QUORAVEL_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${exe} REUSE_FROM quoravel_test_pch)
    set(environment "QUORAVEL_TEST_RESOURCES=${PROJECT_SOURCE_DIR}/tests/fixtures"
      "QUORAVEL_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
    quoravel_suite_tests(${exe} "${environment}")
  endforeach()
endfunction()
