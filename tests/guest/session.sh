# Sourced first by every job in the guest: Wine without Mono or Gecko prompts; a crash reported as
# a backtrace in the job's output instead of a dialog that nobody closes; and the prefix's server
# kept up between programs (an idle one exits after 3 s and the next start then costs 12-15 s).
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wineserver -p
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
