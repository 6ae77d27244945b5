/* Starts a test program under Wine with the temporary folder the test
 * runner chose. Wine fills TEMP and TMP from the prefix's registry, not from
 * the Unix environment, so wine-run.sh passes the folder (as a Windows path)
 * in RYL_WINE_TEMP and this launcher sets TEMP, TMP and TMPDIR from it
 * before starting the program. Usage: ryl_wine_launcher PROGRAM [ARGS...];
 * the exit code is the program's. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The command line after the launcher's own name, exactly as given. */
static const wchar_t* after_program_name(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int main(void) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(L"RYL_WINE_TEMP", temp, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) {
        SetEnvironmentVariableW(L"TEMP", temp);
        SetEnvironmentVariableW(L"TMP", temp);
        SetEnvironmentVariableW(L"TMPDIR", temp);
    }

    const wchar_t* tail = after_program_name(GetCommandLineW());
    if (!*tail) {
        fputs("usage: ryl_wine_launcher PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    /* CreateProcessW may write to its command line. */
    size_t units = wcslen(tail) + 1;
    wchar_t* command = malloc(units * sizeof(wchar_t));
    if (!command) return 2;
    memcpy(command, tail, units * sizeof(wchar_t));

    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "ryl_wine_launcher: cannot start %ls (error %lu)\n", command,
                (unsigned long)GetLastError());
        free(command);
        return 2;
    }
    free(command);
    DWORD code = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}
