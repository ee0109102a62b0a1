@echo off
rem Runs every test program of this folder and writes test-report.txt beside this file.
"%~dp0run_tests.exe" %*
exit /b %ERRORLEVEL%
