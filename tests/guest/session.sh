# Sourced first by every job in the guest: Wine without Mono or Gecko prompts, and the prefix's
# server kept up between programs (an idle one exits after 3 s and the next start then costs
# 12-15 s). The prefix itself starts no crash debugger (tests/tools/wine-settings.reg): a crash
# ends its program at once with Wine's one-line report.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wineserver -p
