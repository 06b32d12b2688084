@echo off
rem korvelan-run.bat LIST
rem
rem Runs korvelan.exe on the file list LIST in the current folder, which
rem must hold korvelan.cfg; shows korvelan's message; and ends with
rem ERRORLEVEL 0 when the message says "KORVELAN finished", 1 otherwise.
rem korvelan.exe itself ends with 10 whatever happened, so that Task
rem Scheduler's "Last Run Result" could not tell a finished run from a
rem failed one: this file's result can (0x0 finished, 0x1 not).
rem
rem The message is checked with Windows' own find command, named by its
rem full path, so that another program called find on the PATH is never
rem run in its place.
rem
rem The build that runs: krvl86 runs on every 64-bit PC processor. On one
rem with AVX2 (most since about 2015), krvl286 is faster: change krvl86 to
rem krvl286 in the line below.
setlocal
set "KORVELAN=%~dp0krvl86\korvelan.exe"
set "OUTPUT=%TEMP%\korvelan-run-%RANDOM%%RANDOM%.txt"
"%KORVELAN%" %1 > "%OUTPUT%"
type "%OUTPUT%"
"%SystemRoot%\System32\find.exe" "KORVELAN finished" < "%OUTPUT%" > nul
if errorlevel 1 (set RESULT=1) else (set RESULT=0)
del "%OUTPUT%"
exit /b %RESULT%
