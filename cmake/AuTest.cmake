include(GoogleTest)

if(CMAKE_CROSSCOMPILING AND WIN32)
    # Windows test programs run under wine64, each build with its own prefix.
    set(AU_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
    if(AU_RUN_TESTS)
        # The prefix is made once, before the first Windows test starts.
        add_test(NAME wine_prefix COMMAND ${AU_WINE_RUN} cmd /c exit 0)
        set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS windows)
    endif()
endif()

# au_add_test(NAME SOURCES src... [LIBS lib...])
# Natively every case becomes a CTest test of its own; under wine64 each program is one test,
# since every start of a Windows program costs a second.
function(au_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE au_shell au_test_support GTest::gtest_main au_warnings
                          ${T_LIBS})
    if(NOT AU_RUN_TESTS)
        return()
    endif()
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${AU_WINE_RUN} $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES LABELS windows FIXTURES_REQUIRED wine)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)
    endif()
endfunction()
