# Fails when a program file includes anything but the platform's own headers, its fellow program
# headers and the C++ standard library: the program must build unchanged over every back end, so
# a toolkit or system header in it is an error, not a style question.
#
#   cmake -DSTAMP=<file> -P CheckProgramIncludes.cmake <program files>...
cmake_minimum_required(VERSION 3.25)

# By name, not by pattern: a header that merely sits in a neutral folder ("sockets/posix_calls.h",
# "gui/log/LogEditor.h", "gui/Win32.h") belongs to a back end, and the program must not see it.
set(allowed_quoted
  gui/Classes.h gui/Controls.h gui/Forms.h
  sockets/winsock.h
  sysmsg/sysmsg.h
  rtl/Cp1251.h rtl/SysUtils.h
  uFormMain.h uReceiveThread.h)
# The C++ standard library's headers, the C ones in their <cxxx> form.
set(allowed_angle
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
  cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
  csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
  exception execution expected filesystem format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
  memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
  scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
  stop_token streambuf string string_view syncstream system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version)

set(failures "")
math(EXPR last "${CMAKE_ARGC} - 1")
set(first_file -1)
foreach(i RANGE ${last})
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first_file "${i} + 2")
  endif()
endforeach()
foreach(i RANGE ${first_file} ${last})
  set(file "${CMAKE_ARGV${i}}")
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      if(NOT CMAKE_MATCH_1 IN_LIST allowed_quoted)
        string(APPEND failures "${file}: ${line}\n")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      if(NOT CMAKE_MATCH_1 IN_LIST allowed_angle)
        string(APPEND failures "${file}: ${line}\n")
      endif()
    else()
      string(APPEND failures "${file}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A program file includes a header that is neither the platform's nor the "
                      "standard library's:\n${failures}")
endif()
file(TOUCH "${STAMP}")
