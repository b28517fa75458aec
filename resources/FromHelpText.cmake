# Makes the shell completions and the manual page from what the built program prints for --help,
# so that they offer exactly the options it takes.
#   cmake -DPROGRAM=<built program> -DTEMPLATES=<folder of the completion templates>
#         -DOUTPUT=<folder to write into> [-DHELP2MAN=<help2man> -DMAN_INCLUDE=<its include file>]
#         -P FromHelpText.cmake
cmake_minimum_required(VERSION 3.25)

# In the development language, whatever the builder's own. A sanitizer build's program is run here
# too, and its leak report at the exit would fail the build.
set(ENV{LC_ALL} C.UTF-8)
unset(ENV{LANGUAGE})
set(ENV{ASAN_OPTIONS} detect_leaks=0)

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# One list element per line: a ";" of the text stands in as the unit separator meanwhile.
string(ASCII 31 separator)
string(REPLACE ";" "${separator}" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

# Each option line is "  [-x, ]--name [<value>]  description", the description going on in
# lines indented to its column.
set(count 0)
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  (-([A-Za-z0-9]), )?--([A-Za-z0-9][A-Za-z0-9-]*)( <([^>]+)>)?( +(.*))?$")
    set(current ${count})
    math(EXPR count "${count} + 1")
    set(short_${current} "${CMAKE_MATCH_2}")
    set(long_${current} "${CMAKE_MATCH_3}")
    set(value_${current} "${CMAKE_MATCH_5}")
    set(text_${current} "${CMAKE_MATCH_7}")
  elseif(NOT current STREQUAL "" AND line MATCHES "^      +(.+)$")
    string(APPEND text_${current} " ${CMAKE_MATCH_1}")
  else()
    set(current "")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help lists no options")
endif()

set(BASH_OPTIONS "")
set(BASH_backup_OPTIONS "")
set(BASH_value_OPTIONS "")
set(BASH_directory_OPTIONS "")
set(ZSH_SPECS "")
set(FISH_COMPLETIONS "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  set(long "--${long_${i}}")
  string(STRIP "${text_${i}}" text)
  string(REPLACE "${separator}" ";" text "${text}")
  # What follows the option: nothing, a value of the user's, a folder, or a backup's folder name,
  # which the completions offer.
  set(value "${value_${i}}")
  # --backup-folder takes a folder of the user's, which the shells complete as such.
  if(long_${i} STREQUAL "backup-folder")
    set(kind directory)
  elseif(value MATCHES "folder")
    set(kind backup)
  elseif(NOT value STREQUAL "")
    set(kind value)
  else()
    set(kind flag)
  endif()
  set(zsh_flag "[TEXT]")
  set(zsh_value "=[TEXT]:${value}: ")
  set(zsh_backup "=[TEXT]:${value}:_stashwell_backups")
  set(zsh_directory "=[TEXT]:${value}:_files -/")
  set(fish_flag "")
  set(fish_value " -x")
  set(fish_backup " -x -a '(__stashwell_backups)'")
  set(fish_directory " -x -a '(__fish_complete_directories)'")

  string(APPEND BASH_OPTIONS " ${long}")
  string(APPEND BASH_${kind}_OPTIONS " ${long}")

  # zsh: '--name[text]', '--name=[text]:value:action'; in single quotes, with [ and ] escaped.
  string(REPLACE "'" "'\\''" zsh_text "${text}")
  string(REPLACE "[" "\\[" zsh_text "${zsh_text}")
  string(REPLACE "]" "\\]" zsh_text "${zsh_text}")
  string(REPLACE "[TEXT]" "[${zsh_text}]" zsh_spec "${zsh_${kind}}")
  if(NOT short_${i} STREQUAL "")
    string(APPEND ZSH_SPECS " \\\n  '-${short_${i}}${zsh_spec}'")
  endif()
  string(APPEND ZSH_SPECS " \\\n  '${long}${zsh_spec}'")

  # fish: one complete line per option; -x takes a value that is no file name.
  string(REPLACE "\\" "\\\\" fish_text "${text}")
  string(REPLACE "'" "\\'" fish_text "${fish_text}")
  set(fish_short "")
  if(NOT short_${i} STREQUAL "")
    set(fish_short " -s ${short_${i}}")
  endif()
  string(APPEND FISH_COMPLETIONS "complete -c stashwell${fish_short} -l ${long_${i}}${fish_${kind}} -d '${fish_text}'\n")
endforeach()
string(STRIP "${BASH_OPTIONS}" BASH_OPTIONS)

configure_file(${TEMPLATES}/stashwell.bash.in ${OUTPUT}/completions/stashwell @ONLY)
configure_file(${TEMPLATES}/_stashwell.in ${OUTPUT}/completions/_stashwell @ONLY)
configure_file(${TEMPLATES}/stashwell.fish.in ${OUTPUT}/completions/stashwell.fish @ONLY)

if(HELP2MAN)
  execute_process(COMMAND "${HELP2MAN}" --no-info --include=${MAN_INCLUDE} --output=${OUTPUT}/stashwell.1.made
                          "${PROGRAM}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed: ${status}")
  endif()
  # The exit codes that --help lists after its options make a section of their own.
  file(READ ${OUTPUT}/stashwell.1.made page)
  string(REPLACE ".SS \"Exit codes:\"" ".SH \"EXIT STATUS\"" section "${page}")
  if(section STREQUAL page)
    message(FATAL_ERROR "--help lists no exit codes under \"Exit codes:\"")
  endif()
  file(WRITE ${OUTPUT}/stashwell.1 "${section}")
  file(REMOVE ${OUTPUT}/stashwell.1.made)
endif()
