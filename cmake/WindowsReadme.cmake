# Writes the Windows README as the oldest Notepad still reads it right: UTF-8 with a byte-order
# mark, every line ending in CR LF, whatever line endings the source has.
#   cmake -DIN=packaging/windows/README.txt -DOUT=.../README.txt -P cmake/WindowsReadme.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
