// Linked into every program of the sanitizer build: the defaults the
// sanitizers read at start-up, so a run by hand behaves as one under ctest.

extern "C" {

// Leaks inside system libraries that keep process-wide caches until exit
// (fontconfig's pattern cache, JavaScriptCore's heap); their stacks end in
// the library and show nothing of ours.
const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

}
