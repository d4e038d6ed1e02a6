// Linked into the sanitizer builds of the tests and fuzz targets only.

extern "C" {

// libdbus, which Qt loads under a real display (the tray test runs under Xvfb), keeps a small
// allocation for the whole process; it is that library's, not ours.
const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

}  // extern "C"
