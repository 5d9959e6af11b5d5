// The unit test program starts and stops SDL's subsystems test after test. SDL opens the session
// bus on the way and keeps that library's buffers for the life of the process, so a long shuffled
// or repeated run ends with a leak report that is not ours (the window tests' suppressions name
// the same library). Built into the program so that it holds however the program is run.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
