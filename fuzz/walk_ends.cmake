# Links a target with the program's two ends, platform::EndProgram(int) and
# platform::RunError(int), thrown as vyxfuzz::ProgramEnd instead (walk_ends.h), so that the
# extractor's whole walk can run once per input in one process.
function(vyx_wrap_program_ends target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/walk_ends.cpp)
  target_link_options(${target} PRIVATE
    -Wl,--wrap=_ZN8platform10EndProgramEi -Wl,--wrap=_ZN8platform8RunErrorEi)
endfunction()
