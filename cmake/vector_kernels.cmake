# The vector kernel files: which the build holds, and how each is built.
#
# vector_kernel(SET ARCH FLAG MACRO) adds src/shares/combine_SET.cpp (and
# src/shares/block_digest_SET.cpp, the digest's step, where there is one) to
# kernel_sources where the target is of ARCH (x86 only, so far) and the
# build is not VASTREL2_NO_SIMD; compiles that file alone with FLAG where
# the compiler's default for the target does not define MACRO (the others
# are built for the target's baseline, which every processor of it runs);
# and tells the dispatch that the set is there by VASTREL2_HAVE_<SET>. The
# dispatch then runs the set only where the processor has its instructions.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles("
#if !defined(__x86_64__) && !defined(__i386__)
#error not x86
#endif
int main() { return 0; }" VASTREL2_TARGET_X86)

function(vector_kernel set arch flag macro)
  if(VASTREL2_NO_SIMD OR NOT VASTREL2_TARGET_${arch})
    return()
  endif()
  set(source src/shares/combine_${set}.cpp)
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/shares/block_digest_${set}.cpp)
    list(APPEND source src/shares/block_digest_${set}.cpp)
  endif()
  string(TOUPPER ${set} upper)
  check_cxx_source_compiles("
#if !defined(${macro})
#error ${macro} is not in the default
#endif
int main() { return 0; }" VASTREL2_${upper}_BY_DEFAULT)
  if(NOT VASTREL2_${upper}_BY_DEFAULT)
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${flag})
  endif()
  set_property(SOURCE src/shares/combine_dispatch.cpp APPEND PROPERTY COMPILE_DEFINITIONS VASTREL2_HAVE_${upper})
  set(kernel_sources ${kernel_sources} ${source} PARENT_SCOPE)
endfunction()
