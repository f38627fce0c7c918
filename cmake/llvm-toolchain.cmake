# The one toolchain the project is built with: clang and clang++, linked by
# ld.lld, archived and indexed by llvm-ar and llvm-ranlib.  The top-level
# CMakeLists loads this file unless another toolchain file is named, and
# cmake/check-toolchain.cmake refuses anything else.  We build a compiler
# driver and binary utilities ourselves, so nothing of the host's default
# compiler and binary utilities takes part in the build.
find_program(KORVEL_CLANG NAMES clang)
find_program(KORVEL_CLANGXX NAMES clang++)
find_program(KORVEL_LLD NAMES ld.lld)
find_program(KORVEL_LLVM_AR NAMES llvm-ar)
foreach(need KORVEL_CLANG KORVEL_CLANGXX KORVEL_LLD KORVEL_LLVM_AR)
  if(NOT ${need})
    message(FATAL_ERROR "Korvel builds with clang/clang++, ld.lld and llvm-ar/llvm-ranlib, and ${need} was not "
                        "found: install clang, lld and llvm (scripts/bootstrap does: apt-get install clang lld llvm)")
  endif()
endforeach()
set(CMAKE_C_COMPILER ${KORVEL_CLANG} CACHE FILEPATH "C compiler")
set(CMAKE_CXX_COMPILER ${KORVEL_CLANGXX} CACHE FILEPATH "C++ compiler")
set(CMAKE_LINKER ${KORVEL_LLD} CACHE FILEPATH "Linker")

foreach(tool AR RANLIB NM STRIP)
  string(TOLOWER ${tool} name)
  find_program(KORVEL_LLVM_${tool} NAMES llvm-${name})
  if(KORVEL_LLVM_${tool})
    set(CMAKE_${tool} ${KORVEL_LLVM_${tool}} CACHE FILEPATH "llvm-${name}")
  endif()
endforeach()

# clang runs ld.lld by -fuse-ld=lld; every program, test and shared module
# is linked with it.  C++ is compiled against libc++, and every link takes
# LLVM's own run-time: libc++ and libc++abi, compiler-rt's builtins and
# start-up objects, and libunwind.  Nothing of the host's default
# compiler's run-time (its C++ library, support library or start-up
# objects) is linked; tests/build/toolchain_check.py proves it on the
# tree's programs.
set(KORVEL_RUNTIME_FLAGS "-stdlib=libc++ --rtlib=compiler-rt --unwindlib=libunwind")
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld ${KORVEL_RUNTIME_FLAGS}")
endforeach()
