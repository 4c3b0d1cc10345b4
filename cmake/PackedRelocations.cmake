# Relative relocations packed into bitmaps (DT_RELR, glibc 2.36 and later): a position-independent
# program's thousands of pointers to itself are then described in a few kilobytes instead of 24
# bytes each, which the dynamic loader reads at every start and which would otherwise stay
# resident. lld learned the option in version 15; when the lld in use is older, a newer Debian lld
# (package lld-16) found beside it links the programs that use it, through a folder in the build
# tree where it is the only "ld.lld". The check links and runs a program, so a C library that
# cannot read the packed form leaves the programs as they were.
#
# gw_pack_relative_relocations(target) links the target so when the toolchain can.
include(CheckCXXSourceRuns)

set(gw_relr_probe [[
#include <cstdio>
static const char* names[] = {"zero", "one", "two"};
const char* const* table = names;
int main() { return std::puts(table[2]) >= 0 ? 0 : 1; }
]])
set(GW_RELR_LINK_OPTIONS "")
if(GW_HAS_LLD)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld LINKER:--fatal-warnings LINKER:-z,pack-relative-relocs)
  check_cxx_source_runs("${gw_relr_probe}" GW_LLD_PACKS_RELOCATIONS)
  if(GW_LLD_PACKS_RELOCATIONS)
    set(GW_RELR_LINK_OPTIONS LINKER:-z,pack-relative-relocs)
  else()
    find_program(GW_NEWER_LLD NAMES ld.lld-19 ld.lld-18 ld.lld-17 ld.lld-16 ld.lld-15)
    if(GW_NEWER_LLD)
      set(gw_linker_folder ${CMAKE_BINARY_DIR}/linker)
      file(MAKE_DIRECTORY ${gw_linker_folder})
      file(CREATE_LINK ${GW_NEWER_LLD} ${gw_linker_folder}/ld.lld SYMBOLIC)
      set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld -B${gw_linker_folder}/ LINKER:--fatal-warnings
        LINKER:-z,pack-relative-relocs)
      check_cxx_source_runs("${gw_relr_probe}" GW_NEWER_LLD_PACKS_RELOCATIONS)
      if(GW_NEWER_LLD_PACKS_RELOCATIONS)
        set(GW_RELR_LINK_OPTIONS -B${gw_linker_folder}/ LINKER:-z,pack-relative-relocs)
      endif()
    endif()
  endif()
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
endif()
if(GW_RELR_LINK_OPTIONS)
  message(STATUS "Packed relative relocations: yes")
else()
  message(STATUS "Packed relative relocations: no (needs lld 15 or later, e.g. the Debian package lld-16, and glibc 2.36)")
endif()

function(gw_pack_relative_relocations target)
  if(GW_RELR_LINK_OPTIONS)
    target_link_options(${target} PRIVATE ${GW_RELR_LINK_OPTIONS})
  endif()
endfunction()
