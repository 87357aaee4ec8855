# Warnings for every target of the project; the code builds clean with them.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
endif()
option(BRELKO_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(BRELKO_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()
