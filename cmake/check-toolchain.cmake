# Refuses any toolchain but the LLVM one: the build is ours from end to end
# with clang/clang++, ld.lld and llvm-ar/llvm-ranlib.
set(_korvel_install "install clang, lld and llvm (scripts/bootstrap does: apt-get install clang lld llvm)")
foreach(lang C CXX)
  if(NOT CMAKE_${lang}_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Korvel builds with clang and clang++ only, but the ${lang} compiler is "
                        "${CMAKE_${lang}_COMPILER} (${CMAKE_${lang}_COMPILER_ID}); ${_korvel_install}, "
                        "and configure a fresh build tree without CMAKE_${lang}_COMPILER")
  endif()
endforeach()
foreach(tool AR RANLIB)
  string(TOLOWER ${tool} name)
  get_filename_component(_korvel_tool "${CMAKE_${tool}}" NAME)
  if(NOT _korvel_tool MATCHES "^llvm-${name}")
    message(FATAL_ERROR "Korvel archives with llvm-ar and llvm-ranlib only, but CMAKE_${tool} is "
                        "'${CMAKE_${tool}}'; ${_korvel_install}")
  endif()
endforeach()
if(NOT CMAKE_LINKER OR NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=lld")
  message(FATAL_ERROR "Korvel links with ld.lld only (-fuse-ld=lld), but the linker is "
                      "'${CMAKE_LINKER}' with flags '${CMAKE_EXE_LINKER_FLAGS}'; ${_korvel_install}")
endif()
# The run-time every program links: LLVM's C++ library, compiler-rt and
# libunwind, never the host's default compiler's (flags from the toolchain
# file; a CMAKE_CXX_FLAGS or linker flags given by hand must keep them).
if(NOT CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
  message(FATAL_ERROR "Korvel compiles C++ against libc++ only (-stdlib=libc++), but CMAKE_CXX_FLAGS is "
                      "'${CMAKE_CXX_FLAGS}'; configure a fresh build tree without CMAKE_CXX_FLAGS")
endif()
foreach(kind EXE SHARED MODULE)
  foreach(flag -stdlib=libc\\+\\+ --rtlib=compiler-rt --unwindlib=libunwind)
    if(NOT CMAKE_${kind}_LINKER_FLAGS MATCHES "${flag}")
      message(FATAL_ERROR "Korvel links LLVM's run-time only (-stdlib=libc++ --rtlib=compiler-rt "
                          "--unwindlib=libunwind), but CMAKE_${kind}_LINKER_FLAGS is '${CMAKE_${kind}_LINKER_FLAGS}'; "
                          "install libc++-14-dev libc++abi-14-dev libunwind-14-dev (scripts/bootstrap does) and "
                          "configure a fresh build tree without CMAKE_${kind}_LINKER_FLAGS")
    endif()
  endforeach()
endforeach()
