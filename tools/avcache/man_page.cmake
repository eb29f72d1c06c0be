# Writes the avcache man page from the tool's own help with help2man: the
# top-level help and version, the sections of avcache.h2m, and a COMMANDS
# section holding every subcommand's help, found by walking the
# "Subcommands:" lists, so the page says what the built tool says.
#   cmake -DAVCACHE=tool -DHELP2MAN=help2man -DINCLUDE=avcache.h2m -DOUTPUT=avcache.1 -P man_page.cmake
cmake_minimum_required(VERSION 3.25)

function(avcache_help words out)
  execute_process(COMMAND ${AVCACHE} ${words} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "avcache ${words} --help failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in `help`.
function(subcommands_of help out)
  set(names "")
  string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" list "${help}")
  string(REGEX MATCHALL "\n  [a-z0-9-]+" found "${list}")
  foreach(entry IN LISTS found)
    string(STRIP "${entry}" name)
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# `text` as roff lines kept as they are.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

set(commands "[COMMANDS]\n")
avcache_help("" top)
subcommands_of("${top}" firsts)
foreach(first IN LISTS firsts)
  avcache_help("${first}" help)
  as_roff("${help}" roff)
  string(APPEND commands ".SS \"avcache ${first}\"\n${roff}")
  subcommands_of("${help}" seconds)
  foreach(second IN LISTS seconds)
    avcache_help("${first};${second}" help)
    as_roff("${help}" roff)
    string(APPEND commands ".SS \"avcache ${first} ${second}\"\n${roff}")
  endforeach()
endforeach()
file(WRITE ${OUTPUT}.commands.h2m "${commands}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --name "scan files through uqavcache, and make, inspect and explain its files"
          --include ${INCLUDE} --include ${OUTPUT}.commands.h2m --output ${OUTPUT} ${AVCACHE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc})")
endif()
