# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra -ffp-contract=off)
if(QUARN_WERROR)
  add_compile_options(-Werror)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on the C++20 concepts feature macro, which
  # clang reports as incomplete although clang 16 implements what <expected>
  # needs (conditionally trivial special members).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()

if(QUARN_SANITIZE)
  # Every finding stops the process, and libstdc++ checks indexes and the
  # preconditions of its accessors (an expected's error() read on a value).
  add_compile_options(-fsanitize=${QUARN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
                      -D_GLIBCXX_ASSERTIONS)
  add_compile_definitions(QUARN_SANITIZED=1)
  # Sanitizer instrumentation makes g++'s flow analysis report uninitialized
  # reads inside std::expected and shared_ptr, and (at -O1) out-of-bounds
  # sizes inside std::vector, that cannot happen; the plain build keeps these
  # warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
  endif()
  add_link_options(-fsanitize=${QUARN_SANITIZE})
endif()

if(QUARN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUARN_FUZZ needs clang (libFuzzer)")
  endif()
  # A finding of UndefinedBehaviorSanitizer stops the target like a crash.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
