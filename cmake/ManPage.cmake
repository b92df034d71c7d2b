# Makes the man page of the fatsift command with help2man, from what `fatsift --help` and
# `fatsift --version` print; the help of each command the main help names goes in as the
# COMMANDS section, as printed. Run at build time:
#   cmake -DFATSIFT=bin/fatsift -DHELP2MAN=help2man -DOUTPUT=man/fatsift.1 -P ManPage.cmake

foreach(variable FATSIFT HELP2MAN OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "ManPage.cmake: ${variable} is not set")
    endif()
endforeach()

function(help_of out)
    execute_process(COMMAND ${FATSIFT} ${ARGN} --help
        OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "fatsift ${ARGN} --help failed (${status}): ${errors}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text as roff shows it: backslashes and hyphens written as roff's own, and no line
# taken for a request.
function(roff_text out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main)
string(FIND "${main}" "\nSubcommands:\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "fatsift --help names no commands")
endif()
string(SUBSTRING "${main}" ${at} -1 listed)
string(FIND "${listed}" "\n\n" end)
string(SUBSTRING "${listed}" 0 ${end} listed)
string(REGEX MATCHALL "\n  [a-z]+ " names "${listed}")

get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(include "${folder}/fatsift.h2m")
set(sections "[COMMANDS]\n")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    help_of(help ${name})
    roff_text(help "${help}")
    string(APPEND sections ".SS \"fatsift ${name}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE "${include}" "${sections}")

execute_process(COMMAND ${HELP2MAN} --no-info --section 1
    --name "find, list and recover live and deleted files on FAT16 and FAT32 volumes"
    --include "${include}" --output "${OUTPUT}" ${FATSIFT}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed (${status}): ${errors}")
endif()

# help2man fills the lines of the examples into one paragraph: they are kept one a line.
file(READ "${OUTPUT}" page)
string(FIND "${page}" ".SH EXAMPLES\n.IP\n" examples)
if(NOT examples EQUAL -1)
    string(SUBSTRING "${page}" 0 ${examples} before)
    string(SUBSTRING "${page}" ${examples} -1 after)
    string(REPLACE ".SH EXAMPLES\n.IP\n" ".SH EXAMPLES\n.IP\n.nf\n" after "${after}")
    string(FIND "${after}" "\n.PP\n" end)
    if(end EQUAL -1)
        string(FIND "${after}" "\n.SH " end)
    endif()
    if(NOT end EQUAL -1)
        string(SUBSTRING "${after}" 0 ${end} lines)
        string(SUBSTRING "${after}" ${end} -1 rest)
        set(after "${lines}\n.fi${rest}")
    else()
        string(APPEND after ".fi\n")
    endif()
    file(WRITE "${OUTPUT}" "${before}${after}")
endif()
