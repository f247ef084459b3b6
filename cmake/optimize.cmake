# How the optimised builds generate code (a plain or release build with GCC; the sanitizer and
# fuzz builds keep their own flags). A window session renders after seconds of idleness, when
# little of its code is still in the caches, so what counts beyond the instructions is how few
# cache lines and pages the code of one refresh spreads over:
# - link-time optimisation: inlining across files and layers, and code that no program reaches
#   left out (a third less code in the programs);
# - hidden symbols: only the entry points marked for export (InitializeCustomItem,
#   ReadREGDW/WriteREGDW, BrightleafOpenPresenter) leave libbrightleaf.so, ppcutil.so and the
#   window modules, and with -fno-semantic-interposition the compiler may inline and call
#   directly what a shared object defines itself;
# - -fno-plt: calls into system libraries go through their GOT entry, not a PLT stub as well;
# - one section per function, and the gold linker puts the functions a refresh and a render
#   run (cmake/hot_code.txt, made by cmake/hot_code.py) next to each other at the start of the
#   code, the rest after them.
option(BRIGHTLEAF_OPTIMIZE_BUILD
  "Link-time optimisation, hidden symbols and the hot code together (GCC, non-sanitizer builds)" ON)

set(BRIGHTLEAF_HOT_CODE ${CMAKE_SOURCE_DIR}/cmake/hot_code.txt)
set(BRIGHTLEAF_OPTIMIZED OFF)
set(BRIGHTLEAF_HOT_CODE_ORDERED OFF)
if(BRIGHTLEAF_OPTIMIZE_BUILD
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT (BRIGHTLEAF_ASAN OR BRIGHTLEAF_TSAN OR BRIGHTLEAF_FUZZ)
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo_supported OUTPUT ipo_output LANGUAGES C CXX)
  if(ipo_supported)
    set(BRIGHTLEAF_OPTIMIZED ON)
  else()
    message(STATUS "brightleaf: no link-time optimisation here (${ipo_output})")
  endif()
endif()

if(BRIGHTLEAF_OPTIMIZED)
  # The engine's objects carry both the compiler's intermediate code and machine code: the
  # programs, the libraries and the benchmarks are optimised as a whole at their link, while
  # the test programs link the machine code as it is (optimising the whole engine again for
  # each test program would cost CI minutes; the app tests run the optimised programs). A
  # target is optimised as a whole when its property BRIGHTLEAF_WHOLE_PROGRAM is set;
  # one whose property BRIGHTLEAF_PLAIN_OBJECTS is set (the tests' own sources) compiles
  # machine code only.
  set(CMAKE_AR ${CMAKE_CXX_COMPILER_AR})
  set(CMAKE_RANLIB ${CMAKE_CXX_COMPILER_RANLIB})
  add_compile_options(
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:BRIGHTLEAF_PLAIN_OBJECTS>>>:-flto=auto;-ffat-lto-objects>")
  add_link_options("$<IF:$<BOOL:$<TARGET_PROPERTY:BRIGHTLEAF_WHOLE_PROGRAM>>,-flto=auto,-fno-lto>")
  set(CMAKE_C_VISIBILITY_PRESET hidden)
  set(CMAKE_CXX_VISIBILITY_PRESET hidden)
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
  set(BRIGHTLEAF_CODEGEN_FLAGS -fno-semantic-interposition -fno-plt -ffunction-sections)
  add_compile_options(${BRIGHTLEAF_CODEGEN_FLAGS})
  # The code is generated at the link: it gets the same flags, and with BRIGHTLEAF_WERROR the
  # warnings only the whole program shows (-Wodr, -Wlto-type-mismatch) fail it too.
  add_link_options(${BRIGHTLEAF_CODEGEN_FLAGS})
  if(BRIGHTLEAF_WERROR)
    add_link_options(-Werror)
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold BRIGHTLEAF_GOLD_LINKER)
  if(BRIGHTLEAF_GOLD_LINKER)
    add_link_options(-fuse-ld=gold LINKER:--section-ordering-file=${BRIGHTLEAF_HOT_CODE})
    set(BRIGHTLEAF_HOT_CODE_ORDERED ON)
  else()
    message(STATUS "brightleaf: the gold linker is missing; the hot code is not put together")
  endif()
endif()

# Marks the targets of a folder (tests/, fuzz/) as compiling machine code only.
function(brightleaf_plain_objects folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "UTILITY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(TARGET ${target} PROPERTY BRIGHTLEAF_PLAIN_OBJECTS ON)
    endif()
  endforeach()
endfunction()
