# The Windows layer's helpers that do no Windows call (text conversion, parsing of answers),
# compiled into the Linux tests too, so that they are checked on every build.
# Included inside if(QV_TESTS), after qvtests is defined.
set(QV_WINDOWS_PURE_SRC ${CMAKE_SOURCE_DIR}/platform/windows/utf16.cpp)
target_sources(qvtests PRIVATE ${QV_WINDOWS_PURE_SRC})
# The case-folding test compares the generated table with ICU itself.
target_link_libraries(qvtests PRIVATE PkgConfig::ICU)
