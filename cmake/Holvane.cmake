# One library per folder: every .cpp in the folder belongs to it, so adding a file never needs
# an edit here. A folder without sources becomes an interface library.
function(holvane_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} holvane_options)
        add_dependencies(holvane_libraries ${name})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} holvane_options)
    endif()
endfunction()

# One GoogleTest program per test folder, built from every *Test.cpp in it; each test case is
# registered with CTest on its own so failures name the case.
function(holvane_tests name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp"
         "${CMAKE_CURRENT_SOURCE_DIR}/*Fixture.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# A Google Benchmark program from one source file.
function(holvane_benchmark name source)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# The runtime tests share one private session (a D-Bus bus, PipeWire and WirePlumber), started
# before the first of them and stopped after the last. It lives in a short folder of its own,
# because a socket's path must stay under 108 bytes. The tests run one at a time and alone: each
# runs its own extension, which owns the one bus name and the one node name, and their time bounds
# (idle within a second, a status read within 100 ms through a flood of writes) are to measure the
# camera, not the load of other tests beside it. A test reaches the session through
# HOLVANE_SESSION_DIR, the folder that private-session.sh describes.
function(holvane_private_session)
    string(MD5 hash "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(dir "/tmp/holvane-session-${hash}")
    set(script "${PROJECT_SOURCE_DIR}/tests/support/private-session.sh")
    add_test(NAME private_session_start COMMAND bash "${script}" start "${dir}")
    add_test(NAME private_session_stop COMMAND bash "${script}" stop "${dir}")
    set_tests_properties(private_session_start PROPERTIES FIXTURES_SETUP holvane_session)
    set_tests_properties(private_session_stop PROPERTIES FIXTURES_CLEANUP holvane_session)
    set(HOLVANE_SESSION_DIR "${dir}" PARENT_SCOPE)
endfunction()

# Registers the test cases of a GoogleTest program as users of the private session.
function(holvane_session_tests name)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120
        FIXTURES_REQUIRED holvane_session RUN_SERIAL TRUE
        ENVIRONMENT "HOLVANE_SESSION_DIR=${HOLVANE_SESSION_DIR}")
endfunction()

# A libFuzzer-style target (LLVMFuzzerTestOneInput in the first source) whose seed corpus is the
# folder corpus/NAME beside it. With HOLVANE_FUZZ it is a libFuzzer program for scripts/fuzz.sh,
# and its test replays the corpus once; otherwise the plain driver links it, and its test replays
# the corpus and runs RUNS mutations of it (the driver's default when not given).
function(holvane_fuzz_target name)
    cmake_parse_arguments(ARG "" "RUNS" "DEPS" ${ARGN})
    set(sources ${ARG_UNPARSED_ARGUMENTS})
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
    if(NOT IS_DIRECTORY "${corpus}")
        message(FATAL_ERROR "The fuzz target ${name} has no seed corpus in ${corpus}")
    endif()
    if(HOLVANE_FUZZ)
        add_executable(${name} ${sources})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set(runs -runs=0)
    else()
        add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzMain.cpp")
        set(runs)
        if(ARG_RUNS)
            set(runs -runs=${ARG_RUNS})
        endif()
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} holvane_options)
    add_dependencies(holvane_fuzz_targets ${name})
    add_test(NAME Fuzz.${name} COMMAND ${name} ${runs} "${corpus}")
endfunction()

# The version a program prints with --version: the bundle's short version and its build number.
function(holvane_version_text target)
    target_compile_definitions(${target} PRIVATE HOLVANE_VERSION="${PROJECT_VERSION}"
        HOLVANE_BUILD_VERSION="${HOLVANE_BUILD_VERSION}")
endfunction()
