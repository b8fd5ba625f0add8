// A server patch library for the tests: its entry writes the folder it was given into the file
// PATCH_TEST_OUT names.
#include <cstdio>
#include <cstdlib>

extern "C" void Process(const char* folder) {
    const char* out = std::getenv("PATCH_TEST_OUT");
    if (out == nullptr) return;
    if (FILE* f = std::fopen(out, "a")) {
        std::fprintf(f, "%s\n", folder);
        std::fclose(f);
    }
}
