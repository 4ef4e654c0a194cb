# The engine's case-folding table (engine/case_fold.h), generated from ICU on the build
# machine. The generator is built with the build machine's own compiler, also when
# cross-compiling, so the Windows programs get exactly the Linux programs' table.
# Included after qvengine is defined.
if(CMAKE_CROSSCOMPILING)
    find_program(QV_HOST_CXX NAMES c++ g++ REQUIRED)
else()
    set(QV_HOST_CXX ${CMAKE_CXX_COMPILER})
endif()
# The build machine's ICU, not the target's: the cross toolchain points pkg-config elsewhere.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH --unset=PKG_CONFIG_SYSROOT_DIR
            pkg-config --cflags --libs icu-uc
    OUTPUT_VARIABLE QV_HOST_ICU_FLAGS OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE icu_result)
if(NOT icu_result EQUAL 0)
    message(FATAL_ERROR "The case-folding table is made with ICU on this machine: install libicu-dev")
endif()
separate_arguments(QV_HOST_ICU_FLAGS UNIX_COMMAND "${QV_HOST_ICU_FLAGS}")

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
set(QV_CASE_FOLD_GEN ${CMAKE_BINARY_DIR}/generated/case_fold_gen)
set(QV_CASE_FOLD_CPP ${CMAKE_BINARY_DIR}/generated/case_fold_table.cpp)
add_custom_command(
    OUTPUT ${QV_CASE_FOLD_CPP}
    COMMAND ${QV_HOST_CXX} -std=c++17 -O1 ${CMAKE_CURRENT_LIST_DIR}/case_fold_gen.cpp ${QV_HOST_ICU_FLAGS}
            -o ${QV_CASE_FOLD_GEN}
    COMMAND ${QV_CASE_FOLD_GEN} ${QV_CASE_FOLD_CPP}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/case_fold_gen.cpp
    COMMENT "Generating the case-folding table from ICU"
    VERBATIM)
target_sources(qvengine PRIVATE ${QV_CASE_FOLD_CPP})
