#include <windows.h>

#include "win32/Win32App.h"

// The window subsystem's entry point; the command line is read as UTF-16.
int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/)
{
    return trelvik::win32::RunApp();
}
