// Linked into the sanitizer builds of the tests and fuzz targets only.

extern "C" {

const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

}  // extern "C"
