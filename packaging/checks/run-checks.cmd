@echo off
rem The Brimlock agent's Windows checks: what the tests under Wine cannot show.
rem Run it from an elevated command prompt (Run as administrator) in the folder the
rem kit was unpacked to. It runs every row as the administrator, then the rows that
rem need SYSTEM through a scheduled task that it creates and removes, writes
rem checks-report.txt beside itself (one line per row: pass, FAIL with what was
rem seen, or skipped with why), removes everything else it made, and exits with 0
rem only when no row failed.
setlocal EnableExtensions
set "kit=%~dp0"
set "tests=%kit%checks\brimlock_platform_tests.exe"
set "report=%kit%checks-report.txt"
set "BRIMLOCK_CHECKS_AGENT=%kit%pvBrimlock.exe"
set "BRIMLOCK_CHECKS_MSI=%kit%brimlock-agent-x64.msi"
set "BRIMLOCK_CHECKS_MSI_OLDER=%kit%older\brimlock-agent-x64.msi"
if exist "%report%" del /f /q "%report%"
if not exist "%tests%" (
  echo run-checks: %tests% is missing
  exit /b 2
)
cd /d "%kit%checks"

rem Under Wine there is no SYSTEM to run as: every row runs here, and the rows of
rem real Windows say why they skip.
set "as_system=1"
reg query "HKCU\Software\Wine" >nul 2>&1 && set "as_system=0"
set "task=BrimlockChecks%RANDOM%%RANDOM%"
if "%as_system%"=="1" (
  schtasks /create /tn "%task%" /ru SYSTEM /sc once /st 23:59 /rl highest /f /tr "\"%kit%checks\system-run.cmd\"" >nul 2>&1 || set "as_system=0"
)
if "%as_system%"=="1" goto with_system
"%tests%" --report "%report%"
set "status=%ERRORLEVEL%"
goto summary

:with_system
"%tests%" --gtest_filter=-WindowsChecksAsSystem.* --report "%report%"
set "status=%ERRORLEVEL%"
echo run-checks: the rows that need SYSTEM, through the scheduled task %task%
rem The script the task runs; its last line puts the redirection first, since
rem "echo 0> file" would redirect stream 0.
> "%kit%checks\system-run.cmd" (
  echo @echo off
  echo set "BRIMLOCK_CHECKS_AGENT=%BRIMLOCK_CHECKS_AGENT%"
  echo set "BRIMLOCK_CHECKS_MSI=%BRIMLOCK_CHECKS_MSI%"
  echo set "BRIMLOCK_CHECKS_MSI_OLDER=%BRIMLOCK_CHECKS_MSI_OLDER%"
  echo cd /d "%kit%checks"
  echo "%tests%" --gtest_filter=WindowsChecksAsSystem.* --report "%kit%checks\system-report.txt" --report-label "as SYSTEM" ^> "%kit%checks\system-output.txt" 2^>^&1
  echo ^>"%kit%checks\system-done.txt" echo %%ERRORLEVEL%%
)
schtasks /run /tn "%task%" >nul
rem At most ten minutes, two seconds at a time.
for /l %%i in (1,1,300) do (
  if exist "%kit%checks\system-done.txt" goto system_done
  ping -n 3 127.0.0.1 >nul
)
:system_done
schtasks /delete /tn "%task%" /f >nul 2>&1
if exist "%kit%checks\system-output.txt" type "%kit%checks\system-output.txt"
if exist "%kit%checks\system-report.txt" (
  type "%kit%checks\system-report.txt" >> "%report%"
) else (
  echo FAIL kit.SystemRows: the scheduled task wrote no report within ten minutes>> "%report%"
)
if exist "%kit%checks\system-done.txt" (
  set /p system_status=<"%kit%checks\system-done.txt"
) else (
  set "system_status=1"
)
del /f /q "%kit%checks\system-run.cmd" "%kit%checks\system-report.txt" "%kit%checks\system-output.txt" "%kit%checks\system-done.txt" >nul 2>&1
if not "%system_status%"=="0" if "%status%"=="0" set "status=%system_status%"

:summary
rem The rows that failed, by the first word of each line of the report.
set "failures=0"
if exist "%report%" for /f "usebackq tokens=1" %%w in ("%report%") do if "%%w"=="FAIL" set /a failures+=1 >nul
rem A program that ended without a failing row (a crash) is a failure too.
if "%failures%"=="0" if not "%status%"=="0" (
  echo FAIL kit.Run: the checks ended with exit code %status% and no failing row>> "%report%"
  set "failures=1"
)
echo.
echo run-checks: the report is %report%
if "%failures%"=="0" (
  echo run-checks: no row failed
  exit /b 0
)
echo run-checks: %failures% rows failed:
for /f "usebackq tokens=1,*" %%w in ("%report%") do if "%%w"=="FAIL" echo FAIL %%x
exit /b 1
