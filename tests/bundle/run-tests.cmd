@echo off
rem Runs every test program of this folder and writes test-report.txt beside this file.
rem
rem A double-click runs this file as cmd /c "<this file>" in a window of its own, which closes
rem when the file ends: then run_tests shows the verdict and waits for a key. Typed in a console,
rem cmd runs it without /c and stays, and nothing waits; run_tests also checks that no other
rem program shares its console and that it has console input, which CI and scripts do not give.
rem The command line is read with delayed expansion, which takes its quotes and signs literally,
rem and only while this folder's path, which may hold "!", is not expanded. (Wine's cmd has no
rem CMDCMDLINE: there nothing is passed.)
setlocal EnableExtensions EnableDelayedExpansion
set "closes="
set "line=!CMDCMDLINE!"
if defined line if /i not "!line:/c=!"=="!line!" set "closes=--window-closes-after"
setlocal DisableDelayedExpansion
"%~dp0run_tests.exe" %closes% %*
exit /b %ERRORLEVEL%
