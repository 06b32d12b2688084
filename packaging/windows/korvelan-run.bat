@echo off
rem korvelan-run.bat LIST
rem
rem Runs korvelan.exe on the file list LIST in the current folder, which
rem must hold korvelan.cfg, with every argument as given (so that korvelan
rem refuses a slip such as /dryrun behind the list); shows korvelan's
rem message; and ends with ERRORLEVEL 0 when the message says "KORVELAN
rem finished", 1 otherwise.
rem korvelan.exe itself ends with 10 whatever happened, so that Task
rem Scheduler's "Last Run Result" could not tell a finished run from a
rem failed one: this file's result can (0x0 finished, 0x1 not).
rem
rem The message is checked with Windows' own find command, named by its
rem full path, so that another program called find on the PATH is never
rem run in its place.
rem
rem The message is kept in a file in a folder that this run makes for
rem itself in %TEMP%. mkdir fails on a name that is taken, so no two runs
rem share one: two started in the same second draw the same %RANDOM%
rem (cmd seeds it from the clock), and the one that comes second draws
rem again. A run that is stopped midway leaves its folder behind; no run
rem uses it again, and it may be deleted.
rem
rem The build that runs: krvl86 runs on every 64-bit PC processor. On one
rem with AVX2 (most since about 2015), krvl286 is faster: change krvl86 to
rem krvl286 in the line below.
setlocal
set "KORVELAN=%~dp0krvl86\korvelan.exe"
set TRIES=0
:folder
set /a TRIES+=1
if %TRIES% gtr 100 goto nofolder
set "FOLDER=%TEMP%\korvelan-run-%RANDOM%%RANDOM%"
rem (call ) sets ERRORLEVEL to 0: mkdir sets it to 1 when it fails, but
rem need not set it to 0 when it succeeds (Wine's leaves it as it was).
(call )
mkdir "%FOLDER%" 2> nul
if errorlevel 1 goto folder
"%KORVELAN%" %* > "%FOLDER%\message.txt"
type "%FOLDER%\message.txt"
"%SystemRoot%\System32\find.exe" "KORVELAN finished" < "%FOLDER%\message.txt" > nul
if errorlevel 1 (set RESULT=1) else (set RESULT=0)
rmdir /s /q "%FOLDER%"
exit /b %RESULT%
:nofolder
echo korvelan-run.bat: no folder of its own could be made in %TEMP%
exit /b 1
