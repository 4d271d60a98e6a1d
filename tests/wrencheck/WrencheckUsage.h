/*
 * Keeps the usage text in one inline constant, so that files including it share a single
 * definition.
 */
#pragma once
// Wrencheck's usage text, as it prints it for --help and after every usage error.

#include <string>

// The tests compare whole output with this text, so wording, spacing and the final line break all
// count. Adjacent literals join without a separator, which is why each piece ends in its own
// newline.
inline const std::wstring kWrencheckUsage =
    L"usage: Wrencheck.exe <client.exe> [publisher]\n"
    L"       Wrencheck.exe [--install]\n"
    L"       Wrencheck.exe --engine <folder>\n"
    L"       Wrencheck.exe --switches <switch>... [<url>...]\n"
    L"The first form runs the launcher's signature check on the file (publisher: the launcher's\n"
    L"own, when left out); the second explains what the launcher would do now for this user; the\n"
    L"third explains whether Wrenhost.exe of this build, started with --wm-cef-dir=<folder>,\n"
    L"would run its children with the engine runtime of that folder; the fourth explains how it\n"
    L"reads --wm-custom-schemes and --wm-ipc-origins, and whether script in a frame at each URL\n"
    L"may send.\n"
    L"Exit code 0 when the launcher would start the client (the host would run its children;\n"
    L"reads the switches as written and lets every frame named send), 1 when not, 2 on usage\n"
    L"errors.\n";
