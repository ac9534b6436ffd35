// Fontconfig keeps its configuration until the process ends; that is not
// ours to free. One definition for the whole test program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
