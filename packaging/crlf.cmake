# A text file copied with CR LF line breaks, as Windows' Notepad wants them
# (Windows 7's shows a file with LF line breaks as one line):
#   cmake -DIN=FILE -DOUT=FILE -P packaging/crlf.cmake
# Every line ends in CR LF, the last one too; a line that already ends in
# CR LF keeps it as it is.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
