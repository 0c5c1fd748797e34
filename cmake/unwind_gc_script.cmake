# A linker script under which --gc-sections drops unused functions.
#
# The default script of MinGW's ld KEEPs every .pdata and .xdata section (a function's unwind
# entry and unwind data). Each refers to its function, so every function of every object the
# link pulls in stays, called or not: --gc-sections drops data, almost never code, and one
# std::runtime_error brings all of the C++ runtime's copy-on-write std::string along.
#
# The script written here is the installed ld's own default with those two KEEPs taken out.
# Nothing else changes. ld still copies every .pdata and .xdata section into the output (its
# sweep never discards them), so the unwind data of every function that stays is whole. The
# entry of a dropped function is left with an empty range at RVA 0: it sorts first in the
# exception directory and matches no address, so unwinding never finds it.
#
# What only unwind data refers to has to be kept by name, since .xdata no longer marks anything:
# - the personality routines, named as roots by the link (VEX_UNWIND_GC_LINK_OPTIONS);
# - GCC's ".LDFCM" constants: each holds the address of a type that a catch clause matches,
#   and the exception table reaches the type through it. Dropped, a catch compares against
#   garbage and the tool crashes on its first error. The script KEEPs them (a few bytes each).
function(vex_write_unwind_gc_script out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld
                  OUTPUT_VARIABLE ld OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${ld} --verbose OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  # ld prints the script between two lines of '=' characters.
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" framed "${text}")
  set(script "${CMAKE_MATCH_1}")
  foreach(section pdata xdata)
    string(FIND "${script}" "KEEP(*(.${section}*))" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${ld}'s default script does not KEEP .${section} as expected; "
                          "the unwind-data script cannot be made from it")
    endif()
    string(REPLACE "KEEP(*(.${section}*))" "*(.${section}*)" script "${script}")
  endforeach()
  set(data_sections "    *(SORT(.data$*))")
  string(FIND "${script}" "${data_sections}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${ld}'s default script does not place .data$* as expected; "
                        "the unwind-data script cannot be made from it")
  endif()
  string(REPLACE "${data_sections}" "    KEEP(*(.data$.LDFCM*))\n${data_sections}"
         script "${script}")
  file(WRITE ${out} "${script}\n")
endfunction()

set(VEX_UNWIND_GC_LINK_OPTIONS -Wl,-u,__gxx_personality_seh0 -Wl,-u,__C_specific_handler)
